#!/usr/bin/env bash
# Builds the Python package as a wheel, installs it into a fresh virtual
# environment (scripts/python.sh), and runs there the package's tests,
# mypy's stubtest of the type stubs and `mypy --strict` on the Python
# examples. Prints a one-line summary; exits non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/python.sh
ensure_packages "${PYTHON_PACKAGES[@]}"

work=build/python-test
install_python_package "$work"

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
