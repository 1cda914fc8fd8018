#!/bin/sh
# Runs the Windows plug-in inside a Windows process: the Windows build of
# qivi-host loads Qivi_Echo.dll under wine, reads its description and
# parameters, renders the test scene in a WGL 4.1 core context with the GL
# state checks on, and tears it down. Its answers and frames must equal the
# Linux host's with the Linux plug-in (both render on Mesa llvmpipe).
#
#   tests/windows/host_renders_like_linux.sh <scratch-dir> <qivi-host.exe> <Qivi_Echo.dll>
#       <linux qivi-host> <linux plug-in>
#
# Needs an X display for wine's GL (run it under xvfb-run). A stand-in DLL
# linked without -static must fail to load with error 126 in the same prefix:
# otherwise a plug-in that needs the mingw runtime DLLs could pass here and
# still fail on a user's machine.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
. "$HERE/wine_env.sh"

WORK=${1:?usage: host_renders_like_linux.sh <scratch-dir> <qivi-host.exe> <dll> <linux host> <linux plug-in>}
WIN_HOST=${2:?missing qivi-host.exe}
WIN_PLUGIN=${3:?missing Qivi_Echo.dll}
LINUX_HOST=${4:?missing the Linux qivi-host}
LINUX_PLUGIN=${5:?missing the Linux plug-in}

# Small output, larger input allocation, a few parameters off their defaults
# and a re-instantiation at a new size (a second instance in the same context).
RENDER_ARGS="--size 160x120 --hw 256x256 --frames 8 --set Decay=0.8 --set Zoom=0.5 --set Drift_X=0.4"
RENDER_ARGS="$RENDER_ARGS --reinstantiate 5:200x150"
# Debris pieces over the echo: the GPU simulation and composite must agree too.
RENDER_ARGS="$RENDER_ARGS --set Material=Sparks --set Debris=1 --set Scope=Person"
TOLERANCE=2
# The plug-in's clock follows the host's FF_SET_TIME instead of the wall clock.
export FX_DEMO_CLOCK=1

for f in "$WIN_HOST" "$WIN_PLUGIN"; do
    [ -f "$f" ] || { echo "FAIL: $f does not exist; build it first with scripts/build-windows.sh" >&2; exit 1; }
done
for f in "$LINUX_HOST" "$LINUX_PLUGIN"; do
    [ -f "$f" ] || { echo "FAIL: $f does not exist; build it first with scripts/build.sh" >&2; exit 1; }
done
command -v "$CXX" >/dev/null 2>&1 || { echo "FAIL: $CXX not found" >&2; exit 1; }

OUT=$WORK/host_renders_like_linux
rm -rf "$OUT"
mkdir -p "$OUT/windows"
wine_setup "$WORK"
trap wine_finish EXIT

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
show() { cat "$1"; cat "$2" >&2; }

# Runs the Windows host; its output lands in $OUT/<label>.out and .err.
run_windows() {
    label=$1
    shift
    status=0
    wine "$WIN_HOST" "$@" >"$OUT/$label.out" 2>"$OUT/$label.err" || status=$?
    # The Windows C run-time writes CRLF line ends.
    tr -d '\r' <"$OUT/$label.out" >"$OUT/$label.txt"
    show "$OUT/$label.txt" "$OUT/$label.err"
    return "$status"
}

# --- description and parameters -------------------------------------------------
echo "== wine qivi-host.exe info Qivi_Echo.dll"
if run_windows windows_info info "$(wine_path "$WIN_PLUGIN")"; then
    for want in "id:          ZQ49" "name:        Qivi Echo" "parameters:  22"; do
        grep -qxF "$want" "$OUT/windows_info.txt" || fail "info does not show \"$want\""
    done
    "$LINUX_HOST" info "$LINUX_PLUGIN" >"$OUT/linux_info.txt" || fail "the Linux info failed"
    diff -u "$OUT/linux_info.txt" "$OUT/windows_info.txt" ||
        fail "the Windows plug-in describes itself differently from the Linux one"
else
    fail "wine qivi-host.exe info failed (exit $status)"
fi

# --- frames --------------------------------------------------------------------
rendered=yes
echo "== wine qivi-host.exe render Qivi_Echo.dll $RENDER_ARGS"
# shellcheck disable=SC2086  # RENDER_ARGS is a word list
if ! run_windows windows_render render "$(wine_path "$WIN_PLUGIN")" $RENDER_ARGS --out "$(wine_path "$OUT/windows")"; then
    fail "wine qivi-host.exe render failed (exit $status; 1 = GL-state violations or failed calls, 2 = setup)"
    rendered=no
fi
echo "== qivi-host render $(basename "$LINUX_PLUGIN")"
# shellcheck disable=SC2086
if ! "$LINUX_HOST" render "$LINUX_PLUGIN" $RENDER_ARGS --out "$OUT/linux"; then
    fail "the Linux render failed"
    rendered=no
fi
if [ "$rendered" = yes ]; then
    echo "== qivi-host compare linux windows --tolerance $TOLERANCE"
    "$LINUX_HOST" compare "$OUT/linux" "$OUT/windows" --tolerance "$TOLERANCE" ||
        fail "the Windows frames differ from the Linux frames"
fi

# --- the prefix has no mingw runtime to fall back on ----------------------------
runtime_dll=$OUT/needs_runtime.dll
"$CXX" -std=c++17 -O1 -shared -o "$runtime_dll" "$ROOT/tests/fixtures/dll_tables/fixture.cpp" \
    "$ROOT/plugin/Qivi_Echo.def"
echo "== wine qivi-host.exe info needs_runtime.dll (linked without -static)"
if run_windows runtime_info info "$(wine_path "$runtime_dll")"; then
    fail "a DLL that needs libstdc++-6.dll loaded; this prefix cannot catch a missing -static"
elif ! grep -q "error 126" "$OUT/runtime_info.err"; then
    fail "a DLL that needs libstdc++-6.dll failed without error 126"
fi

if [ "$failed" -ne 0 ]; then
    echo "FAILED (files in $OUT)" >&2
    exit 1
fi
echo "PASSED"
