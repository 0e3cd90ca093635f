"""The package's version is the library's, set once in project(VERSION)."""
import os
import re
from importlib import metadata
from pathlib import Path

import pytest

import tarvik
from tarvik import _native

ROOT = Path(__file__).resolve().parents[2]


def project_version() -> str:
    found = re.search(r"\bproject\([^)]*\bVERSION\s+(\d+\.\d+\.\d+)",
                      (ROOT / "CMakeLists.txt").read_text(encoding="utf-8"))
    assert found, "no project(... VERSION x.y.z) in CMakeLists.txt"
    return found.group(1)


def test_the_module_reports_the_project_version():
    assert tarvik.__version__ == _native.__version__ == project_version()


def test_no_copy_of_the_version_is_written_in_the_package():
    assert "version =" not in (ROOT / "python" / "pyproject.toml").read_text(encoding="utf-8")
    assert project_version() not in (ROOT / "python" / "tarvik" / "__init__.py").read_text(
        encoding="utf-8")


@pytest.mark.skipif(not os.environ.get("TARVIK_EXPECT_INSTALLED"), reason="only for the installed wheel")
def test_the_installed_distribution_has_the_project_version():
    assert metadata.version("tarvik") == project_version()
