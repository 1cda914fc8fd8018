#!/bin/sh
# Cross-compiles a small check program with mingw-w64 and runs it under wine.
#
#   tests/windows/run_under_wine.sh <scratch-dir> <name> <source>... [-- <program args>]
#
# Absolute Unix paths among the program arguments are passed as Windows paths.
# The wine prefix lives in the scratch folder (see wine_env.sh).
set -eu

CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WORK=${1:?usage: run_under_wine.sh <scratch-dir> <name> <source>... [-- args]}
NAME=${2:?missing program name}
shift 2
. "$HERE/wine_env.sh"

sources=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    sources="$sources $1"
    shift
done
if [ $# -gt 0 ]; then shift; fi  # the "--"

command -v "$CXX" >/dev/null 2>&1 || { echo "FAIL: $CXX not found" >&2; exit 1; }
mkdir -p "$WORK"
exe=$WORK/$NAME.exe
# shellcheck disable=SC2086  # a word list of source files
"$CXX" -std=c++17 -O1 -Wall -Wextra -Wpedantic -Wshadow -I"$ROOT" -static \
    -o "$exe" $sources -lopengl32 -lgdi32

wine_setup "$WORK"
for arg in "$@"; do
    case "$arg" in
        /*) arg=$(wine_path "$arg") ;;
    esac
    set -- "$@" "$arg"
    shift
done
status=0
wine "$exe" "$@" || status=$?
wine_finish
exit "$status"
