#!/usr/bin/env bash
# The watcher's figures: press-to-event latency, missed presses at the
# detection floor and the CPU of a watching process, against the emulator
# paced at the real line's rate. Builds (Release, build/bench) and runs
# tarvik-bench-watcher; 1,000 presses take about 90 s. Extra arguments go
# to it (e.g. --presses 100 for a short run).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
cmake --preset bench >build/bench.configure.log 2>&1 ||
    { cat build/bench.configure.log; exit 1; }
cmake --build build/bench --target tarvik-bench-watcher -j "$(nproc)" >/dev/null
build/bench/bench/tarvik-bench-watcher "$@"
