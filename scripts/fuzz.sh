#!/usr/bin/env bash
# Builds the frame receiver's fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build/fuzz and runs it for
# a bounded time on a scratch copy of the committed seed corpus, so that the
# corpus in the tree is never modified. Exits non-zero when the target finds
# a crash (the input is kept in build/fuzz/artifacts).
#
#   scripts/fuzz.sh [SECONDS]     default 60; also FUZZ_SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-60}}
build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"

source scripts/packages.sh
ensure_packages clang libclang-rt-14-dev cmake ninja-build

echo "== ${build}: configure and build"
mkdir -p build
# The library is instrumented for coverage too (fuzzer-no-link); only the
# fuzz target links libFuzzer's main.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTARVIK_WERROR=ON -DTARVIK_BUILD_FUZZ=ON -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_SIM=OFF \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fuzz_frame_receiver

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp fuzz/corpus/* "$scratch"/
mkdir -p "$build/artifacts"

echo "== fuzz_frame_receiver: ${seconds} s on $(ls fuzz/corpus | wc -l) seeds"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_frame_receiver" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$scratch"
echo "== fuzz_frame_receiver: no crash in ${seconds} s"
