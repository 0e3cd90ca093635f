#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a bounded time
# on a scratch copy of the committed seed corpus, so that the corpus in the
# tree is never modified. Exits non-zero when a target finds a crash (the
# input is kept in build/fuzz/artifacts).
#
#   scripts/fuzz.sh [SECONDS]     seconds per target; default 300 (a campaign),
#                                 also FUZZ_SECONDS. scripts/test.sh runs a few
#                                 seconds of it on every run.
#
# Targets: fuzz_decoder (the wire format's decoder, both rules) and
# fuzz_frame_receiver (the C API's receiver over a pipe).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-300}}
build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
targets=(fuzz_decoder fuzz_frame_receiver)

source scripts/packages.sh
ensure_packages clang libclang-rt-14-dev cmake ninja-build
use_ccache

echo "== ${build}: configure and build"
mkdir -p build
# The library is instrumented for coverage too (fuzzer-no-link); only the
# fuzz targets link libFuzzer's main.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTARVIK_WERROR=ON -DTARVIK_BUILD_FUZZ=ON -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_SIM=OFF \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]}" >"$build.build.log" 2>&1 ||
    { cat "$build.build.log"; exit 1; }

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
    scratch=$(mktemp -d)
    cp fuzz/corpus/* "$scratch"/
    log="$build/$target.log"
    seeds=(fuzz/corpus/*)
    echo "== ${target}: ${seconds} s on ${#seeds[@]} seeds (log: $log)"
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
        "$scratch" >"$log" 2>&1; then
        rm -rf "$scratch"
        tail -n 60 "$log"
        echo "== ${target}: FAILED (input kept in $build/artifacts/)"
        exit 1
    fi
    rm -rf "$scratch"
    echo "== ${target}: no crash in ${seconds} s ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)"
done
# The summary: each target that ran its time without a crash counts as passed.
echo "fuzz: ${#targets[@]} passed, 0 failed, 0 skipped (${#targets[@]} targets, ${seconds} s each, no crash)"
