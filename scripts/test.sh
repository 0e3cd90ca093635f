#!/usr/bin/env bash
# Builds everything and runs every test suite twice: as built (warnings are
# errors), and built with AddressSanitizer and UndefinedBehaviorSanitizer;
# then fuzzes the frame receiver for a minute (FUZZ_SECONDS) on the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)
sanitizers="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"

run_suite() {
    local dir=$1
    shift
    echo "== ${dir}: configure and build"
    cmake -S . -B "$dir" -G Ninja -DTARVIK_WERROR=ON -DTARVIK_BUILD_TESTS=ON "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
    grep -E "^(--|CMake Warning).*(not found|without|missing)" "$dir.configure.log" || true
    cmake --build "$dir" -j "$jobs"
    echo "== ${dir}: tests"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 | tee "$dir.ctest.log"
    local total
    total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$dir.ctest.log")
    passed=$((passed + ${total:-0}))
}

passed=0

mkdir -p build
run_suite build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build/sanitized -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
# ---- the Pi: cross builds and their suites under qemu-user, the .debs, the emulated Pi ----
bash scripts/cross.sh arm64 armhf
bash scripts/pi.sh
# ---- end of the Pi ----
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "== every suite passed, and the fuzzer found nothing"
echo "tests: ${passed} passed, 0 failed"
