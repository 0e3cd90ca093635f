# The installed copy: the library's CMake package (find_package(TarvikLib) ->
# Tarvik::TarvikLib), its pkg-config file (tarviklib), and the Debian package
# of everything that cmake --install puts in place. The targets' own install
# rules live next to them (library/, examples/, tools/, sim/).
include(CMakePackageConfigHelpers)

set(TARVIK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarvikLib)

install(EXPORT TarvikLibTargets NAMESPACE Tarvik:: DESTINATION ${TARVIK_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvikLibConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TarvikLibConfig.cmake
                              INSTALL_DESTINATION ${TARVIK_CMAKE_PACKAGE_DIR})
# The library's calls keep their meaning within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarvikLibConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarvikLibConfig.cmake
              ${PROJECT_BINARY_DIR}/TarvikLibConfigVersion.cmake
        DESTINATION ${TARVIK_CMAKE_PACKAGE_DIR})

# pkg-config: lower-case module name, as pkg-config modules usually are. The
# file names its prefix, so it is written at install time for the prefix
# actually installed to.
set(TARVIK_PC_NAME tarviklib.pc)
set(TARVIK_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/TarvikLib.pc.in)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TarvikPkgConfigInstall.cmake.in
               ${PROJECT_BINARY_DIR}/TarvikPkgConfigInstall.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/TarvikPkgConfigInstall.cmake)

# The documentation a package carries, and the shell completion for tarvik. The man pages
# are installed where they are built (man/).
set(TARVIK_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvik)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${TARVIK_PACKAGE_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarvik.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tarvik)

# ---- Debian package (cpack -G DEB in the build directory) ------------------
# One package, tarvik: the library and header for building programs, and the
# programs a Pi user runs (demonstrations, reset tool, emulator).
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VENDOR "Tarvik")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
TarvikLib is a static C/C++ library that talks to the Tarvik controller
board over a serial port: servos, switches, analog inputs and outputs and
a distance sensor. The package holds the library, its header, its CMake
package (find_package(TarvikLib)) and its pkg-config file (tarviklib),
the command-line tool tarvik (every board operation from the shell, live
readings, the reset pulse and a set-up check, with bash completion), and
the programs Tarvik_servoWrite, Tarvik_digitalRead and
Tarvik_readDistance (demonstrations), Tarvik_reset (restarts the board
through GPIO 17) and tarvik-sim (a board emulator, for running programs
without a board), each with a man page.]=])
set(TARVIK_PACKAGE_MAINTAINER "Tarvik maintainers <maintainers@tarvik.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tarvik_<version>_<architecture>.deb
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The architecture of the machine the programs were built for (arm64 or armhf
# on a Pi). dpkg knows the native one; a cross build maps the target processor.
find_program(TARVIK_DPKG dpkg)
mark_as_advanced(TARVIK_DPKG)
if(CMAKE_CROSSCOMPILING OR NOT TARVIK_DPKG)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" tarvik_processor)
  if(tarvik_processor MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(tarvik_processor MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(tarvik_processor MATCHES "^(x86_64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(tarvik_processor MATCHES "^i.86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  endif()
else()
  execute_process(COMMAND ${TARVIK_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Dependencies: dpkg-shlibdeps (dpkg-dev) reads them off the programs (libc6,
# libstdc++6, and libumockdev0 for tarvik-sim); CPack finds the programs with
# file. Without those tools, the usual ones are named by hand.
find_program(TARVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TARVIK_FILE file)
mark_as_advanced(TARVIK_DPKG_SHLIBDEPS TARVIK_FILE)
if(TARVIK_DPKG_SHLIBDEPS AND CMAKE_CROSSCOMPILING AND TARVIK_CROSS_SYSROOT)
  # dpkg-shlibdeps is run by hand for the target's architecture at package time
  # (TarvikCrossDepends.cmake.in says why).
  set(tarvik_programs "")
  foreach(program Tarvik_servoWrite Tarvik_digitalRead Tarvik_readDistance Tarvik_reset tarvik-sim
                  tarvik)
    if(TARGET ${program})
      string(APPEND tarvik_programs " \"$<TARGET_FILE:${program}>\"")
    endif()
  endforeach()
  set(tarvik_shlibdeps_dir ${PROJECT_BINARY_DIR}/cross-shlibdeps)
  file(WRITE ${tarvik_shlibdeps_dir}/debian/control "")
  set(TARVIK_CROSS_LIBDIR ${TARVIK_CROSS_SYSROOT}/lib)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/TarvikCrossDepends.cmake.in
                 ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake.genex @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake
       INPUT ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake.genex)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake)
elseif(TARVIK_DPKG_SHLIBDEPS AND TARVIK_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(tarvik_depends "libc6, libstdc++6, libgcc-s1")
  if(TARGET tarvik_sim_testbed)
    string(APPEND tarvik_depends ", libumockdev0")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${tarvik_depends}")
  message(STATUS "Debian package: dpkg-shlibdeps or file not found (Debian: apt-get install "
                 "dpkg-dev file); "
                 "declaring the dependencies '${tarvik_depends}' by hand")
endif()
# tarvik-sim -- PROGRAM loads umockdev's preload library into PROGRAM, which
# the umockdev package holds; tarvik-sim --pty and everything else work without it.
if(TARGET tarvik_sim_testbed)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS umockdev)
endif()

if(TARVIK_DPKG)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
