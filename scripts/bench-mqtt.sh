#!/usr/bin/env bash
# Benchmarks tarvik-mqtt on loopback: builds it (Release) in build/bench, runs it against the
# paced emulator and a Mosquitto of its own, and prints the figures as Markdown. Takes about
# two minutes. Extra arguments go to tarvik-bench-mqtt (--quick, --fleet N, --boards N).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" mosquitto libmosquitto-dev libtomlplusplus-dev nlohmann-json3-dev
mkdir -p build
cmake --preset bench >build/bench.configure.log 2>&1 || { cat build/bench.configure.log; exit 1; }
cmake --build build/bench --target tarvik-bench-mqtt -j "$(nproc)"
build/bench/bench/tarvik-bench-mqtt "$@"
