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
# skipped test with its reason, each failed test's output; the logs are in
# build/. A step whose tests fail does not stop the run; the last line is the
# total of every test the run ran: "tests: N passed, N failed, N skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# The release preset builds the Python module as well, for its package.
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"

jobs=$(nproc)
began=$SECONDS
mkdir -p build
# Each step adds its line "NAME: N passed, N failed, N skipped" here.
tally=$PWD/build/tally.txt
: >"$tally"
export TARVIK_TALLY=$tally

# The total of the tally, as the run's last line.
total() {
    local passed=0 failed=0 skipped=0 p f s
    while read -r p f s; do
        passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    done < <(sed -n 's/^[^:]*: \([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped.*/\1 \2 \3/p' "$tally")
    echo "tests: ${passed} passed, ${failed} failed, ${skipped} skipped ($((SECONDS - began)) s; by step: $(cut -d' ' -f1-7 "$tally" | paste -sd';' | sed 's/;/; /g'))"
    [ "$failed" -eq 0 ]
}

# step_failed NAME [SINCE]: a step that failed counts as one failed check,
# unless its own lines in the tally (those after line SINCE) count a failure.
step_failed() {
    local since=${2:-$(wc -l <"$tally")}
    tail -n +"$((since + 1))" "$tally" | grep -q ' [1-9][0-9]* failed' && return 0
    echo "$1: 0 passed, 1 failed, 0 skipped" >>"$tally"
}

# Prints the log from its first failure (or its tail) and stops the run.
give_up() {
    echo "$1 (log: $2)"
    if grep -q '^FAILED: ' "$2"; then
        sed -n '/^FAILED: /,$p' "$2" | head -n 80
    else
        tail -n 80 "$2"
    fi
    step_failed "${1%%:*}"
    total || true
    exit 1
}

# The formatting, the shell scripts (shellcheck) and the Python sources
# (pyflakes): only the tree's own files, which git knows.
lint() {
    local log=build/lint.log c_files shell_files python_files
    mapfile -t c_files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
    mapfile -t shell_files < <(git ls-files '*.sh' packaging/tarvik.bash-completion)
    mapfile -t python_files < <(git ls-files '*.py' '*.pyi')
    if ! clang-format --dry-run --Werror "${c_files[@]}" >"$log" 2>&1; then
        echo "lint: files not as .clang-format has them (run clang-format -i on them):"
        grep -o '^[^:]*:[0-9]*' "$log" | cut -d: -f1 | sort -u | sed 's/^/  /'
        exit 1
    fi
    if ! shellcheck -x "${shell_files[@]}" >"$log" 2>&1; then
        echo "lint: shellcheck finds faults in the scripts:"
        cat "$log"
        exit 1
    fi
    if ! pyflakes3 "${python_files[@]}" >"$log" 2>&1; then
        echo "lint: pyflakes finds faults in the Python sources:"
        cat "$log"
        exit 1
    fi
    echo "lint: ${#c_files[@]} C/C++ files as .clang-format has them, ${#shell_files[@]} shell scripts" \
        "shellcheck-clean, ${#python_files[@]} Python files pyflakes-clean"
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
    local status=0 before
    ctest --test-dir "$dir" -j "$jobs" --timeout 300 --no-tests=ignore \
        --output-junit "$PWD/$dir.junit.xml" "$@" >"$dir.ctest.log" 2>&1 || true
    /usr/bin/python3 scripts/junit_summary.py "$name" "$dir.junit.xml" "${allow[@]}" >"$dir.summary" ||
        status=$?
    # The summary's first line, with the time it took; then skips and failures.
    echo "$(head -n 1 "$dir.summary") in $((SECONDS - started)) s (log: $dir.ctest.log)"
    tail -n +2 "$dir.summary"
    before=$(wc -l <"$tally")
    head -n 1 "$dir.summary" >>"$tally"
    [ "$status" -eq 0 ] || step_failed "$name" "$before"
}

lint

configure_and_build plain build/plain release
run_tests plain build/plain

configure_and_build sanitized build/sanitized sanitized
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests sanitized build/sanitized

# Built only when there is something to run: the tests labelled tsan.
# (grep -c reads all of ctest's list: with pipefail, grep -q could end the
# pipe early and make it fail.)
if [ "$(ctest --test-dir build/plain -N -L tsan | grep -c 'Test *#')" -eq 0 ]; then
    echo "tsan: no tests labelled tsan yet; ThreadSanitizer build left out"
else
    configure_and_build tsan build/tsan tsan
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests tsan build/tsan -L tsan
fi

# The Python package, built as a wheel and tested where it is installed.
python_log=build/python.log
python_status=0
# The remote boards' tests take the plain build's bridge instead of building one.
plain_bridge=$PWD/build/plain/mqtt/tarvik-mqtt
[ -x "$plain_bridge" ] && export TARVIK_MQTT_PROGRAM=$plain_bridge
bash scripts/test-python.sh >"$python_log" 2>&1 || python_status=$?
if [ "$python_status" -eq 0 ]; then
    echo "$(tail -n 1 "$python_log") (log: $python_log)"
else
    echo "python: failed (log: $python_log)"
    # The failed tests' output, else the log's end (a failed build, stubtest, mypy).
    if grep -q '^---- FAILED' "$python_log"; then
        sed -n '/^---- FAILED/,/^---- end of/p' "$python_log" | head -n 200
    fi
    tail -n 30 "$python_log"
fi
before=$(wc -l <"$tally")
grep '^python: [0-9]* passed' "$python_log" | tail -n 1 >>"$tally" || true
[ "$python_status" -eq 0 ] || step_failed python "$before"

# ---- the Pi: cross builds and their suites under qemu-user, the .debs, the emulated Pi ----
before=$(wc -l <"$tally")
bash scripts/cross.sh arm64 armhf || step_failed cross "$before"
pi_log=build/pi.log
pi_status=0
bash scripts/pi.sh >"$pi_log" 2>&1 || pi_status=$?
grep -E '^(FAIL|SKIP)' "$pi_log" || true
if summary=$(grep -E '^emulated Pi: [0-9]+ cases passed' "$pi_log"); then
    echo "$summary (log: $pi_log)"
    sed -n 's/^emulated Pi: \([0-9]*\) cases passed, \([0-9]*\) failed, \([0-9]*\) skipped.*/pi: \1 passed, \2 failed, \3 skipped/p' \
        <<<"$summary" >>"$tally"
    [ "$pi_status" -eq 0 ] || step_failed pi "$(($(wc -l <"$tally") - 1))"
elif [ "$pi_status" -eq 0 ] && grep -q '^SKIP emulated Pi' "$pi_log"; then
    echo "pi: 0 passed, 0 failed, 1 skipped" >>"$tally"
else
    echo "emulated Pi: failed (log: $pi_log)"
    tail -n 40 "$pi_log"
    step_failed pi
fi
# ---- end of the Pi ----

fuzz_log=build/fuzz.run.log
if bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}" >"$fuzz_log" 2>&1; then
    targets=$(grep -c 'no crash' "$fuzz_log")
    echo "fuzz: ${targets} targets, ${FUZZ_SECONDS:-5} s each, no crash (log: $fuzz_log)"
    echo "fuzz: ${targets} passed, 0 failed, 0 skipped" >>"$tally"
else
    echo "fuzz: a target failed (log: $fuzz_log)"
    tail -n 60 "$fuzz_log"
    step_failed fuzz
fi

total
