#!/usr/bin/env bash
# The installed copy, as a user gets it:
#   install_check.sh install    cmake --install into a fresh prefix; check the layout
#   install_check.sh pkgconfig  build a C program through pkg-config, run it on tarvik-sim;
#                               and a remote board program through tarvik-remote.pc
#   install_check.sh cmake      build C++ programs (C API, tarvik::Board) through find_package,
#                               run them on tarvik-sim
#   install_check.sh subdirectory  a project that adds the source tree with add_subdirectory()
#                               and BUILD_SHARED_LIBS=ON: the library alone, its soname, only the
#                               APIs exported; its programs run on tarvik-sim
# Settings come from CTest's environment (see CMakeLists.txt next to this file).
# Exit status 77: skipped (a tool the check needs is not installed).
set -euo pipefail

readonly skipped=77
mode=$1
build_dir=$TARVIK_BUILD_DIR
work=${TARVIK_WORK_DIR:?}
prefix=$work/prefix
libdir=$prefix/$TARVIK_LIBDIR
[[ $TARVIK_LIBDIR == /* ]] && libdir=$TARVIK_LIBDIR
includedir=$prefix/$TARVIK_INCLUDEDIR
[[ $TARVIK_INCLUDEDIR == /* ]] && includedir=$TARVIK_INCLUDEDIR
bindir=$prefix/$TARVIK_BINDIR

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source-path=SCRIPTDIR source=service_unit.sh
source "$(dirname "$0")/service_unit.sh"

skip() {
    echo "SKIP: $*"
    exit "$skipped"
}

check_layout() {
    local programs=(Tarvik_servoWrite Tarvik_digitalRead Tarvik_readDistance Tarvik_reset)
    [ "$TARVIK_WITH_SIM" = 1 ] && programs+=(tarvik-sim)
    [ "${TARVIK_WITH_WEB:-0}" = 1 ] && programs+=(tarvik-web)
    local expected=("$libdir/libTarvikLib.a" "$includedir/TarvikLib.h" "$includedir/tarvik/board.hpp"
        "$includedir/tarvik/operations.hpp"
        "$includedir/tarvik/version.h"
        "$libdir/cmake/TarvikLib/TarvikLibConfig.cmake"
        "$libdir/cmake/TarvikLib/TarvikLibConfigVersion.cmake"
        "$libdir/cmake/TarvikLib/TarvikLibTargets.cmake"
        "$libdir/pkgconfig/tarviklib.pc")
    local file program
    for file in "${expected[@]}"; do
        [ -f "$file" ] || fail "not installed: $file"
    done
    for program in "${programs[@]}"; do
        [ -x "$bindir/$program" ] || fail "program not installed: $bindir/$program"
    done
    if [ -f "$libdir/cmake/TarvikLib/TarvikRemoteTargets.cmake" ]; then
        for file in "$includedir/tarvik/remote.hpp" "$includedir/tarvik/link_schemes.hpp" \
            "$libdir/pkgconfig/tarvik-remote.pc"; do
            [ -f "$file" ] || fail "not installed with Tarvik::Remote: $file"
        done
    fi
    grep -qx "prefix=$prefix" "$libdir/pkgconfig/tarviklib.pc" ||
        fail "tarviklib.pc does not name the prefix installed to ($prefix):
$(cat "$libdir/pkgconfig/tarviklib.pc")"
    # The installed package must not lean on the source or build tree (the
    # prefix itself lies in the build tree here).
    local content
    for file in "$libdir"/cmake/TarvikLib/* "$libdir"/pkgconfig/*.pc; do
        content=$(<"$file")
        content=${content//"$prefix"/}
        [[ $content == *"$TARVIK_SOURCE_DIR/"* || $content == *"$build_dir/"* ]] &&
            fail "$file names the source or build tree"
    done
    [ -x "$bindir/tarvik-mqtt" ] && check_installed_unit tarvik-mqtt
    [ -x "$bindir/tarvik-web" ] && check_installed_unit tarvik-web
    echo "installed into $prefix:"
    (cd "$prefix" && find . -type f | sort)
}

# A program's systemd unit (the bridge's, the page's) starts the program
# installed with it, and systemd finds nothing wrong with it.
check_installed_unit() {
    local program=${1:-tarvik-mqtt}
    local unit=$prefix/lib/systemd/system/$program.service
    [ -f "$unit" ] || fail "not installed: $unit"
    check_service_unit "$unit" "$bindir/$program"
    if command -v systemd-analyze >/dev/null 2>&1; then
        systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify $unit"
    else
        echo "note: systemd-analyze is not installed (Debian: systemd); the unit is not verified"
    fi
}

# Runs PROGRAM with the board emulated: standing in /dev/ttyAMA0 for it
# (tarvik-sim -- PROGRAM) where umockdev is there, else on a pseudo-terminal
# whose path PROGRAM gets as its argument.
run_on_emulated_board() {
    local sim_options=() program
    while [ "$1" != -- ]; do
        sim_options+=("$1")
        shift
    done
    program=$2
    local sim=$bindir/tarvik-sim
    [ -x "$sim" ] || skip "built against the installed copy; not run: tarvik-sim was not built (TARVIK_BUILD_SIM)"
    # A cross build's programs run under its emulator (qemu-user).
    local emulator=()
    read -r -a emulator <<<"${TARVIK_EMULATOR:-}"
    # ASan must not object to umockdev's preload library coming first.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

    local probe
    if probe=$("${emulator[@]}" "$sim" --no-pacing --no-commands -- true 2>&1 </dev/null); then
        echo "running $program with /dev/ttyAMA0 emulated by $sim"
        "${emulator[@]}" "$sim" --no-pacing --no-commands "${sim_options[@]}" -- "$program" </dev/null ||
            fail "$program against the emulated board: exit status $?"
        return
    fi
    echo "tarvik-sim cannot emulate /dev/ttyAMA0 here ($probe); using --pty"
    coproc SIM { exec "${emulator[@]}" "$sim" --no-pacing --pty "${sim_options[@]}" </dev/null; }
    # shellcheck disable=SC2153 # set by coproc
    local sim_pid=$SIM_PID
    # shellcheck disable=SC2064
    trap "kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true" EXIT
    local pty
    read -r -t 10 pty <&"${SIM[0]}" || fail "tarvik-sim --pty printed no path within 10 s"
    echo "running $program on $pty"
    "${emulator[@]}" "$program" "$pty" </dev/null || fail "$program against the emulated board: exit status $?"
    # Ended here, not only at exit: a second call's trap replaces this one, and
    # an emulator left running keeps the test's output open, so ctest waits on.
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    trap - EXIT
}

case $mode in
install)
    rm -rf "$work"
    mkdir -p "$work"
    config_args=()
    [ -n "${TARVIK_CONFIG:-}" ] && config_args=(--config "$TARVIK_CONFIG")
    "$TARVIK_CMAKE" --install "$build_dir" --prefix "$prefix" "${config_args[@]}" >"$work/install.log" ||
        { cat "$work/install.log"; fail "cmake --install"; }
    check_layout
    ;;
pkgconfig)
    command -v "$TARVIK_PKG_CONFIG" >/dev/null 2>&1 ||
        skip "pkg-config is not installed (Debian: apt-get install pkg-config)"
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    [ "$("$TARVIK_PKG_CONFIG" --variable=prefix tarviklib)" = "$prefix" ] ||
        fail "pkg-config does not find the installed tarviklib.pc"
    [ "$("$TARVIK_PKG_CONFIG" --modversion tarviklib)" = "$TARVIK_VERSION" ] ||
        fail "tarviklib.pc gives version $("$TARVIK_PKG_CONFIG" --modversion tarviklib), not $TARVIK_VERSION"
    read -r -a pc_flags <<<"$("$TARVIK_PKG_CONFIG" --cflags --libs tarviklib)"
    read -r -a cflags <<<"${CFLAGS:-}"
    read -r -a ldflags <<<"${LDFLAGS:-}"
    program=$work/c_board_check
    (
        set -x
        "$CC" -std=c11 -pedantic -Wall -Wextra -Werror "${cflags[@]}" \
            "$TARVIK_CONSUMERS/c/board_check.c" "${pc_flags[@]}" "${ldflags[@]}" -o "$program"
    ) || fail "building the C program through pkg-config"
    run_on_emulated_board --id "Tarvik install check" --press 22 --distance 321 -- "$program"
    # Tarvik::Remote, where it was installed: a C++ program through tarvik-remote.pc alone.
    if [ -f "$libdir/cmake/TarvikLib/TarvikRemoteTargets.cmake" ]; then
        [ -f "$libdir/pkgconfig/tarvik-remote.pc" ] ||
            fail "Tarvik::Remote is installed without its tarvik-remote.pc"
        "$TARVIK_PKG_CONFIG" --exists tarvik-remote ||
            fail "pkg-config does not resolve tarvik-remote (and what it requires)"
        read -r -a remote_flags <<<"$("$TARVIK_PKG_CONFIG" --cflags --libs tarvik-remote)"
        read -r -a cxxflags <<<"${CXXFLAGS:-}"
        remote_program=$work/remote_pkgconfig_check
        (
            set -x
            "$CXX" -std=c++17 -Wall -Wextra -Werror "${cxxflags[@]}" \
                "$TARVIK_CONSUMERS/cxx/remote_check.cpp" "${remote_flags[@]}" "${ldflags[@]}" -o "$remote_program"
        ) || fail "building the remote board program through pkg-config"
        read -r -a emulator <<<"${TARVIK_EMULATOR:-}"
        "${emulator[@]}" "$remote_program" || fail "Board(\"mqtt://...\") through tarvik-remote.pc"
    fi
    ;;
cmake)
    consumer_build=$work/cxx-build
    rm -rf "$consumer_build"
    "$TARVIK_CMAKE" -S "$TARVIK_CONSUMERS/cxx" -B "$consumer_build" -G "$TARVIK_GENERATOR" \
        ${TARVIK_TOOLCHAIN_FILE:+-DCMAKE_TOOLCHAIN_FILE="$TARVIK_TOOLCHAIN_FILE"} \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_CXX_FLAGS="${CXXFLAGS:-} -Wall -Wextra -Werror" \
        -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" ${TARVIK_CONFIG:+-DCMAKE_BUILD_TYPE="$TARVIK_CONFIG"} \
        >"$work/cxx-configure.log" 2>&1 || { cat "$work/cxx-configure.log"; fail "configuring the C++ program"; }
    found=$(sed -n 's/^TarvikLib_DIR:[A-Z]*=//p' "$consumer_build/CMakeCache.txt")
    [ "$found" = "$libdir/cmake/TarvikLib" ] ||
        fail "find_package(TarvikLib) found '$found', not the installed copy in $libdir/cmake/TarvikLib"
    "$TARVIK_CMAKE" --build "$consumer_build" || fail "building the C++ program through find_package"
    run_on_emulated_board --analog 3=777 -- "$consumer_build/board_check"
    run_on_emulated_board --analog 3=777 -- "$consumer_build/board_object_check"
    if [ -f "$libdir/cmake/TarvikLib/TarvikRemoteTargets.cmake" ]; then
        [ -x "$consumer_build/remote_check" ] ||
            fail "find_package(TarvikLib) gave no Tarvik::Remote, though the package has it"
        read -r -a emulator <<<"${TARVIK_EMULATOR:-}"
        "${emulator[@]}" "$consumer_build/remote_check" ||
            fail "Board(\"mqtt://...\") through the installed Tarvik::Remote"
    fi
    ;;
subdirectory)
    consumer_build=$work/subdirectory-build
    rm -rf "$consumer_build"
    "$TARVIK_CMAKE" -S "$TARVIK_CONSUMERS/subdirectory" -B "$consumer_build" -G "$TARVIK_GENERATOR" \
        -DTARVIK_SOURCE_DIR="$TARVIK_SOURCE_DIR" -DBUILD_SHARED_LIBS=ON \
        ${TARVIK_TOOLCHAIN_FILE:+-DCMAKE_TOOLCHAIN_FILE="$TARVIK_TOOLCHAIN_FILE"} \
        -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_C_FLAGS="${CFLAGS:-} -Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-} -Wall -Wextra -Werror" \
        -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" -DCMAKE_SHARED_LINKER_FLAGS="${LDFLAGS:-}" \
        ${TARVIK_CONFIG:+-DCMAKE_BUILD_TYPE="$TARVIK_CONFIG"} \
        >"$work/subdirectory-configure.log" 2>&1 ||
        { cat "$work/subdirectory-configure.log"; fail "configuring the project that adds the library"; }
    # Nothing of the programs is configured: not even the GPIO v2 header check.
    grep -q '^TARVIK_HAVE_GPIO_V2' "$consumer_build/CMakeCache.txt" &&
        fail "adding the library checked for the GPIO v2 kernel headers"
    "$TARVIK_CMAKE" --build "$consumer_build" >"$work/subdirectory-build.log" 2>&1 ||
        { cat "$work/subdirectory-build.log"; fail "building the project that adds the library"; }
    built=$(cd "$consumer_build" && find . -type f -perm -u+x -name '[Tt]arvik*' | sort)
    [ -z "$built" ] || fail "adding the library built programs of its own: $built"
    library=$(find "$consumer_build" -name 'libTarvikLib.so.*.*' -print -quit)
    [ -n "$library" ] || fail "BUILD_SHARED_LIBS=ON made no libTarvikLib.so.MAJOR.MINOR.PATCH"
    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libTarvikLib.so.${TARVIK_VERSION%%.*}" ] || fail "soname '$soname', not libTarvikLib.so.${TARVIK_VERSION%%.*}"
    # The core stays inside: only the C API and tarvik:: of the public headers are exported.
    inner=$(nm -DC --defined-only "$library" | grep -E 'tarvik::(core|protocol)::' || true)
    [ -z "$inner" ] || fail "the shared library exports the core: $inner"
    run_on_emulated_board --id "Tarvik install check" --press 22 --distance 321 -- "$consumer_build/c_board_check"
    run_on_emulated_board --analog 3=777 -- "$consumer_build/board_object_check"
    ;;
*)
    fail "unknown mode '$mode'"
    ;;
esac
