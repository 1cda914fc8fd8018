#!/bin/sh
# Cross-compiles a small check program with mingw-w64 and runs it under wine.
#
#   tests/windows/run_under_wine.sh <scratch-dir> <name> <source>... [-- <program args>]
#
# Absolute Unix paths among the program arguments are passed as Windows paths.
# The wine prefix lives in the scratch folder, so the checks do not depend on
# (or change) the user's own ~/.wine.
set -eu

CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=${1:?usage: run_under_wine.sh <scratch-dir> <name> <source>... [-- args]}
NAME=${2:?missing program name}
shift 2

sources=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    sources="$sources $1"
    shift
done
if [ $# -gt 0 ]; then shift; fi  # the "--"

for tool in "$CXX" wine winepath wineserver; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool not found" >&2; exit 1; }
done

mkdir -p "$WORK"
exe=$WORK/$NAME.exe
# shellcheck disable=SC2086  # a word list of source files
"$CXX" -std=c++17 -O1 -Wall -Wextra -Wpedantic -Wshadow -I"$ROOT" -static \
    -o "$exe" $sources -lopengl32 -lgdi32

export WINEPREFIX="$WORK/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"  # no Mono/Gecko prompts, no crash debugger
if [ ! -d "$WINEPREFIX" ]; then
    wineboot --init >/dev/null 2>&1 || true
fi
# Absolute Unix paths among the program arguments become Windows paths.
for arg in "$@"; do
    case "$arg" in
        /*) arg=$(winepath -w "$arg" 2>/dev/null) ;;
    esac
    set -- "$@" "$arg"
    shift
done
status=0
wine "$exe" "$@" || status=$?
# Let this prefix's wineserver and its helper processes end with the run, so
# the next check starts clean (e.g. with its own X display).
wineserver -w || true
exit "$status"
