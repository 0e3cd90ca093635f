# shellcheck shell=bash
# Builds the Python package as a wheel and installs it into a fresh virtual
# environment of Debian's python3 (with its system site packages, where
# pybind11, pytest and mypy come from). Sourced by test-python.sh and
# bench-python.sh, after packages.sh.
#
#     install_python_package DIR    sets $python to DIR/venv/bin/python
install_python_package() {
    local work=$1
    rm -rf "$work" python/build python/tarvik.egg-info
    mkdir -p "$work"
    /usr/bin/python3 -m venv --system-site-packages "$work/venv"
    python=$PWD/$work/venv/bin/python

    echo "== python: build the wheel"
    "$python" -m pip wheel -v --no-build-isolation --no-deps -w "$work/wheels" ./python \
        >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; return 1; }
    # As in the C++ build: a compiler warning fails.
    if grep -E -A4 "\.(c|cpp|h|hpp):[0-9]+:[0-9]+: warning:" "$work/wheel.log"; then
        echo "python: the extension does not compile cleanly (see above)" >&2
        return 1
    fi
    local wheel
    wheel=$(ls "$work"/wheels/tarvik-*.whl)
    echo "== python: install $(basename "$wheel") into a fresh virtual environment"
    "$python" -m pip install --no-index --no-deps -q "$wheel"
}
