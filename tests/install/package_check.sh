#!/usr/bin/env bash
# Builds the Debian package of the build tree (cpack -G DEB) into a fresh
# directory and checks what it holds and declares. Settings come from CTest's
# environment (see CMakeLists.txt next to this file). Exit status 77: skipped.
set -euo pipefail

readonly skipped=77
work=${TARVIK_WORK_DIR:?}
root=./usr

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v dpkg-deb >/dev/null 2>&1 || {
    echo "SKIP: dpkg-deb is not installed (Debian: apt-get install dpkg)"
    exit "$skipped"
}

rm -rf "$work"
mkdir -p "$work"
config_args=()
[ -n "${TARVIK_CONFIG:-}" ] && config_args=(-C "$TARVIK_CONFIG")
"$TARVIK_CPACK" -G DEB --config "$TARVIK_BUILD_DIR/CPackConfig.cmake" -B "$work" "${config_args[@]}" \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "expected one .deb in $work, found: ${debs[*]}"
fi
deb=${debs[0]}
echo "built $deb"

in_dir() { [[ $2 == /* ]] && echo ".$2" || echo "$root/$2"; }
libdir=$(in_dir "$root" "$TARVIK_LIBDIR")
includedir=$(in_dir "$root" "$TARVIK_INCLUDEDIR")
bindir=$(in_dir "$root" "$TARVIK_BINDIR")
datadir=$(in_dir "$root" "$TARVIK_DATAROOTDIR")
mandir=$(in_dir "$root" "$TARVIK_MANDIR")

listing=$(dpkg-deb -c "$deb")
echo "$listing"
expected=("$libdir/libTarvikLib.a" "$includedir/TarvikLib.h" "$includedir/tarvik/board.hpp"
    "$includedir/tarvik/operations.hpp"
    "$libdir/cmake/TarvikLib/TarvikLibConfig.cmake"
    "$libdir/cmake/TarvikLib/TarvikLibConfigVersion.cmake"
    "$libdir/cmake/TarvikLib/TarvikLibTargets.cmake"
    "$libdir/pkgconfig/tarviklib.pc")
programs=(tarvik Tarvik_servoWrite Tarvik_digitalRead Tarvik_readDistance Tarvik_reset)
[ "$TARVIK_WITH_SIM" = 1 ] && programs+=(tarvik-sim)
for program in "${programs[@]}"; do
    expected+=("$bindir/$program")
    if [ "$TARVIK_WITH_MAN" = 1 ]; then expected+=("$mandir/man1/$program.1.gz"); fi
done
expected+=("$datadir/doc/tarvik/README.md" "$datadir/doc/tarvik/copyright"
    "$datadir/bash-completion/completions/tarvik")
[ "$TARVIK_WITH_MAN" = 1 ] || echo "note: built without scdoc, so the man pages are not checked"
# dpkg-deb -c prints "mode owner size date time path".
paths=$(awk '{print $6}' <<<"$listing")
for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$paths" || fail "the package does not hold $file"
done
owners=$(awk '{print $2}' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "files in the package belong to $owners, not root/root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarvik ] || fail "package name '$(field Package)', not tarvik"
[ "$(field Version)" = "$TARVIK_VERSION" ] || fail "package version '$(field Version)', not $TARVIK_VERSION"
# A cross build names the architecture it built for; a native one is this machine's.
architecture=${TARVIK_DEB_ARCHITECTURE:-}
if [ -z "$architecture" ] && command -v dpkg >/dev/null 2>&1; then
    architecture=$(dpkg --print-architecture)
fi
if [ -n "$architecture" ]; then
    [ "$(field Architecture)" = "$architecture" ] ||
        fail "package architecture '$(field Architecture)', not $architecture"
fi
[ -n "$(field Maintainer)" ] || fail "no maintainer"
[ -n "$(field Description)" ] || fail "no description"
depends=$(field Depends)
grep -q '\blibc6\b' <<<"$depends" || fail "Depends does not name libc6: '$depends'"
if [ "$TARVIK_SIM_UMOCKDEV" = 1 ]; then
    grep -q '\blibumockdev0\b' <<<"$depends" || fail "Depends does not name libumockdev0: '$depends'"
    grep -q '\bumockdev\b' <<<"$(field Recommends)" || fail "Recommends does not name umockdev"
fi
echo "Depends: $depends"
echo "Recommends: $(field Recommends)"

# The man pages are gzipped troff with a NAME section; the completion is bash that completes tarvik.
extract() { dpkg-deb --fsys-tarfile "$deb" | tar -xO "$1"; }
if [ "$TARVIK_WITH_MAN" = 1 ]; then
    for program in "${programs[@]}"; do
        page=$(extract "$mandir/man1/$program.1.gz" | gzip -dc) || fail "$program.1.gz is not gzip"
        grep -q '^\.SH "\?NAME' <<<"$page" || fail "$program.1.gz has no NAME section"
    done
fi
completion=$(extract "$datadir/bash-completion/completions/tarvik")
bash -n <<<"$completion" || fail "the bash completion is not valid bash"
grep -q 'complete -F _tarvik tarvik' <<<"$completion" || fail "the completion does not complete tarvik"

# The pkg-config file names the prefix the package installs to.
pc=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$libdir/pkgconfig/tarviklib.pc")
grep -qx "prefix=/usr" <<<"$pc" || fail "tarviklib.pc in the package does not say prefix=/usr:
$pc"
echo "package checks passed"
