#!/usr/bin/env bash
# Cross-builds everything for the Pi with Debian's cross compilers, runs the
# test suites under qemu-user, makes the Debian packages and checks them.
#
#   scripts/cross.sh [arm64] [armhf]     (both when none is named)
#
# Per architecture, in build/cross/ARCH/: target-root/ (GoogleTest built for
# the target), tree/ (the build), the Debian packages PACKAGE_VERSION_ARCH.deb,
# made and checked by the tree's package check. CROSS_TESTS=0 builds and
# packages without running the suites. Then the README's native build
# (scripts/readme-build.sh), unless CROSS_NATIVE_CHECK=0.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"
use_ccache

jobs=$(nproc)
suites_failed=0
arches=("$@")
[ ${#arches[@]} -eq 0 ] && arches=(arm64 armhf)

# arch -> toolchain file.
declare -A toolchain=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# umockdev, which stands /dev/ttyAMA0 up for the programs, is not built for
# the target: the program tests and 'tarvik-sim -- PROGRAM' are left out of
# the cross builds (the native run has them). Said once; any other suite left
# out is named.
said_umockdev=0
say_what_the_cross_build_leaves_out() {
    local log=$1
    if grep -q "umockdev not found" "$log" && [ "$said_umockdev" = 0 ]; then
        echo "  left out: the emulator-backed suites, in every cross build: umockdev, which stands in" \
            "the Pi's /dev/ttyAMA0 for the programs, is not built for the Pi (the native run has them)"
        said_umockdev=1
    fi
    grep -A1 "^CMake Warning" "$log" | grep -v "^CMake Warning\|^--$\|umockdev" | sed "s/^ */  left out: /" || true
}

# The suites run under qemu-user, which on some hosts cannot run a dynamically
# linked program that starts a thread (it spins or crashes; a static one runs).
# A five-line program finds out once per architecture, so that such a host
# skips the suites with the reason instead of timing out in every test.
declare -A qemu=([arm64]=qemu-aarch64-static [armhf]=qemu-arm-static)
qemu_runs_threads() {
    local arch=$1 dir=$2
    local probe=$dir/thread-probe
    printf '%s\n' '#include <pthread.h>' 'static void* run(void* arg) { return arg; }' \
        'int main(void) { pthread_t t; return pthread_create(&t, 0, run, 0) || pthread_join(t, 0); }' \
        >"$probe.c"
    "${toolchain[$arch]}-gcc" -pthread "$probe.c" -o "$probe" &&
        # Run as the suites are (the toolchain file's emulator): the C library
        # from the cross compiler's folder, which its loader needs.
        { timeout 20 "${qemu[$arch]}" -L "/usr/${toolchain[$arch]}" \
            -E "LD_LIBRARY_PATH=/lib:/usr/lib/${toolchain[$arch]}" "$probe"; } >/dev/null 2>&1
}

# GoogleTest from Debian's sources (/usr/src/googletest), built once for the
# target and installed like a sysroot for the toolchain's TARVIK_CROSS_ROOTS.
build_googletest() {
    local arch=$1 dir=$2
    [ -f "$dir/target-root/.complete" ] && return 0
    echo "== $arch: GoogleTest for the target"
    if ! { cmake -S /usr/src/googletest -B "$dir/googletest" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/${toolchain[$arch]}.cmake" \
        -DCMAKE_INSTALL_PREFIX=/usr &&
        cmake --build "$dir/googletest" -j "$jobs" &&
        DESTDIR="$PWD/$dir/target-root" cmake --install "$dir/googletest"; } >"$dir/googletest.log" 2>&1; then
        tail -n 40 "$dir/googletest.log"
        fail "building GoogleTest for $arch (log: $dir/googletest.log)"
    fi
    touch "$dir/target-root/.complete"
}

# The tree's package check alone (the suites are not run).
check_packages_alone() {
    local tree=$1
    echo "== $arch: the package check"
    ctest --test-dir "$tree" -R '^install\.debian_package$' --output-on-failure >"$tree.ctest.log" 2>&1 ||
        { tail -n 60 "$tree.ctest.log"; fail "the package check for $arch (log: $tree.ctest.log)"; }
}

# The target's own libraries, from Debian's packages for that architecture
# (multiarch: dpkg --add-architecture, then PACKAGE:ARCH): libpython3-dev for
# the Python module's headers, libmosquitto-dev and libssl-dev for the MQTT bridge.
target_packages=(libpython3-dev)
[ -f mqtt/CMakeLists.txt ] && target_packages+=(libmosquitto-dev libssl-dev)
foreign=$(dpkg --print-foreign-architectures)
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
wanted=()
for arch in "${arches[@]}"; do
    [ -n "${toolchain[$arch]:-}" ] || fail "unknown architecture '$arch' (arm64 or armhf)"
    if ! grep -qx "$arch" <<<"$foreign"; then
        echo "Adding the $arch architecture to dpkg, for ${target_packages[*]/%/:$arch}"
        "${as_root[@]}" dpkg --add-architecture "$arch"
    fi
    wanted+=("${target_packages[@]/%/:$arch}")
done
ensure_packages "${wanted[@]}"

for arch in "${arches[@]}"; do
    [ -n "${toolchain[$arch]:-}" ] || fail "unknown architecture '$arch' (arm64 or armhf)"
    dir=build/cross/$arch
    tree=$dir/tree
    mkdir -p "$dir"
    build_googletest "$arch" "$dir"

    echo "== $arch: configure and build"
    # The preset cross-ARCH (CMakePresets.json) builds in $tree.
    cmake --preset "cross-$arch" >"$tree.configure.log" 2>&1 ||
        { cat "$tree.configure.log"; fail "configuring for $arch"; }
    say_what_the_cross_build_leaves_out "$tree.configure.log"
    cmake --build "$tree" -j "$jobs" >"$tree.build.log" 2>&1 ||
        { sed -n '/^FAILED: /,$p' "$tree.build.log" | head -n 80; fail "building for $arch (log: $tree.build.log)"; }

    # The Debian packages are made and checked by the tree's package check
    # (ctest's install.debian_package, which runs on this machine): with the
    # suites, or alone where they are not run.
    packages=$tree/tests/install/package
    rm -f "$tree.summary"
    if [ "${CROSS_TESTS:-1}" != 0 ] && ! qemu_runs_threads "$arch" "$dir"; then
        echo "== $arch: tests under qemu-user skipped: ${qemu[$arch]} on this host cannot run a" \
            "dynamically linked program that starts a thread (see $dir/thread-probe.c)"
        listed=$(ctest --test-dir "$tree" -N | sed -n 's/^Total Tests: //p')
        echo "$arch: 0 passed, 0 failed, ${listed:-0} skipped" | tee "$tree.summary"
        check_packages_alone "$tree"
    elif [ "${CROSS_TESTS:-1}" != 0 ]; then
        echo "== $arch: tests under qemu-user, and the package check"
        ctest --test-dir "$tree" -j "$jobs" --timeout 300 --output-junit "$PWD/$tree.junit.xml" \
            >"$tree.ctest.log" 2>&1 || true
        # One line with the counts, each skip with its reason, each failure in full.
        /usr/bin/python3 scripts/summary.py junit "$arch" "$tree.junit.xml" >"$tree.summary" ||
            suites_failed=1
        cat "$tree.summary"
        echo "  (log: $tree.ctest.log)"
    else
        check_packages_alone "$tree"
    fi
    if grep -q '^---- FAILED install\.debian_package ' "$tree.summary" 2>/dev/null; then
        fail "the package check for $arch failed (above)"
    fi
    debs=("$packages"/*_"$arch".deb)
    [ -f "${debs[0]}" ] || fail "the package check made no package for $arch (log: $tree.ctest.log)"
    cp "${debs[@]}" "$dir/"
    echo "== $arch: $(cd "$packages" && echo *.deb) checked, in $dir"
done
# A Pi 1 or Zero cannot run the armhf build: its users build on the Pi with
# the README's two commands, which must work.
[ "${CROSS_NATIVE_CHECK:-1}" != 0 ] && bash scripts/readme-build.sh build/cross/readme-native
[ "$suites_failed" = 0 ] || fail "the test suites failed for: ${arches[*]} (failures above)"
echo "== cross builds checked: ${arches[*]}"
