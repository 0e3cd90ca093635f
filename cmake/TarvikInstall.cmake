# The installed copy: the library's CMake package (find_package(TarvikLib) ->
# Tarvik::TarvikLib), its pkg-config file (tarviklib), and the Debian
# packages of what cmake --install puts in place. The targets' own install
# rules live next to them (library/, examples/, tools/, sim/, man/, python/,
# mqtt/), each in one of these components, one Debian package each:
#
#   dev     libtarvik-dev   the library, its headers, CMake and pkg-config files
#   tools   tarvik-tools    the programs, their man pages, the bash completion
#   python  python3-tarvik  the Python module, in Debian's dist-packages
#   mqtt    tarvik-mqtt     the MQTT bridge (once mqtt/ builds tarvik-mqtt)
include(CMakePackageConfigHelpers)

set(TARVIK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarvikLib)

install(EXPORT TarvikLibTargets NAMESPACE Tarvik:: DESTINATION ${TARVIK_CMAKE_PACKAGE_DIR} COMPONENT dev)
# Tarvik::Remote, where it is built: a file of its own, which the package
# file loads when libmosquitto is found.
if(TARGET tarvik_remote)
  install(EXPORT TarvikRemoteTargets NAMESPACE Tarvik:: DESTINATION ${TARVIK_CMAKE_PACKAGE_DIR}
          COMPONENT dev)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvikLibConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TarvikLibConfig.cmake
                              INSTALL_DESTINATION ${TARVIK_CMAKE_PACKAGE_DIR})
# The library's calls keep their meaning within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarvikLibConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarvikLibConfig.cmake
              ${PROJECT_BINARY_DIR}/TarvikLibConfigVersion.cmake
        DESTINATION ${TARVIK_CMAKE_PACKAGE_DIR} COMPONENT dev)

# pkg-config: lower-case module name, as pkg-config modules usually are. The
# file names its prefix, so it is written at install time for the prefix
# actually installed to. It lies in the architecture's library folder
# (lib/<triplet>/pkgconfig on Debian), where a cross build's pkg-config looks.
# tarvik-remote.pc, where Tarvik::Remote is built, requires tarviklib,
# libmosquitto and OpenSSL (libssl, libcrypto).
set(tarvik_pc_templates ${CMAKE_CURRENT_LIST_DIR})
function(tarvik_install_pc name template)
  set(TARVIK_PC_NAME ${name})
  set(TARVIK_PC_TEMPLATE ${tarvik_pc_templates}/${template})
  configure_file(${tarvik_pc_templates}/TarvikPkgConfigInstall.cmake.in
                 ${PROJECT_BINARY_DIR}/TarvikPkgConfigInstall-${name}.cmake @ONLY)
  install(SCRIPT ${PROJECT_BINARY_DIR}/TarvikPkgConfigInstall-${name}.cmake COMPONENT dev)
endfunction()
tarvik_install_pc(tarviklib.pc TarvikLib.pc.in)
if(TARGET tarvik_remote)
  tarvik_install_pc(tarvik-remote.pc TarvikRemote.pc.in)
endif()

# What every package carries in /usr/share/doc/<package>: the copyright and
# the changelog (gzip -9n: no name or time stamp, so builds are reproducible).
find_program(TARVIK_GZIP gzip)
mark_as_advanced(TARVIK_GZIP)
set(tarvik_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)  # Make, unlike Ninja, makes no output folders
add_custom_command(OUTPUT ${tarvik_changelog}
                   COMMAND sh -c "\"$1\" -9nc < \"$2\" > \"$3\"" sh ${TARVIK_GZIP}
                           ${PROJECT_SOURCE_DIR}/packaging/changelog ${tarvik_changelog}
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog COMMENT "Debian changelog" VERBATIM)
add_custom_target(tarvik_changelog ALL DEPENDS ${tarvik_changelog})

# component -> Debian package
set(tarvik_packages dev libtarvik-dev tools tarvik-tools python python3-tarvik mqtt tarvik-mqtt)
function(tarvik_package_docs component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tarvik_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

# The components that have something to install in this build.
set(tarvik_components dev)
if(TARVIK_BUILD_TOOLS OR TARVIK_BUILD_EXAMPLES OR TARGET tarvik-sim)
  list(APPEND tarvik_components tools)
endif()
if(TARGET tarvik_python)
  list(APPEND tarvik_components python)
endif()
if(TARGET tarvik-mqtt)
  list(APPEND tarvik_components mqtt)
endif()
foreach(component IN LISTS tarvik_components)
  list(FIND tarvik_packages ${component} at)
  math(EXPR at "${at} + 1")
  list(GET tarvik_packages ${at} package)
  tarvik_package_docs(${component} ${package})
endforeach()

if(TARVIK_BUILD_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvik-tools
          COMPONENT tools)
  # Loaded on demand by bash-completion, in every user's shell (root's too).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarvik.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tarvik
          COMPONENT tools)
  if(TARGET tarvik-web)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarvik-web.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tarvik-web
            COMPONENT tools)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/TarvikDebian.cmake)
