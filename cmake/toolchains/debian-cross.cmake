# Shared part of the cross toolchains: Debian's cross compilers
# (g++-<triple>), their libraries in /usr/<triple>, and qemu-user to run what
# they build (tests, test discovery) on this machine.
#
# Expects TARVIK_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR and TARVIK_CROSS_QEMU.
# TARVIK_CROSS_ROOTS may name more folders that hold target libraries laid out
# like a sysroot (scripts/cross.sh puts a GoogleTest built for the target
# there).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TARVIK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARVIK_CROSS_TRIPLE}-g++)

set(TARVIK_CROSS_SYSROOT /usr/${TARVIK_CROSS_TRIPLE})
# Last, the machine's own root: the target's libraries from Debian's multiarch
# packages (libmosquitto-dev:arm64, ...) are in /usr/lib/<triple>, the only
# library folder searched there, and architecture-neutral headers and CMake
# packages (toml++, nlohmann-json) in /usr/include and /usr/share.
set(CMAKE_FIND_ROOT_PATH ${TARVIK_CROSS_SYSROOT} ${TARVIK_CROSS_ROOTS} /)
# Programs (tools run during the build) come from this machine; libraries,
# headers and packages only from the target's folders, never the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIK_CROSS_ROOTS)

# pkg-config must not hand out the host's modules (umockdev, say): only the
# target's multiarch folder counts.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TARVIK_CROSS_TRIPLE}/pkgconfig:${TARVIK_CROSS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(TARVIK_CROSS_QEMU_PROGRAM ${TARVIK_CROSS_QEMU})
if(TARVIK_CROSS_QEMU_PROGRAM)
  # The C library always from the cross compiler's folder (/lib under -L), as its loader is:
  # once the target's multiarch libc6 is installed (for libmosquitto-dev:ARCH), the machine's
  # ld.so.cache names that one, and a loader and a C library of two builds hang in the first
  # thread. The target's other multiarch libraries (libmosquitto) after it.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVIK_CROSS_QEMU_PROGRAM} -L ${TARVIK_CROSS_SYSROOT} -E
                                    LD_LIBRARY_PATH=/lib:/usr/lib/${TARVIK_CROSS_TRIPLE})
endif()
