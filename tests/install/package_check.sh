#!/usr/bin/env bash
# Builds the Debian packages of the build tree (cpack -G DEB) into a fresh
# directory and checks what each holds and declares, and that lintian finds
# no error or warning in any of them. Settings come from CTest's environment
# (see CMakeLists.txt next to this file). Exit status 77: skipped.
set -euo pipefail

readonly skipped=77
work=${TARVIK_WORK_DIR:?}
root=./usr

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source-path=SCRIPTDIR source=service_unit.sh
source "$(dirname "$0")/service_unit.sh"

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

# A cross build names the architecture it built for; a native one is this machine's.
architecture=${TARVIK_DEB_ARCHITECTURE:-}
if [ -z "$architecture" ] && command -v dpkg >/dev/null 2>&1; then
    architecture=$(dpkg --print-architecture)
fi

packages=(libtarvik-dev)
[ "$TARVIK_WITH_TOOLS" = 1 ] && packages+=(tarvik-tools)
[ "$TARVIK_WITH_PYTHON" = 1 ] && packages+=(python3-tarvik)
[ "$TARVIK_WITH_MQTT" = 1 ] && packages+=(tarvik-mqtt)
built=$(cd "$work" && printf '%s\n' *.deb | sort)
wanted=$(for package in "${packages[@]}"; do echo "${package}_${TARVIK_VERSION}_${architecture:-*}.deb"; done | sort)
if [ -n "$architecture" ] && [ "$built" != "$wanted" ]; then
    fail "expected the packages
$wanted
found
$built"
fi

in_dir() { [[ $2 == /* ]] && echo ".$2" || echo "$root/$2"; }
libdir=$(in_dir "$root" "$TARVIK_LIBDIR")
includedir=$(in_dir "$root" "$TARVIK_INCLUDEDIR")
bindir=$(in_dir "$root" "$TARVIK_BINDIR")
datadir=$(in_dir "$root" "$TARVIK_DATAROOTDIR")
mandir=$(in_dir "$root" "$TARVIK_MANDIR")
pythondir=$(in_dir "$root" "${TARVIK_PYTHON_DIR:-lib/python3/dist-packages}")/tarvik
completion=$datadir/bash-completion/completions/tarvik

programs=(tarvik Tarvik_servoWrite Tarvik_digitalRead Tarvik_readDistance Tarvik_reset)
[ "$TARVIK_WITH_SIM" = 1 ] && programs+=(tarvik-sim)
[ "${TARVIK_WITH_WEB:-0}" = 1 ] && programs+=(tarvik-web)
[ "$TARVIK_WITH_MAN" = 1 ] || echo "note: built without scdoc, so the man pages are not checked"

# The files PACKAGE must hold, one a line.
expected_files() {
    echo "$datadir/doc/$1/copyright"
    echo "$datadir/doc/$1/changelog.gz"
    case $1 in
    libtarvik-dev)
        printf '%s\n' "$libdir/libTarvikLib.a" "$includedir/TarvikLib.h" "$includedir/tarvik/board.hpp" \
            "$includedir/tarvik/operations.hpp" "$includedir/tarvik/watcher.hpp" \
            "$includedir/tarvik/version.h" "$libdir/cmake/TarvikLib/TarvikLibConfig.cmake" \
            "$libdir/cmake/TarvikLib/TarvikLibConfigVersion.cmake" \
            "$libdir/cmake/TarvikLib/TarvikLibTargets.cmake" "$libdir/pkgconfig/tarviklib.pc"
        ;;
    tarvik-tools)
        local program
        for program in "${programs[@]}"; do
            echo "$bindir/$program"
            [ "$TARVIK_WITH_MAN" = 1 ] && echo "$mandir/man1/$program.1.gz"
        done
        echo "$datadir/doc/tarvik-tools/README.md"
        echo "$completion"
        if [ "${TARVIK_WITH_WEB:-0}" = 1 ]; then
            echo "$completion-web"
            echo "$root/lib/systemd/system/tarvik-web.service"
        fi
        ;;
    python3-tarvik)
        printf '%s\n' "$pythondir/__init__.py" "$pythondir/sim.py" "$pythondir/py.typed" "$pythondir/_native.pyi"
        ;;
    tarvik-mqtt)
        echo "$bindir/tarvik-mqtt"
        echo "$root/lib/systemd/system/tarvik-mqtt.service"
        echo "$datadir/doc/tarvik-mqtt/mqtt.toml.example"
        if [ "$TARVIK_WITH_MAN" = 1 ]; then
            echo "$mandir/man1/tarvik-mqtt.1.gz"
            echo "$mandir/man5/tarvik-mqtt.toml.5.gz"
        fi
        ;;
    esac
}

# What `file` says of a program or library built for each architecture.
declare -A machine=([amd64]="x86-64" [arm64]="ARM aarch64" [armhf]="ARM, EABI5" [i386]="Intel 80386")

# programs_are_for ARCHITECTURE DEB: every program and library in DEB is
# machine code for ARCHITECTURE.
programs_are_for() {
    local wanted=${machine[$1]:-} unpacked file description
    if [ -z "$wanted" ] || ! command -v file >/dev/null 2>&1; then
        echo "note: the programs' architecture is not checked (${wanted:+no file command}${wanted:-$1 unknown})"
        return 0
    fi
    unpacked=$work/programs
    rm -rf "$unpacked"
    dpkg-deb -x "$2" "$unpacked"
    while IFS= read -r -d '' file; do
        description=$(file -b "$file")
        [[ $description == *"$wanted"* ]] || fail "$(basename "$2"): ${file#"$unpacked"} is not for $1: $description"
    done < <(find "$unpacked" -type f \( -perm -u+x -o -name '*.so' \) -print0)
    rm -rf "$unpacked"
}

deb_of() {
    local debs=("$work/${1}_${TARVIK_VERSION}_"*.deb)
    echo "${debs[0]}"
}

declare -A summaries=()
for package in "${packages[@]}"; do
    deb=$(deb_of "$package")
    field() { dpkg-deb -f "$deb" "$1"; }
    listing=$(dpkg-deb -c "$deb")
    echo "== $(basename "$deb")"
    # dpkg-deb -c prints "mode owner size date time path".
    paths=$(awk '{print $6}' <<<"$listing")
    while read -r file; do
        grep -qxF "$file" <<<"$paths" || fail "$package does not hold $file"
    done < <(expected_files "$package")
    owners=$(awk '{print $2}' <<<"$listing" | sort -u)
    [ "$owners" = root/root ] || fail "files in $package belong to $owners, not root/root"
    # Everyone may read everything (the completion is loaded by every user's shell).
    unreadable=$(awk '$1 !~ /^[-d]r..r..r/ {print $6}' <<<"$listing")
    [ -z "$unreadable" ] || fail "$package holds files not everyone may read: $unreadable"

    [ "$(field Package)" = "$package" ] || fail "package name '$(field Package)', not $package"
    [ "$(field Version)" = "$TARVIK_VERSION" ] || fail "$package: version '$(field Version)', not $TARVIK_VERSION"
    if [ -n "$architecture" ]; then
        [ "$(field Architecture)" = "$architecture" ] ||
            fail "$package: architecture '$(field Architecture)', not $architecture"
    fi
    [ -n "$(field Maintainer)" ] || fail "$package: no maintainer"
    [ -n "$(field Description)" ] || fail "$package: no description"
    # The summary line says what this package holds: no two are alike.
    # (Not through head: a head that ends first fails the pipe with SIGPIPE.)
    summary=$(field Description)
    summary=${summary%%$'\n'*}
    [ -z "${summaries[$summary]:-}" ] ||
        fail "$package has the summary of ${summaries[$summary]}: '$summary'"
    summaries[$summary]=$package
    depends=$(field Depends)
    case $package in
    tarvik-tools | python3-tarvik | tarvik-mqtt)
        grep -q '\blibc6\b' <<<"$depends" || fail "$package: Depends does not name libc6: '$depends'"
        ;;
    esac
    # A cross build's package must not lean on the build machine's packages.
    grep -q "${architecture:+:$architecture\\b\\|}-cross\b" <<<"$depends" &&
        fail "$package: Depends names a cross or foreign package: $depends"
    echo "Depends: $depends"
    echo "Recommends: $(field Recommends)"
    programs_are_for "$architecture" "$deb"
done

extract() { dpkg-deb --fsys-tarfile "$(deb_of "$1")" | tar -xO "$2"; }

# The pkg-config file names the prefix the package installs to.
pc=$(extract libtarvik-dev "$libdir/pkgconfig/tarviklib.pc")
grep -qx "prefix=/usr" <<<"$pc" || fail "tarviklib.pc in the package does not say prefix=/usr:
$pc"

if [ "$TARVIK_WITH_MQTT" = 1 ]; then
    extract tarvik-mqtt "$root/lib/systemd/system/tarvik-mqtt.service" >"$work/tarvik-mqtt.service"
    check_service_unit "$work/tarvik-mqtt.service" "${bindir#.}/tarvik-mqtt"
fi

if [ "${TARVIK_WITH_WEB:-0}" = 1 ]; then
    extract tarvik-tools "$root/lib/systemd/system/tarvik-web.service" >"$work/tarvik-web.service"
    check_service_unit "$work/tarvik-web.service" "${bindir#.}/tarvik-web"
fi

if [ "$TARVIK_WITH_TOOLS" = 1 ]; then
    recommends=$(dpkg-deb -f "$(deb_of tarvik-tools)" Recommends)
    grep -q '\bbash-completion\b' <<<"$recommends" || fail "tarvik-tools does not recommend bash-completion"
    if [ "$TARVIK_SIM_UMOCKDEV" = 1 ]; then
        grep -q '\blibumockdev0\b' <<<"$(dpkg-deb -f "$(deb_of tarvik-tools)" Depends)" ||
            fail "tarvik-tools: Depends does not name libumockdev0"
        grep -q '\bumockdev\b' <<<"$recommends" || fail "tarvik-tools does not recommend umockdev"
    fi
    # The man pages are gzipped troff with a NAME section.
    if [ "$TARVIK_WITH_MAN" = 1 ]; then
        for program in "${programs[@]}"; do
            page=$(extract tarvik-tools "$mandir/man1/$program.1.gz" | gzip -dc) ||
                fail "$program.1.gz is not gzip"
            grep -q '^\.SH "\?NAME' <<<"$page" || fail "$program.1.gz has no NAME section"
        done
    fi
    # The completion is bash that completes tarvik, and bash-completion loads
    # it from where the package puts it, as it does for any user.
    script=$(extract tarvik-tools "$completion")
    bash -n <<<"$script" || fail "the bash completion is not valid bash"
    grep -q 'complete -F _tarvik tarvik' <<<"$script" || fail "the completion does not complete tarvik"
    if [ -f /usr/share/bash-completion/bash_completion ]; then
        unpacked=$work/unpacked
        mkdir -p "$unpacked"
        dpkg-deb -x "$(deb_of tarvik-tools)" "$unpacked"
        loaded=$(env -i HOME="$work" XDG_DATA_DIRS="$unpacked/usr/share" bash --norc -c \
            'source /usr/share/bash-completion/bash_completion; __load_completion tarvik; complete -p tarvik' 2>&1) ||
            fail "bash-completion does not load the package's completion: $loaded"
        echo "bash-completion loads it: $loaded"
    else
        echo "note: bash-completion is not installed, so loading the completion is not tried"
    fi
fi

if [ "$TARVIK_WITH_PYTHON" = 1 ]; then
    listing=$(dpkg-deb -c "$(deb_of python3-tarvik)")
    grep -q "$pythondir/_native\..*\.so\$" <<<"$listing" || fail "python3-tarvik holds no native module"
    grep -q '\bpython3 (>=' <<<"$(dpkg-deb -f "$(deb_of python3-tarvik)" Depends)" ||
        fail "python3-tarvik does not depend on the Python it was built for"
fi

# Debian's own checker: no error and no warning in any package.
if [ -n "${TARVIK_LINTIAN:-}" ]; then
    for package in "${packages[@]}"; do
        report=$("$TARVIK_LINTIAN" --tag-display-limit 0 "$(deb_of "$package")" 2>&1 |
            grep -v '^running with root privileges' || true)
        if grep -q '^[EW]: ' <<<"$report"; then
            fail "lintian on $package:
$report"
        fi
        echo "lintian: $package clean${report:+ (${report//$'\n'/; })}"
    done
else
    echo "note: lintian is not installed, so the packages were not checked with it"
fi
echo "package checks passed"
