#!/usr/bin/env bash
# Builds the Python package as a wheel, installs it into a fresh virtual
# environment of Debian's python3 (with its system site packages, where
# pybind11, pytest and mypy come from), and runs there the package's tests,
# mypy's stubtest of the type stubs and `mypy --strict` on the Python
# examples. Prints a one-line summary; exits non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${PYTHON_PACKAGES[@]}"

work=build/python-test
rm -rf "$work" python/build python/tarvik.egg-info
mkdir -p "$work"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
python=$PWD/$work/venv/bin/python

echo "== python: build the wheel"
"$python" -m pip wheel -v --no-build-isolation --no-deps -w "$work/wheels" ./python \
    >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; exit 1; }
# As in the C++ build: a compiler warning fails.
if grep -E -A4 "\.(c|cpp|h|hpp):[0-9]+:[0-9]+: warning:" "$work/wheel.log"; then
    echo "python: the extension does not compile cleanly (see above)" >&2
    exit 1
fi
wheel=$(ls "$work"/wheels/tarvik-*.whl)
echo "== python: install $(basename "$wheel") into a fresh virtual environment"
"$python" -m pip install --no-index --no-deps -q "$wheel"

failed=0
echo "== python: pytest"
# From the tests' directory, so that `import tarvik` finds the installed
# package and not the sources in python/.
(cd python/tests && TARVIK_EXPECT_INSTALLED=1 "$python" -m pytest -q -p no:cacheprovider \
    --junitxml="$PWD/../../$work/pytest.xml") || failed=1
echo "== python: stubtest"
stubtest=ok
(cd "$work" && "$python" -m mypy.stubtest tarvik \
    --allowlist "$OLDPWD/python/tests/stubtest-allowlist.txt") || { stubtest=failed; failed=1; }
echo "== python: mypy --strict examples/python"
mypy=ok
"$python" -m mypy --strict --cache-dir "$work/mypy-cache" examples/python || { mypy=failed; failed=1; }

counts=$("$python" - "$work/pytest.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot()
suite = suite.find("testsuite") if suite.tag == "testsuites" else suite
total, failures, errors, skipped = (int(suite.get(k, 0)) for k in ("tests", "failures", "errors", "skipped"))
print("%d passed, %d failed, %d skipped" % (total - failures - errors - skipped, failures + errors, skipped))
PY
) || counts="no results"
echo "python tests: ${counts}; stubtest: ${stubtest}; mypy --strict: ${mypy}"
exit "$failed"
