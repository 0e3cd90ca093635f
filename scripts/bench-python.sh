#!/usr/bin/env bash
# The Python package's benchmark: builds the C library's benchmark client
# (Release, in build/bench-python) and the package (a wheel in a fresh
# virtual environment), then runs bench/python_bench.py, which prints the
# figures as Markdown, saved as bench/RESULTS-python.md. Extra arguments go to
# it (e.g. --rounds 3 --seconds 1 for a short run, whose figures are printed
# but not saved). Exits non-zero when a goal was not met.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/python.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}" python3-serial

mkdir -p build
cmake --preset bench -B build/bench-python >build/bench-python.configure.log 2>&1 ||
    { cat build/bench-python.configure.log; exit 1; }
cmake --build build/bench-python --target tarvik-bench-lib -j "$(nproc)" >/dev/null
install_python_package build/bench-python/venv-work >/dev/null
results=$(mktemp)
trap 'rm -f "$results"' EXIT
status=0
"$python" bench/python_bench.py --c-client build/bench-python/bench/tarvik-bench-lib "$@" \
    >"$results" || status=$?
cat "$results"
if [ $# -eq 0 ] && [ -s "$results" ]; then
    cp "$results" bench/RESULTS-python.md
    echo "Saved as bench/RESULTS-python.md" >&2
fi
exit "$status"
