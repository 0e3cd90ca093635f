#!/usr/bin/env bash
# Runs the benchmark: installs what it needs from Debian's packages, builds
# it (Release) in build/bench, runs every figure against the board emulator
# and prints them as Markdown, which it also saves as bench/RESULTS-library.md.
# Takes about two and a half minutes. Extra arguments go to tarvik-bench
# (e.g. --quick for a short run, or --figures 3,3b --rounds 5 for some figures
# only; then the figures are printed but not saved).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

# Clients to compare with, and the tools that count system calls and
# instructions. The benchmark runs without any of them: their rows then
# say what is missing.
BENCH_PACKAGES=(libserialport-dev python3-serial strace valgrind)
ensure_packages "${BUILD_PACKAGES[@]}"
ensure_packages "${BENCH_PACKAGES[@]}" ||
    echo "Going on without some of ${BENCH_PACKAGES[*]}: their rows will say so" >&2
# perf counts system calls at full speed; strace stands in where it is missing.
ensure_packages linux-perf || echo "Going on without perf: strace counts system calls" >&2

# pyserial comes with Debian's Python, which may not be the first python3 on PATH.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

mkdir -p build
cmake --preset bench >build/bench.configure.log 2>&1 ||
    { cat build/bench.configure.log; exit 1; }
grep -E "^-- bench:" build/bench.configure.log || true
cmake --build build/bench --target tarvik-bench -j "$(nproc)"

results=$(mktemp)
trap 'rm -f "$results"' EXIT
build/bench/bench/tarvik-bench --python "$python" --command "bash scripts/bench.sh" "$@" >"$results"
cat "$results"
if [ $# -eq 0 ]; then
    cp "$results" bench/RESULTS-library.md
    echo "Saved as bench/RESULTS-library.md" >&2
fi
