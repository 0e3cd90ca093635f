#!/usr/bin/env bash
# Builds the library, the programs and the emulator, then runs the distance
# readout demo against the emulated board until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

# A directory of its own: a build made by hand (e.g. the README's cmake -S . -B build/release,
# with the default generator) must not clash with this one's Ninja build.
build=build/demo
mkdir -p build
echo "Building in $build ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >/dev/null
echo "Running Tarvik_readDistance against the emulated board (Ctrl-C to stop)."
echo "Other programs: $build/sim/tarvik-sim -- $build/examples/Tarvik_servoWrite (or Tarvik_digitalRead)"
echo "The tool: $build/tools/tarvik/tarvik; sudo cmake --install $build puts every program on the PATH"
echo
exec "$build/sim/tarvik-sim" -- "$build/examples/Tarvik_readDistance"
