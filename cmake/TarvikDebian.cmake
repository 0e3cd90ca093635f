# The Debian packages (cpack -G DEB in the build directory), one per install
# component (TarvikInstall.cmake lists them): <package>_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VENDOR "Tarvik")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's summary is the first line of its own description below.
# CPack puts a summary set here (or the project's description) above every
# package's description instead; IGNORE, a false value, keeps it from that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)
set(TARVIK_PACKAGE_MAINTAINER "Tarvik maintainers <maintainers@tarvik.invalid>"
    CACHE STRING "Maintainer named in the Debian packages")
set(CPACK_PACKAGE_CONTACT "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${tarvik_components})
# No debug symbols in the packages.
set(CPACK_STRIP_FILES ON)

# The descriptions: a synopsis saying what the package holds, then lines of
# at most 80 characters (CPack indents them).
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtarvik-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Tarvik::Remote (boards named by mqtt:// URL) links libmosquitto and OpenSSL;
# a program for serial boards alone needs nothing of them.
if(TARGET tarvik_remote)
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "libmosquitto-dev, libssl-dev")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[static library and headers for the Tarvik controller board
TarvikLib talks to the Tarvik controller board over a serial port: servos,
switches, analog inputs and outputs and a distance sensor. This package
holds the static library with its C API (TarvikLib.h) and C++ API
(tarvik/board.hpp), its CMake package (find_package(TarvikLib)) and its
pkg-config file (tarviklib).]=])

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tarvik-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION [=[command-line tool, demonstrations and emulator for the Tarvik board
The command-line tool tarvik (every board operation from the shell, live
readings, the reset pulse and a set-up check, with bash completion), the
demonstrations Tarvik_servoWrite, Tarvik_digitalRead and
Tarvik_readDistance, Tarvik_reset (restarts the board through GPIO 17),
tarvik-sim (a board emulator, for running programs without a board) and,
where it is built, tarvik-web (the board live in a browser), each with a
man page.]=])
# tarvik-sim -- PROGRAM loads umockdev's preload library into PROGRAM, which
# the umockdev package holds; tarvik-sim --pty and everything else work without it.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS bash-completion)
if(TARGET tarvik_sim_testbed)
  string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS ", umockdev")
endif()

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tarvik)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [=[Python 3 module for the Tarvik controller board, with its emulator
The module tarvik drives the Tarvik controller board over a serial port
(tarvik.Board), and tarvik.sim runs the board's emulator on a
pseudo-terminal, for testing programs without a board.]=])

set(CPACK_DEBIAN_MQTT_PACKAGE_NAME tarvik-mqtt)
set(CPACK_DEBIAN_MQTT_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_MQTT_DESCRIPTION [=[MQTT bridge for the Tarvik controller board, with Home Assistant discovery
tarvik-mqtt publishes the Tarvik controller board's readings to an MQTT
broker and takes commands from it, with Home Assistant discovery.]=])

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

# Dependencies of the packages with programs: dpkg-shlibdeps (dpkg-dev) reads
# them off the binaries (libc6, libstdc++6, libumockdev0 for tarvik-sim, ...);
# CPack finds the binaries with file. Without those tools, the usual ones are
# named by hand.
set(tarvik_binary_components tools python mqtt)
find_program(TARVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TARVIK_FILE file)
mark_as_advanced(TARVIK_DPKG_SHLIBDEPS TARVIK_FILE)
if(TARVIK_DPKG_SHLIBDEPS AND CMAKE_CROSSCOMPILING AND TARVIK_CROSS_SYSROOT)
  # dpkg-shlibdeps is run by hand for the target's architecture at package time
  # (TarvikCrossDepends.cmake.in says why), on each package's binaries.
  set(tarvik_binaries_tools Tarvik_servoWrite Tarvik_digitalRead Tarvik_readDistance Tarvik_reset
                            tarvik-sim tarvik tarvik-web)
  set(tarvik_binaries_python tarvik_python)
  set(tarvik_binaries_mqtt tarvik-mqtt)
  set(tarvik_cross_binaries "")
  foreach(component IN LISTS tarvik_binary_components)
    set(files "")
    foreach(binary IN LISTS tarvik_binaries_${component})
      if(TARGET ${binary})
        string(APPEND files " \"$<TARGET_FILE:${binary}>\"")
      endif()
    endforeach()
    string(TOUPPER ${component} upper)
    string(APPEND tarvik_cross_binaries "set(tarvik_binaries_${upper} ${files})\n")
  endforeach()
  set(tarvik_shlibdeps_dir ${PROJECT_BINARY_DIR}/cross-shlibdeps)
  file(WRITE ${tarvik_shlibdeps_dir}/debian/control "")
  set(TARVIK_CROSS_LIBDIRS ${TARVIK_CROSS_SYSROOT}/lib /usr/lib/${TARVIK_CROSS_TRIPLE} /lib/${TARVIK_CROSS_TRIPLE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/TarvikCrossDepends.cmake.in
                 ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake.genex @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake
       INPUT ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake.genex)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/TarvikCrossDepends.cmake)
elseif(TARVIK_DPKG_SHLIBDEPS AND TARVIK_FILE)
  foreach(component IN LISTS tarvik_binary_components)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SHLIBDEPS ON)
  endforeach()
else()
  foreach(component IN LISTS tarvik_binary_components)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endforeach()
  if(TARGET tarvik_sim_testbed)
    string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ", libumockdev0")
  endif()
  message(STATUS "Debian packages: dpkg-shlibdeps or file not found (Debian: apt-get install "
                 "dpkg-dev file); declaring the dependencies by hand")
endif()
# The Python module runs in the Python it was built for (python/ says which).
if(TARGET tarvik_python)
  if(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS ", ${TARVIK_PYTHON_DEPENDS}")
  else()
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${TARVIK_PYTHON_DEPENDS}")
  endif()
endif()

if(TARVIK_DPKG)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
