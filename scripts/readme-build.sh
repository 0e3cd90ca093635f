#!/usr/bin/env bash
# The README's native build, the two commands after "<!-- native-build -->"
# (how a Pi 1 or Zero, which the armhf packages cannot serve, gets the
# programs), run as written in a build folder of its own:
#
#   scripts/readme-build.sh [DIR]     build/release becomes DIR
#                                     (default build/readme-native)
#
# The commands must stay two and make the programs. scripts/test.sh runs it
# in its plain step; scripts/cross.sh after the cross builds.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/readme-native}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

commands=$(sed -n '/<!-- native-build -->/,/^```$/p' README.md | sed '1,2d;$d' | grep -v '^\s*$')
[ "$(wc -l <<<"$commands")" -eq 2 ] || fail "the README's native build is not two commands:
$commands"
echo "== the README's native build, as written (build/release as $tree)"
rm -rf "$tree"
mkdir -p "$(dirname "$tree")"
while read -r line; do
    echo "  \$ $line"
    bash -c "${line//build\/release/$tree}" >"$tree.build.log" 2>&1 ||
        { cat "$tree.build.log"; fail "the README's command failed: $line"; }
done <<<"$commands"
[ -x "$tree/examples/Tarvik_readDistance" ] || fail "the README's build made no programs"
echo "== the README's native build made the programs in $tree"
