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

# The bridge serves the remote boards' tests its emulated board; it is no part
# of the wheel, so it is built here with CMake (kept between runs, so that
# only what changed is rebuilt). In CI it must build; elsewhere those tests
# skip, saying why, when it does not.
bridge_build=build/python-bridge
if [ -n "${TARVIK_MQTT_PROGRAM:-}" ] && [ -x "$TARVIK_MQTT_PROGRAM" ]; then
    # Built already (scripts/test.sh passes its own build's).
    echo "== python: the remote boards' tests use $TARVIK_MQTT_PROGRAM"
elif echo "== python: build tarvik-mqtt for the remote boards' tests" &&
    cmake -S . -B "$bridge_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_WERROR=ON \
    -DTARVIK_BUILD_EXAMPLES=OFF -DTARVIK_BUILD_SIM=OFF -DTARVIK_INSTALL=OFF \
    >"$work/bridge.log" 2>&1 &&
    cmake --build "$bridge_build" --target tarvik-mqtt -j "${TARVIK_BUILD_JOBS:-8}" \
        >>"$work/bridge.log" 2>&1; then
    export TARVIK_MQTT_PROGRAM=$PWD/$bridge_build/mqtt/tarvik-mqtt
else
    tail -n 20 "$work/bridge.log"
    echo "python: tarvik-mqtt did not build (log: $work/bridge.log)"
    [ "${CI:-}" = true ] && exit 1
fi

failed=0
echo "== python: pytest"
# From the tests' directory, so that `import tarvik` finds the installed
# package and not the sources in python/. The whole suite has a time limit
# (PYTHON_TEST_LIMIT seconds), so that a test that hangs ends the run.
limit=${PYTHON_TEST_LIMIT:-600}
(cd python/tests && TARVIK_EXPECT_INSTALLED=1 timeout --kill-after=10 "$limit" \
    "$python" -m pytest -q -p no:cacheprovider --junitxml="$PWD/../../$work/pytest.xml") || {
    status=$?
    failed=1
    [ "$status" -eq 124 ] && echo "python: pytest did not end within $limit s (PYTHON_TEST_LIMIT)"
}
echo "== python: stubtest"
stubtest=ok
(cd "$work" && "$python" -m mypy.stubtest tarvik \
    --allowlist "$OLDPWD/python/tests/stubtest-allowlist.txt") || { stubtest=failed; failed=1; }
echo "== python: mypy --strict examples/python"
mypy=ok
"$python" -m mypy --strict --cache-dir "$work/mypy-cache" examples/python || { mypy=failed; failed=1; }

# The pytest cases, each skip and failure; stubtest and mypy count as one
# check each. The last line is the step's summary.
checks=(--check "stubtest=$stubtest" --check "mypy=$mypy")
/usr/bin/python3 scripts/summary.py junit python "$work/pytest.xml" "${checks[@]}" >"$work/summary" || failed=1
tail -n +2 "$work/summary"
echo "$(head -n 1 "$work/summary") (pytest cases; stubtest: ${stubtest}; mypy --strict: ${mypy})"
exit "$failed"
