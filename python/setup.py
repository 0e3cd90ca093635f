"""Builds the native part of the package: the board library's C++ sources and
the emulator's, compiled into one extension module with pybind11.

The sources live in the repository around this directory (see
native-sources.txt), so the package is built from a checkout:

    /usr/bin/python3 -m venv --system-site-packages VENV
    VENV/bin/pip install --no-build-isolation ./python
"""
import fnmatch
import glob
import os
import re
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SOURCE_LIST = os.path.join(HERE, "native-sources.txt")


def native_sources():
    """The paths native-sources.txt names, sorted, relative to this directory
    (setuptools takes no absolute ones)."""
    chosen, left_out = set(), []
    with open(SOURCE_LIST, encoding="utf-8") as lines:
        for line in lines:
            pattern = line.strip()
            if not pattern or pattern.startswith("#"):
                continue
            if pattern.startswith("!"):
                left_out.append(os.path.join(ROOT, pattern[1:]))
            else:
                chosen.update(glob.glob(os.path.join(ROOT, pattern)))
    sources = sorted(p for p in chosen if not any(fnmatch.fnmatch(p, x) for x in left_out))
    if not any(p.startswith(os.path.join(ROOT, "library")) for p in sources):
        sys.exit("tarvik: the board library's sources were not found next to %s; "
                 "build the package from a checkout of the whole repository" % HERE)
    return [os.path.relpath(p, HERE) for p in sources]


def project_version():
    """The version set in project(... VERSION x.y.z ...) of the top-level
    CMakeLists.txt, the one place it is written."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        found = re.search(r"\bproject\([^)]*\bVERSION\s+(\d+)\.(\d+)\.(\d+)", cmake.read())
    if not found:
        sys.exit("tarvik: no project(... VERSION x.y.z) in %s" % os.path.join(ROOT, "CMakeLists.txt"))
    return found.groups()


def generate_version_header(directory, version):
    """tarvik/version.h from its template, as CMake's configure_file writes it."""
    names = ("MAJOR", "MINOR", "PATCH")
    with open(os.path.join(ROOT, "library", "version.h.in"), encoding="utf-8") as template:
        text = template.read().replace("@PROJECT_VERSION@", ".".join(version))
    for name, part in zip(names, version):
        text = text.replace("@PROJECT_VERSION_%s@" % name, part)
    os.makedirs(os.path.join(directory, "tarvik"), exist_ok=True)
    with open(os.path.join(directory, "tarvik", "version.h"), "w", encoding="utf-8") as header:
        header.write(text)


VERSION = project_version()
GENERATED = os.path.join(HERE, "build", "generated")
generate_version_header(GENERATED, VERSION)

# Compiles the sources side by side, on every core (TARVIK_BUILD_JOBS=N for N).
ParallelCompile("TARVIK_BUILD_JOBS").install()

setup(
    version=".".join(VERSION),
    packages=["tarvik"],
    package_data={"tarvik": ["py.typed", "*.pyi"]},
    ext_modules=[
        Pybind11Extension(
            "tarvik._native",
            native_sources(),
            include_dirs=[
                os.path.join(ROOT, "library"),
                os.path.join(ROOT, "library", "src"),
                GENERATED,
                os.path.join(ROOT, "sim", "include"),
                os.path.join(HERE, "src"),
            ],
            cxx_std=17,
            extra_compile_args=["-Wall", "-Wextra"],
            extra_link_args=["-pthread"],
        )
    ],
    cmdclass={"build_ext": build_ext},
)
