# 32-bit Raspberry Pi OS on a Pi 2 or later (ARMv7, hard float) with Debian's
# g++-arm-linux-gnueabihf. A Pi 1 or Zero (ARMv6) needs a native build on the Pi.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TARVIK_CROSS_TRIPLE arm-linux-gnueabihf)
set(TARVIK_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# GCC notes on every std::vector iterator passed by value that its argument
# passing changed in GCC 7.1; nothing here links code built before that.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
