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
    local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    echo "packages: installing ${missing[*]} from Debian's archive (log: $log)"
    if ! { waiting_for_apt "${apt[@]}" update -qq &&
        waiting_for_apt "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "packages: could not install ${missing[*]} (log: $log)" >&2
        return 1
    fi
}

# Runs COMMAND (an apt-get) and, while another apt or unattended-upgrades on
# a Pi holds the package system's locks, tries it again, for up to 10 minutes
# in all, instead of failing at once. (dpkg's lock is waited for by apt-get
# itself, DPkg::Lock::Timeout; the package lists' lock is not, on Debian 12.)
waiting_for_apt() {
    local waited=0 output status
    while :; do
        status=0
        output=$("$@" 2>&1) || status=$?
        printf '%s\n' "$output"
        [ "$status" -eq 0 ] && return 0
        grep -q 'Could not get lock\|Unable to acquire\|Unable to lock' <<<"$output" || return "$status"
        [ "$waited" -lt 600 ] || return "$status"
        echo "packages: another apt holds the lock; trying again in 10 s"
        sleep 10
        waited=$((waited + 10))
    done
}

# Compiles through ccache from here on, where it can be had: a tree built
# anew (a fresh clone, a cleaned build/, another script's tree with the same
# flags) takes the objects compiled before instead of compiling them again.
# The cache is ccache's own (~/.cache/ccache, or CCACHE_DIR); CMake reads the
# launchers from the environment when it configures a tree for the first time.
# Paths inside the checkout are hashed relative to it (CCACHE_BASEDIR), and
# a build with debug information is not told apart by its folder
# (CCACHE_NOHASHDIR), so that another clone (CI's) finds them too; a debugger
# may then look for the sources in the clone that compiled them first.
# TARVIK_CCACHE=0 leaves it out.
use_ccache() {
    [ "${TARVIK_CCACHE:-1}" != 0 ] || return 0
    ensure_packages ccache || return 0
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD \
        CCACHE_NOHASHDIR=true
}

# What building the library, the programs and the emulator needs.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libumockdev-dev umockdev)
# What the tests need on top.
# scdoc builds the man pages, which the package check wants; shellcheck and
# pyflakes3 lint the scripts and the Python sources.
# The MQTT bridge builds on libmosquitto, OpenSSL, toml++ and nlohmann-json; its tests run a real
# Mosquitto broker and make a throwaway CA with openssl.
# tarvik-web builds on cpp-httplib; its page is tested in Debian's Chromium, driven by
# puppeteer-core, which the test installs with npm (pinned in tests/web/browser); npm comes
# with NodeSource's nodejs, or from Debian's npm package beside Debian's nodejs.
TEST_PACKAGES=(libgtest-dev libgmock-dev clang clang-format libclang-rt-14-dev binutils dpkg-dev file python3 scdoc
    lintian bash-completion shellcheck pyflakes3
    mosquitto mosquitto-clients libmosquitto-dev libssl-dev libtomlplusplus-dev nlohmann-json3-dev
    openssl libcpp-httplib-dev chromium nodejs)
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
