# shellcheck shell=bash
# shellcheck disable=SC2034  # the lists are for the scripts that source this one
# Installs the Debian packages given that are not installed yet. Sourced by
# the other scripts. Uses sudo when not root.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "Please install these packages: ${missing[*]}" >&2
        return 1
    fi
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Not root and no sudo: please install ${missing[*]} as root" >&2
            return 1
        fi
        as_root=(sudo)
    fi
    local log=${TMPDIR:-/tmp}/tarvik-packages.log
    echo "packages: installing ${missing[*]} from Debian's archive (log: $log)"
    if ! { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "packages: could not install ${missing[*]} (log: $log)" >&2
        return 1
    fi
}

# What building the library, the programs and the emulator needs.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libumockdev-dev umockdev)
# What the tests need on top.
# scdoc builds the man pages, which the package check wants; shellcheck and
# pyflakes3 lint the scripts and the Python sources.
# The MQTT bridge builds on libmosquitto, OpenSSL, toml++ and nlohmann-json; its tests run a real
# Mosquitto broker and make a throwaway CA with openssl.
TEST_PACKAGES=(libgtest-dev libgmock-dev clang clang-format libclang-rt-14-dev binutils dpkg-dev file python3 scdoc
    lintian bash-completion shellcheck pyflakes3
    mosquitto mosquitto-clients libmosquitto-dev libssl-dev libtomlplusplus-dev nlohmann-json3-dev
    openssl)
# What building, installing and testing the Python package needs; the remote
# boards' tests build the bridge and run it against a Mosquitto of their own.
PYTHON_PACKAGES=(g++ python3-dev python3-venv python3-pip python3-wheel python3-setuptools
    python3-pybind11 python3-pytest mypy
    cmake ninja-build pkg-config libmosquitto-dev libssl-dev libtomlplusplus-dev nlohmann-json3-dev
    mosquitto)
# Cross builds for the Pi (scripts/cross.sh): the compilers, qemu-user to run
# what they build, GoogleTest's sources (libgtest-dev) built for each target, and
# scdoc for the packages' man pages.
CROSS_PACKAGES=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static libgtest-dev libgmock-dev
    dpkg-dev file scdoc lintian)
# The emulated Pi (scripts/pi.sh): QEMU's raspi3b, the device tree tools, and
# Python for the rig's driver (tests/pi/rig.py).
# Debian's arm64 kernel is fetched by the script itself (apt-get download).
PI_PACKAGES=(qemu-system-arm device-tree-compiler python3)
