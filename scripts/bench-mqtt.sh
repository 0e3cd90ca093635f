#!/usr/bin/env bash
# Benchmarks tarvik-mqtt on loopback: builds it (Release) in build/bench, runs it against the
# paced emulator and a Mosquitto of its own, and prints the figures as Markdown. Takes about
# two minutes. Extra arguments go to tarvik-bench-mqtt (--quick, --fleet N, --boards N).
# With --remote first: remote boards (Board("mqtt://...")) against a direct Board instead,
# through tarvik-bench-remote (--quick); about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" mosquitto libmosquitto-dev libssl-dev libtomlplusplus-dev nlohmann-json3-dev
bench=tarvik-bench-mqtt
if [ "${1:-}" = --remote ]; then
    bench=tarvik-bench-remote
    shift
fi
mkdir -p build
cmake --preset bench >build/bench.configure.log 2>&1 || { cat build/bench.configure.log; exit 1; }
cmake --build build/bench --target "$bench" -j "$(nproc)"
"build/bench/bench/$bench" "$@"
