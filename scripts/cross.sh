#!/usr/bin/env bash
# Cross-builds everything for the Pi with Debian's cross compilers, runs the
# test suites under qemu-user, makes the Debian packages and checks them.
#
#   scripts/cross.sh [arm64] [armhf]     (both when none is named)
#
# Per architecture, in build/cross/ARCH/: target-root/ (GoogleTest built for
# the target), tree/ (the build), the Debian packages PACKAGE_VERSION_ARCH.deb. CROSS_TESTS=0 builds
# and packages without running the suites.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"

jobs=$(nproc)
suites_failed=0
arches=("$@")
[ ${#arches[@]} -eq 0 ] && arches=(arm64 armhf)

# arch -> toolchain file, and what `file` says about its programs.
declare -A toolchain=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)
declare -A machine=([arm64]="ARM aarch64" [armhf]="ARM, EABI5")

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
        echo "  the cross builds have no emulator-backed suites: umockdev, which stands in" \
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

# Each package is for ARCH, names no cross or foreign package, and holds
# programs for ARCH only (what else each holds, and lintian, is the package
# check's: ctest's install.debian_package in the tree).
check_package() {
    local arch=$1 deb=$2
    local field depends
    field=$(dpkg-deb -f "$deb" Architecture)
    [ "$field" = "$arch" ] || fail "$deb: Architecture $field, not $arch"
    depends=$(dpkg-deb -f "$deb" Depends)
    grep -q ":$arch\|-cross" <<<"$depends" && fail "$deb: Depends names a cross or foreign package: $depends"
    local unpacked file description
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    while IFS= read -r -d '' file; do
        description=$(file -b "$file")
        [[ $description == *"${machine[$arch]}"* ]] ||
            { rm -rf "$unpacked"; fail "$deb: ${file#"$unpacked"} is not for ${machine[$arch]}: $description"; }
    done < <(find "$unpacked" -type f \( -perm -u+x -o -name '*.so' \) -print0)
    rm -rf "$unpacked"
    echo "  $(dpkg-deb -f "$deb" Package): Depends: $depends"
}

# A Pi 1 or Zero cannot run the armhf build: its users build on the Pi with
# the README's commands (after "<!-- native-build -->"), which must stay two
# and work; they are run here as written, in a build folder of their own.
check_native_build_commands() {
    local commands
    commands=$(sed -n '/<!-- native-build -->/,/^```$/p' README.md | sed '1,2d;$d' | grep -v '^\s*$')
    [ "$(wc -l <<<"$commands")" -eq 2 ] || fail "the README's native build is not two commands:
$commands"
    echo "== the README's native build, as written (build/release as build/cross/readme-native)"
    rm -rf build/cross/readme-native
    while read -r line; do
        echo "  \$ $line"
        bash -c "${line//build\/release/build/cross/readme-native}" >build/cross/readme-native.log 2>&1 ||
            { cat build/cross/readme-native.log; fail "the README's command failed: $line"; }
    done <<<"$commands"
    [ -x build/cross/readme-native/examples/Tarvik_readDistance ] || fail "the README's build made no programs"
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

    if [ "${CROSS_TESTS:-1}" != 0 ] && ! qemu_runs_threads "$arch" "$dir"; then
        echo "== $arch: tests under qemu-user skipped: ${qemu[$arch]} on this host cannot run a" \
            "dynamically linked program that starts a thread (see $dir/thread-probe.c)"
        listed=$(ctest --test-dir "$tree" -N | sed -n 's/^Total Tests: //p')
        echo "  $arch: 0 passed, 0 failed, ${listed:-0} skipped"
        if [ -n "${TARVIK_TALLY:-}" ]; then
            echo "$arch: 0 passed, 0 failed, ${listed:-0} skipped" >>"$TARVIK_TALLY"
        fi
    elif [ "${CROSS_TESTS:-1}" != 0 ]; then
        echo "== $arch: tests under qemu-user"
        ctest --test-dir "$tree" -j "$jobs" --timeout 300 --output-junit "$PWD/$tree.junit.xml" \
            >"$tree.ctest.log" 2>&1 || true
        # One line with the counts, each skip with its reason, each failure in full.
        /usr/bin/python3 scripts/junit_summary.py "$arch" "$tree.junit.xml" >"$tree.summary" ||
            suites_failed=1
        sed "s/^/  /" "$tree.summary"
        echo "  (log: $tree.ctest.log)"
        if [ -n "${TARVIK_TALLY:-}" ]; then head -n 1 "$tree.summary" >>"$TARVIK_TALLY"; fi
    fi

    echo "== $arch: Debian packages"
    rm -rf "$dir/package"
    (cd "$tree" && cpack -G DEB -B "$PWD/../package" >"../package.log" 2>&1) ||
        { cat "$dir/package.log"; fail "cpack for $arch"; }
    for deb in "$dir"/package/*_"$arch".deb; do
        [ -f "$deb" ] || fail "cpack made no package for $arch"
        check_package "$arch" "$deb"
        cp "$deb" "$dir/"
    done
    echo "== $arch: $(cd "$dir/package" && echo *.deb) checked"
done
[ "${CROSS_NATIVE_CHECK:-1}" != 0 ] && check_native_build_commands
[ "$suites_failed" = 0 ] || fail "the test suites failed for: ${arches[*]} (failures above)"
echo "== cross builds checked: ${arches[*]}"
