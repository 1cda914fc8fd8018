#!/bin/sh
# Shows that tests/check_dll_tables.sh accepts a DLL linked the way the
# plug-in is, and rejects each packaging fault it exists to catch. Builds the
# fixture DLLs with the same mingw-w64 toolchain into a scratch folder.
#
#   tests/check_dll_tables_selftest.sh <scratch-dir>
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
CHECK=${DLL_TABLES_CHECK:-$HERE/check_dll_tables.sh}
SRC=$HERE/fixtures/dll_tables/fixture.cpp
DEF=$ROOT/plugin/Qivi_Echo.def
WORK=${1:?usage: check_dll_tables_selftest.sh <scratch-dir>}

command -v "$CXX" >/dev/null 2>&1 || { echo "FAIL: $CXX not found" >&2; exit 1; }
mkdir -p "$WORK"

STATIC="-static -static-libgcc -static-libstdc++"
failed=0

# case name | compile and link flags | "pass" or text the failure must contain
cases="
good|$STATIC $DEF|pass
shared_runtime|$DEF|imports libstdc++-6.dll
auto_export|-DFIXTURE_NO_DLLEXPORT $STATIC|exports FixtureHelper
extra_export|-DFIXTURE_EXTRA_EXPORT $STATIC $DEF|exports DebugHook
missing_export|-DFIXTURE_NO_LOG_CALLBACK $STATIC|does not export SetLogCallback
"

run_case() {
    name=$1 flags=$2 expect=$3
    dll=$WORK/$name.dll
    rm -f "$dll"
    # shellcheck disable=SC2086  # flags are a word list
    if ! "$CXX" -std=c++17 -O1 -shared -o "$dll" "$SRC" $flags 2>"$WORK/$name.build.log"; then
        echo "FAIL [$name]: fixture did not build:" >&2
        cat "$WORK/$name.build.log" >&2
        failed=1
        return
    fi
    if "$CHECK" "$dll" >"$WORK/$name.out" 2>&1; then status=pass; else status=fail; fi
    if [ "$expect" = pass ]; then
        if [ "$status" = pass ]; then echo "ok   [$name] accepted"; return; fi
        echo "FAIL [$name]: a correctly linked DLL was rejected:" >&2
    else
        if [ "$status" = fail ] && grep -qF "$expect" "$WORK/$name.out"; then
            echo "ok   [$name] rejected: $expect"
            return
        fi
        echo "FAIL [$name]: expected rejection with \"$expect\", got $status:" >&2
    fi
    cat "$WORK/$name.out" >&2
    failed=1
}

while IFS='|' read -r name flags expect; do
    [ -n "$name" ] || continue
    run_case "$name" "$flags" "$expect"
done <<CASES
$cases
CASES

exit "$failed"
