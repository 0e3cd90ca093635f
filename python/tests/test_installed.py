"""The package as installed. scripts/test-python.sh installs the built wheel
into a fresh virtual environment and sets TARVIK_EXPECT_INSTALLED=1."""
import os
import sys
from pathlib import Path

import pytest

import tarvik
from tarvik import _native

installed_only = pytest.mark.skipif(not os.environ.get("TARVIK_EXPECT_INSTALLED"),
                                    reason="only for the installed wheel")


@installed_only
def test_the_package_comes_from_the_environment():
    package = Path(tarvik.__file__).resolve().parent
    assert Path(sys.prefix).resolve() in package.parents
    assert Path(_native.__file__).parent == package


@installed_only
def test_type_information_is_installed():
    package = Path(tarvik.__file__).parent
    assert (package / "py.typed").is_file()
    assert (package / "_native.pyi").is_file()


def test_every_public_method_has_a_docstring():
    import tarvik.sim

    for cls in (tarvik.Board, tarvik.sim.Emulator):
        for name in dir(cls):
            if name.startswith("_") and name not in ("__init__", "__enter__", "__exit__"):
                continue
            assert getattr(cls, name).__doc__, f"{cls.__name__}.{name}"
