#!/usr/bin/env bash
# Benchmarks remote boards (Board("mqtt://...")) on loopback against a direct Board: builds
# them (Release) in build/bench, runs the clients against the paced emulator through
# tarvik-mqtt and a Mosquitto of its own, and prints the figures as Markdown. Takes about a
# minute. Extra arguments go to tarvik-bench-remote (--quick).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" mosquitto libmosquitto-dev libtomlplusplus-dev nlohmann-json3-dev
mkdir -p build
cmake --preset bench >build/bench.configure.log 2>&1 || { cat build/bench.configure.log; exit 1; }
cmake --build build/bench --target tarvik-bench-remote -j "$(nproc)"
build/bench/bench/tarvik-bench-remote "$@"
