#!/usr/bin/env bash
# Checks the formatting, then builds everything and runs every test suite
# three ways: as built (warnings are errors), with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the tests labelled tsan with
# ThreadSanitizer; then the Python package (scripts/test-python.sh), the Pi's
# cross builds and the emulated Pi (scripts/cross.sh, scripts/pi.sh), and
# fuzzes each fuzz target for FUZZ_SECONDS (default 5; scripts/fuzz.sh alone
# runs the long campaign).
#
# Every suite the machine can build must be built: a missing dependency
# (GoogleTest, pkg-config, umockdev, ...) fails the configure step instead
# of quietly leaving tests out. One line per step on standard output, each
# skipped test with its reason, failures in full; the logs are in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# The release preset builds the Python module as well, for its package.
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"

jobs=$(nproc)
passed=0
skipped=0
began=$SECONDS

# Prints the log from its first failure (or its tail) and stops the run.
give_up() {
    echo "$1 (log: $2)"
    if grep -q '^FAILED: ' "$2"; then
        sed -n '/^FAILED: /,$p' "$2" | head -n 80
    else
        tail -n 80 "$2"
    fi
    exit 1
}

check_format() {
    local log=build/format.log
    # Only the tree's own files: git knows which they are.
    if git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run --Werror >"$log" 2>&1; then
        echo "format: $(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | wc -l) files as .clang-format has them"
    else
        echo "format: files not as .clang-format has them (run clang-format -i on them):"
        grep -o '^[^:]*:[0-9]*' "$log" | cut -d: -f1 | sort -u | sed 's/^/  /'
        exit 1
    fi
}

# configure_and_build NAME DIR PRESET: the flags are the preset's (CMakePresets.json), which
# builds in DIR with every suite.
configure_and_build() {
    local name=$1 dir=$2 preset=$3
    cmake --preset "$preset" >"$dir.configure.log" 2>&1 ||
        give_up "$name: configure failed" "$dir.configure.log"
    cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || give_up "$name: build failed" "$dir.build.log"
}

# run_tests NAME DIR [CTEST ARGS...]: the summary line, skips and failures.
run_tests() {
    local name=$1 dir=$2 started=$SECONDS allow=()
    shift 2
    [ "$name" = tsan ] && allow=(--allow-none)
    local status=0
    ctest --test-dir "$dir" -j "$jobs" --timeout 300 --no-tests=ignore \
        --output-junit "$PWD/$dir.junit.xml" "$@" >"$dir.ctest.log" 2>&1 || true
    /usr/bin/python3 scripts/ctest_summary.py "$name" "$dir.junit.xml" "${allow[@]}" >"$dir.summary" ||
        status=$?
    # The summary's first line, with the time it took.
    echo "$(head -n 1 "$dir.summary") in $((SECONDS - started)) s (log: $dir.ctest.log)"
    tail -n +2 "$dir.summary"
    local counts
    counts=$(head -n 1 "$dir.summary" | sed 's/.*: \([0-9]*\) passed, \([0-9]*\) skipped.*/\1 \2/')
    passed=$((passed + ${counts% *}))
    skipped=$((skipped + ${counts#* }))
    [ "$status" -eq 0 ] || exit 1
}

mkdir -p build
check_format

configure_and_build plain build/plain release
run_tests plain build/plain

configure_and_build sanitized build/sanitized sanitized
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests sanitized build/sanitized

# Built only when there is something to run: the tests labelled tsan.
if ! ctest --test-dir build/plain -N -L tsan | grep -q 'Test *#'; then
    echo "tsan: no tests labelled tsan yet; ThreadSanitizer build left out"
else
    configure_and_build tsan build/tsan tsan
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests tsan build/tsan -L tsan
fi

# The Python package, built as a wheel and tested where it is installed.
python_log=build/python.log
bash scripts/test-python.sh >"$python_log" 2>&1 || give_up "python: failed" "$python_log"
echo "$(tail -n 1 "$python_log") (log: $python_log)"

# ---- the Pi: cross builds and their suites under qemu-user, the .debs, the emulated Pi ----
bash scripts/cross.sh arm64 armhf
bash scripts/pi.sh
# ---- end of the Pi ----

fuzz_log=build/fuzz.run.log
bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}" >"$fuzz_log" 2>&1 || give_up "fuzz: a target failed" "$fuzz_log"
echo "fuzz: $(grep -c 'no crash' "$fuzz_log") targets, ${FUZZ_SECONDS:-5} s each, no crash (log: $fuzz_log)"

echo "tests: ${passed} passed, ${skipped} skipped, 0 failed ($((SECONDS - began)) s)"
