#!/usr/bin/env bash
# What one `tarvik read 22` costs from the shell against a board that answers
# at once (start-up, open, exchange, exit): builds the benchmark (Release) in
# build/bench and prints the figures. Extra arguments: the number of runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

mkdir -p build
cmake --preset bench >build/bench.configure.log 2>&1 ||
    { cat build/bench.configure.log; exit 1; }
cmake --build build/bench --target tarvik-bench-tool -j "$(nproc)" >/dev/null
build/bench/bench/tarvik-bench-tool "$@"
