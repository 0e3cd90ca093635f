#!/usr/bin/env bash
# tarvik-web's figures: press in the emulator to the lamp in the page (p50,
# p99), slider move to the servo write on the wire (p99), the server's CPU
# with ten pages open and its resident memory over a long run, in Debian's
# Chromium against tarvik-sim paced at the real line rate. Builds (Release,
# build/bench) tarvik-web and tarvik-sim; puppeteer-core comes from npm, at
# the version the page's test pins. The defaults take about 15 minutes;
# extra arguments go to the benchmark (e.g. --memory-minutes 60 for an hour).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
cmake --preset bench >build/bench.configure.log 2>&1 ||
    { cat build/bench.configure.log; exit 1; }
cmake --build build/bench --target tarvik-web tarvik-sim -j "$(nproc)" >/dev/null
work=build/bench/bench-web
mkdir -p "$work"
cp tests/web/browser/package.json tests/web/browser/package-lock.json bench/web/web_bench.mjs "$work"/
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
TARVIK_WEB=$PWD/build/bench/web/tarvik-web TARVIK_SIM=$PWD/build/bench/sim/tarvik-sim \
    CHROMIUM=$(command -v chromium) node "$work/web_bench.mjs" "$@"
