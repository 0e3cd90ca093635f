#!/usr/bin/env bash
# Runs the checks, each once where it can find a fault of its own:
#
#   scripts/test.sh [STEP...]     every step, in this order, when none is named
#                                 (the cross steps beside the others)
#
#   lint       the formatting, shellcheck and pyflakes
#   plain      the release build, warnings as errors, and every suite; the
#              install, README and Debian package checks; the README's
#              native build (scripts/readme-build.sh)
#   sanitized  every suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan       the tests labelled tsan under ThreadSanitizer
#   python     the wheel in a fresh virtual environment: pytest, stubtest,
#              mypy --strict (scripts/test-python.sh)
#   arm64, armhf  the cross build for the Pi, its suites under qemu-user, with
#              its install, README and package checks (scripts/cross.sh)
#   pi         the emulated Pi (scripts/pi.sh)
#   fuzz       each fuzz target for FUZZ_SECONDS (default 5; scripts/fuzz.sh
#              alone runs the long campaign)
#
# The install, README and package checks run once per architecture (the
# sanitizer presets leave them out: TARVIK_PACKAGE_CHECKS); pytest runs once,
# on the installed wheel; the emulated Pi's board is the plain build's
# tarvik-sim. Every build compiles through ccache (scripts/packages.sh).
#
# Every suite the machine can build must be built: a missing dependency
# (GoogleTest, pkg-config, umockdev, ...) fails the configure step instead
# of quietly leaving tests out. One line per step on standard output with
# its time, each skipped test with its reason, each failed test's output;
# the logs are in build/. A step whose tests fail does not stop the run; a
# build that fails does. The last line is the total of every test the run
# ran, "tests: N passed, N failed, N skipped", after a line with the time of
# each step.
set -euo pipefail
cd "$(dirname "$0")/.."
all_steps=(lint plain sanitized tsan python arm64 armhf pi fuzz)
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=("${all_steps[@]}")
for step in "${steps[@]}"; do
    if [[ " ${all_steps[*]} " != *" $step "* ]]; then
        echo "test.sh: unknown step '$step' (steps: ${all_steps[*]})" >&2
        exit 2
    fi
done

source scripts/packages.sh
# The native builds (the release preset builds the Python module as well,
# for its package) and lint; the other steps' scripts install their own.
for step in "${steps[@]}"; do
    case $step in
    lint | plain | sanitized | tsan)
        ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"
        break
        ;;
    esac
done
use_ccache

jobs=$(nproc)
began=$SECONDS
mkdir -p build
# Each step that runs tests adds its line "NAME: N passed, N failed, N
# skipped in T s" here, and each step "NAME T s" to times; a build that
# failed leaves gave_up.
tally=$PWD/build/tally.txt
times=$PWD/build/times.txt
gave_up=$PWD/build/gave-up
: >"$tally"
: >"$times"
rm -f "$gave_up"
summary() { /usr/bin/python3 scripts/summary.py "$@"; }

# The times of the steps, and the total of the tally as the run's last line.
total() {
    local status=0 line by_step
    line=$(summary total "$tally") || status=$?
    by_step=$(paste -sd, "$times" | sed 's/,/, /g')
    echo "total time $((SECONDS - began)) s; by step: ${by_step%, }"
    echo "$line"
    return "$status"
}

# record NAME LINE: LINE ("NAME: N passed, N failed, N skipped ...") with
# the step's time, into the tally.
record() {
    echo "$(cut -d' ' -f1-7 <<<"$2") in $((SECONDS - step_started)) s" >>"$tally"
}

# Prints the log from its first failure (or its tail), ends the step (each
# runs in a subshell of its own) and stops the run after it.
give_up() {
    echo "$1 (log: $2)"
    if grep -q '^FAILED: ' "$2"; then
        sed -n '/^FAILED: /,$p' "$2" | head -n 80
    else
        tail -n 80 "$2"
    fi
    touch "$gave_up"
    exit 1
}

# The formatting, the shell scripts (shellcheck) and the Python sources
# (pyflakes): only the tree's own files, which git knows. A fault stops the
# run before anything is built.
step_lint() {
    local log=build/lint.log c_files shell_files python_files
    mapfile -t c_files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
    mapfile -t shell_files < <(git ls-files '*.sh' 'packaging/*.bash-completion')
    mapfile -t python_files < <(git ls-files '*.py' '*.pyi')
    if ! clang-format --dry-run --Werror "${c_files[@]}" >"$log" 2>&1; then
        grep -o '^[^:]*:[0-9]*' "$log" | cut -d: -f1 | sort -u | sed 's/^/  /' >"$log.files"
        give_up "lint: files not as .clang-format has them (run clang-format -i on them)" "$log.files"
    fi
    shellcheck -x "${shell_files[@]}" >"$log" 2>&1 || give_up "lint: shellcheck finds faults in the scripts" "$log"
    pyflakes3 "${python_files[@]}" >"$log" 2>&1 || give_up "lint: pyflakes finds faults in the Python sources" "$log"
    echo "lint: ${#c_files[@]} C/C++ files as .clang-format has them, ${#shell_files[@]} shell scripts" \
        "shellcheck-clean, ${#python_files[@]} Python files pyflakes-clean in $((SECONDS - step_started)) s"
}

# configure_and_build NAME DIR PRESET [ENVIRONMENT...]: the flags are the
# preset's (CMakePresets.json), which builds in DIR with every suite (or the
# files build_targets names, and what they need); the compiler runs with the
# ENVIRONMENT given.
build_targets=()
configure_and_build() {
    local name=$1 dir=$2 preset=$3 targets=()
    shift 3
    [ ${#build_targets[@]} -gt 0 ] && targets=(--target "${build_targets[@]}")
    cmake --preset "$preset" >"$dir.configure.log" 2>&1 ||
        give_up "$name: configure failed" "$dir.configure.log"
    env "$@" cmake --build "$dir" -j "$jobs" "${targets[@]}" >"$dir.build.log" 2>&1 ||
        give_up "$name: build failed" "$dir.build.log"
    built_in=$((SECONDS - step_started))
}

# run_tests NAME DIR [CTEST ARGS...]: the summary line with the step's time,
# then skips and failures.
run_tests() {
    local name=$1 dir=$2 started=$SECONDS allow=() status=0
    shift 2
    [ "$name" = tsan ] && allow=(--allow-none)
    ctest --test-dir "$dir" -j "$jobs" --timeout 300 --no-tests=ignore \
        --output-junit "$PWD/$dir.junit.xml" "$@" >"$dir.ctest.log" 2>&1 || true
    summary junit "$name" "$dir.junit.xml" "${allow[@]}" >"$dir.summary" || status=$?
    echo "$(head -n 1 "$dir.summary") in $((SECONDS - step_started)) s" \
        "(build ${built_in:-0} s, tests $((SECONDS - started)) s; log: $dir.ctest.log)"
    tail -n +2 "$dir.summary"
    record "$name" "$(head -n 1 "$dir.summary")"
    return "$status"
}

# The plain build's objects serve the README's native build: its flags are
# the same but for where -Werror stands (the environment adds it there, so
# that every object in the cache was compiled with it), and ccache's hash
# leaves -Werror out; the paths are relative to each tree, which lie as deep.
same_objects=(CCACHE_IGNOREOPTIONS=-Werror)

step_plain() {
    local status=0
    configure_and_build plain build/plain release "${same_objects[@]}"
    run_tests plain build/plain || status=1
    # Its commands as written; the environment gives them Ninja, every core
    # and warnings as errors.
    local log=build/readme-native.log started=$SECONDS
    if env "${same_objects[@]}" CMAKE_GENERATOR=Ninja CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CFLAGS=-Werror \
        CXXFLAGS=-Werror bash scripts/readme-build.sh build/readme-native >"$log" 2>&1; then
        echo "plain: the README's native build works, in $((SECONDS - started)) s (log: $log)"
    else
        echo "plain: the README's native build failed (log: $log)"
        tail -n 40 "$log"
        echo "plain: 0 passed, 1 failed, 0 skipped (the README's native build)" >>"$tally"
        status=1
    fi
    return "$status"
}

step_sanitized() {
    configure_and_build sanitized build/sanitized sanitized
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests sanitized build/sanitized
}

# The files in build/plain that the tests labelled LABEL run (their
# programs, and any built file their command or environment names), relative
# to the tree.
files_run_by() {
    ctest --test-dir build/plain -L "$1" --show-only=json-v1 | /usr/bin/python3 -c '
import json, os, sys
tree = os.path.abspath("build/plain") + "/"
words = set()
for test in json.load(sys.stdin)["tests"]:
    words.update(test.get("command", []))
    for item in test.get("properties", []):
        if item["name"] == "ENVIRONMENT":
            words.update(value.partition("=")[2] for value in item["value"])
print("\n".join(sorted(w[len(tree):] for w in words if w.startswith(tree) and os.path.isfile(w))))'
}

# Only the tests labelled tsan run here: where the plain tree (the same CMake
# files) is built, the ThreadSanitizer tree builds only what they run, and
# what that needs (the programs a test starts are its target's dependencies).
step_tsan() {
    local build_targets=()
    if [ -f build/plain/CTestTestfile.cmake ]; then
        mapfile -t build_targets < <(files_run_by tsan)
    fi
    configure_and_build tsan build/tsan tsan
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests tsan build/tsan -L tsan
}

# script_step NAME LOG COMMAND...: a step that is a script of its own.
script_step() {
    local name=$1 log=$2 status=0
    shift 2
    "$@" >"$log" 2>&1 || status=$?
    report "$name" "$log" "$status"
}

# report NAME LOG STATUS: the script's last line with counts is the step's
# summary; then its skips, and when it failed, the failed tests' output and
# the log's end.
report() {
    local name=$1 log=$2 status=$3 line
    if line=$(summary counts "$name" "$log" 2>/dev/null) || [ -n "$line" ]; then
        echo "$line in $((SECONDS - step_started)) s (log: $log)"
        record "$name" "$line"
        grep -E '^  (skipped|left out|note)|^SKIP' "$log" || true
    else
        echo "$name: failed (log: $log)"
    fi
    if [ "$status" -ne 0 ]; then
        sed -n '/^---- FAILED/,/^---- end of/p' "$log" | head -n 200
        grep -E '^FAIL' "$log" || true
        tail -n 30 "$log"
    fi
    return "$status"
}

# The Python package, built as a wheel and tested where it is installed;
# the remote boards' tests take the plain build's bridge where it is built.
step_python() {
    local bridge=$PWD/build/plain/mqtt/tarvik-mqtt
    if [ -x "$bridge" ]; then
        TARVIK_MQTT_PROGRAM=$bridge script_step python build/python.log bash scripts/test-python.sh
    else
        script_step python build/python.log bash scripts/test-python.sh
    fi
}

# The cross build for ARCH and its suites under qemu-user, with its package
# check; the README's native build is the plain step's.
cross_step() {
    mkdir -p build/cross
    rm -f "build/cross/$1/tree.summary"
    CROSS_NATIVE_CHECK=0 script_step "$1" "build/cross/$1.log" bash scripts/cross.sh "$1"
}
step_arm64() { cross_step arm64; }
step_armhf() { cross_step armhf; }

# Where the kernel package cannot be had, pi.sh skips (under CI=true it fails).
step_pi() {
    local log=build/pi.log status=0
    bash scripts/pi.sh >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ] && grep -q '^SKIP emulated Pi' "$log"; then
        grep '^SKIP emulated Pi' "$log"
        echo "pi: 0 passed, 0 failed, 1 skipped in $((SECONDS - step_started)) s" >>"$tally"
        return 0
    fi
    report pi "$log" "$status"
}

step_fuzz() {
    FUZZ_SECONDS=${FUZZ_SECONDS:-5} script_step fuzz build/fuzz.run.log bash scripts/fuzz.sh
}

# run_step STEP: the step in a subshell of its own; a step that failed
# counts as one failed check, unless its own lines in the tally count a
# failure.
run_step() {
    local step=$1 status=0
    step_started=$SECONDS
    ("step_$step") || status=$?
    echo "$step $((SECONDS - step_started)) s" >>"$times"
    if [ "$status" -ne 0 ] && ! grep -q "^$step: .* [1-9][0-9]* failed" "$tally"; then
        echo "$step: 0 passed, 1 failed, 0 skipped" >>"$tally"
    fi
}

# The cross steps run beside the others, from the first step after lint on:
# much of each suite's time is spent waiting on an emulated line, not
# computing, and the other steps' compilers use that time. Their lines
# follow when they are done, before the emulated Pi, which runs the arm64
# build.
beside=() in_order=()
for step in "${steps[@]}"; do
    case $step in
    arm64 | armhf) beside+=("$step") ;;
    *) in_order+=("$step") ;;
    esac
done
lane_pid=""
start_lane() {
    [ ${#beside[@]} -gt 0 ] && [ ! -f "$gave_up" ] || return 0
    for step in "${beside[@]}"; do
        [ -f "$gave_up" ] || run_step "$step"
    done >build/cross-lane.out 2>&1 &
    lane_pid=$! beside=()
}
join_lane() {
    [ -n "$lane_pid" ] || return 0
    wait "$lane_pid" || true
    cat build/cross-lane.out
    lane_pid=""
}
for step in "${in_order[@]}"; do
    [ "$step" = lint ] || start_lane
    [ "$step" = pi ] && join_lane
    [ -f "$gave_up" ] && break
    run_step "$step"
done
start_lane
join_lane

total
