#!/usr/bin/env bash
# The emulated Raspberry Pi: boots QEMU's raspi3b with Debian's own arm64
# kernel and runs the arm64 cross build in it against the real PL011 and GPIO
# drivers, the board played by tarvik-sim on this machine (tests/pi/rig.py).
#
# Downloads the kernel package once into build/pi/cache. Where it cannot be
# had, says so in one line and skips (under CI=true that is a failure).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

skip() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL emulated Pi: $*" >&2
        exit 1
    fi
    echo "SKIP emulated Pi: $*"
    exit 0
}

ensure_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${PI_PACKAGES[@]}" ||
    skip "the packages it needs could not be installed (${PI_PACKAGES[*]})"
use_ccache

cache=$PWD/build/pi/cache
mkdir -p "$cache"

# Debian's arm64 kernel, fetched with apt for the arm64 architecture without
# adding it to this machine's dpkg: apt reads its package lists from, and puts
# its caches in, folders of the build tree.
fetch_kernel() {
    local lists=$cache/apt/lists apt_options
    mkdir -p "$lists/partial" "$cache/apt/archives/partial"
    apt_options=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64
        -o Dir::State::Lists="$lists" -o Dir::State::status=/dev/null
        -o Dir::Cache="$cache/apt" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
        -o APT::Sandbox::User=root -q)
    apt-get "${apt_options[@]}" update >"$cache/apt-update.log" 2>&1 || return 1
    local package
    package=$(apt-cache "${apt_options[@]}" depends linux-image-arm64 2>/dev/null |
        sed -n 's/.*Depends: \(linux-image-6\.1[^ ]*-arm64\)$/\1/p' | head -1)
    [ -n "$package" ] || return 1
    (cd "$cache" && apt-get "${apt_options[@]}" download "$package:arm64" >"$cache/apt-download.log" 2>&1)
}

# The newest kernel package in the cache, if any (the glob sorts by version).
newest_kernel_package() {
    local debs=("$cache"/linux-image-6.1*-arm64_*_arm64.deb)
    [ -f "${debs[-1]}" ] && echo "${debs[-1]}"
}
deb=$(newest_kernel_package || true)
if [ -z "$deb" ]; then
    echo "== emulated Pi: fetching Debian's arm64 kernel package"
    fetch_kernel || skip "Debian's arm64 kernel package could not be downloaded (see $cache/apt-*.log)"
    deb=$(newest_kernel_package)
fi
kernel=$cache/$(basename "$deb" .deb)
if [ ! -f "$kernel/.complete" ]; then
    rm -rf "$kernel"
    mkdir -p "$kernel"
    # Only what the rig boots: the kernel, the Pi 3 B's device tree, the watchdog driver.
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel" --wildcards './boot/vmlinuz-*' \
        './usr/lib/linux-image-*/broadcom/bcm2837-rpi-3-b.dtb' \
        './lib/modules/*/kernel/drivers/watchdog/bcm2835_wdt.ko'
    touch "$kernel/.complete"
fi

# The guest runs the arm64 cross build; the board is a tarvik-sim for this machine.
tree=build/cross/arm64/tree
if [ -f "$tree/build.ninja" ]; then
    cmake --build "$tree" -j "$(nproc)" >build/pi/arm64-build.log 2>&1 || { cat build/pi/arm64-build.log; exit 1; }
else
    CROSS_TESTS=0 CROSS_NATIVE_CHECK=0 bash scripts/cross.sh arm64
fi
# The plain build's (scripts/test.sh), where it is configured: only what
# changed since is built. Else a tree of its own, with the emulator alone.
host=build/plain
if [ ! -f "$host/build.ninja" ]; then
    host=build/pi/host
    cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_BUILD_TESTS=OFF \
        -DTARVIK_INSTALL=OFF >"$host.configure.log" 2>&1 || { cat "$host.configure.log"; exit 1; }
fi
cmake --build "$host" --target tarvik-sim -j "$(nproc)" >build/pi/host.build.log 2>&1 ||
    { cat build/pi/host.build.log; exit 1; }

echo "== emulated Pi: QEMU raspi3b, $(basename "$deb")"
exec /usr/bin/python3 tests/pi/rig.py --tree "$tree" --sim "$host/sim/tarvik-sim" --kernel "$kernel" \
    --work build/pi/run
