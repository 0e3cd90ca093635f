"""Builds the native part of the package: the board library's C++ sources and
the emulator's, compiled into one extension module with pybind11.

The sources live in the repository around this directory (see
library/sources.txt and native-sources.txt), so the package is built from a
checkout:

    /usr/bin/python3 -m venv --system-site-packages VENV
    VENV/bin/pip install --no-build-isolation ./python

Boards served through an MQTT broker (tarvik.Board("mqtt://host/robot1"))
need libmosquitto (found with pkg-config) and toml++: where they are, the
remote boards' sources are compiled in too; elsewhere the module is built
without them, and such a URL raises PortError saying what was missing.
TARVIK_REMOTE_BOARDS=0 leaves them out, =1 fails the build without them.
"""
import fnmatch
import glob
import os
import re
import subprocess
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SOURCE_LIST = os.path.join(HERE, "native-sources.txt")
LIBRARY_SOURCES = os.path.join(ROOT, "library", "sources.txt")
# The parts of the board library the module compiles: all but the C API.
LIBRARY_PARTS = ("core", "machine", "cxx_api")


def list_entries(path):
    """(part, entry) for each entry of a list of sources: one a line, "#"
    comments, a "[name]" line starting a part ("" before the first)."""
    part = ""
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            entry = line.strip()
            if not entry or entry.startswith("#"):
                continue
            if entry.startswith("[") and entry.endswith("]"):
                part = entry[1:-1]
            else:
                yield part, entry


def library_sources():
    """The board library's sources in LIBRARY_PARTS, as absolute paths, from
    library/sources.txt (the one list of them, which its CMake build reads)."""
    if not os.path.exists(LIBRARY_SOURCES):
        sys.exit("tarvik: the board library's sources were not found next to %s; "
                 "build the package from a checkout of the whole repository" % HERE)
    return [os.path.join(ROOT, "library", entry)
            for part, entry in list_entries(LIBRARY_SOURCES) if part in LIBRARY_PARTS]


def native_sources(sections):
    """The board library's sources and the paths native-sources.txt names in
    its first part and in the [sections] asked for, sorted, relative to this
    directory (setuptools takes no absolute ones)."""
    chosen, left_out = set(library_sources()), []
    for section, pattern in list_entries(SOURCE_LIST):
        if section and section not in sections:
            continue
        if pattern.startswith("!"):
            left_out.append(os.path.join(ROOT, pattern[1:]))
        else:
            chosen.update(glob.glob(os.path.join(ROOT, pattern)))
    sources = sorted(p for p in chosen if not any(fnmatch.fnmatch(p, x) for x in left_out))
    return [os.path.relpath(p, HERE) for p in sources]


def pkg_config(*args):
    """pkg-config's words for args, or None where it or the package is missing."""
    try:
        done = subprocess.run(["pkg-config", *args], capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return done.stdout.split()


def remote_boards():
    """What the remote boards' sources need (libmosquitto's and OpenSSL's
    flags, toml++'s headers), or None and why not."""
    wanted = os.environ.get("TARVIK_REMOTE_BOARDS", "")
    if wanted == "0":
        return None, "TARVIK_REMOTE_BOARDS=0"
    missing = []
    mosquitto_cflags = pkg_config("--cflags", "libmosquitto")
    mosquitto_libs = pkg_config("--libs", "libmosquitto")
    if mosquitto_cflags is None or mosquitto_libs is None:
        missing.append("libmosquitto (Debian: libmosquitto-dev)")
    # OpenSSL says what was wrong with a broker's certificate.
    ssl_cflags = pkg_config("--cflags", "openssl")
    ssl_libs = pkg_config("--libs", "openssl")
    if ssl_cflags is None or ssl_libs is None:
        missing.append("OpenSSL (Debian: libssl-dev)")
    # toml++ is used header-only, as in the CMake build: only its directory is
    # taken, not the flags of its compiled library.
    toml_dirs = (pkg_config("--variable=includedir", "tomlplusplus") or []) + ["/usr/include"]
    toml_dir = next((d for d in toml_dirs if os.path.exists(os.path.join(d, "toml++", "toml.h"))),
                    None)
    if toml_dir is None:
        missing.append("toml++ (Debian: libtomlplusplus-dev)")
    if missing:
        why = " and ".join(missing) + " not found when the module was built"
        if wanted == "1":
            sys.exit("tarvik: TARVIK_REMOTE_BOARDS=1, but " + why)
        return None, why
    return (mosquitto_cflags + ssl_cflags + ["-I" + toml_dir], mosquitto_libs + ssl_libs), ""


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

REMOTE, WITHOUT_REMOTE = remote_boards()
if REMOTE:
    print("tarvik: with remote boards (libmosquitto, toml++)")
    SECTIONS = ["remote"]
    EXTRA_INCLUDES = [os.path.join(ROOT, "remote"), os.path.join(ROOT, "broker")]
    EXTRA_COMPILE = REMOTE[0]
    EXTRA_LINK = REMOTE[1]
    MACROS = []
else:
    print("tarvik: without remote boards: " + WITHOUT_REMOTE)
    SECTIONS, EXTRA_INCLUDES, EXTRA_COMPILE, EXTRA_LINK = [], [], [], []
    # The words a remote board's URL gets from this module.
    MACROS = [("TARVIK_PYTHON_WITHOUT_REMOTE", '"%s"' % WITHOUT_REMOTE.replace('"', "'"))]

setup(
    version=".".join(VERSION),
    packages=["tarvik"],
    package_data={"tarvik": ["py.typed", "*.pyi"]},
    ext_modules=[
        Pybind11Extension(
            "tarvik._native",
            native_sources(SECTIONS),
            include_dirs=[
                os.path.join(ROOT, "library"),
                os.path.join(ROOT, "library", "src"),
                GENERATED,
                os.path.join(ROOT, "sim", "include"),
                os.path.join(HERE, "src"),
            ] + EXTRA_INCLUDES,
            define_macros=MACROS,
            cxx_std=17,
            extra_compile_args=["-Wall", "-Wextra"] + EXTRA_COMPILE,
            extra_link_args=["-pthread"] + EXTRA_LINK,
        )
    ],
    cmdclass={"build_ext": build_ext},
)
