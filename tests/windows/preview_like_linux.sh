#!/bin/sh
# Runs `qivi-host.exe preview` under wine on a virtual X display: the same
# scripted session as the Linux preview (parameters set, the A/B wipe, the
# panel hidden so the picture fits the window, the fullscreen output window)
# must report the same screenshots and draw them like the Linux preview with
# the Linux plug-in (both render on Mesa llvmpipe), within a tolerance.
#
#   tests/windows/preview_like_linux.sh <scratch-dir> <qivi-host.exe> <Qivi_Echo.dll>
#       <linux qivi-host> <linux plug-in>
#
# Needs an X display (run it under xvfb-run with a 1280x720 screen).
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_env.sh"

WORK=${1:?usage: preview_like_linux.sh <scratch-dir> <qivi-host.exe> <dll> <linux host> <linux plug-in>}
WIN_HOST=${2:?missing qivi-host.exe}
WIN_PLUGIN=${3:?missing Qivi_Echo.dll}
LINUX_HOST=${4:?missing the Linux qivi-host}
LINUX_PLUGIN=${5:?missing the Linux plug-in}

PREVIEW_ARGS="--scene figure --size 160x96"
# Text and picture come from the same Dear ImGui and the same llvmpipe: a
# difference beyond rounding is a fault of the port.
TOLERANCE=2

wine_need_built scripts/build-windows.sh "$WIN_HOST" "$WIN_PLUGIN"
wine_need_built scripts/build.sh "$LINUX_HOST" "$LINUX_PLUGIN"

OUT=$WORK/preview_like_linux
rm -rf "$OUT"
mkdir -p "$OUT/windows" "$OUT/linux"
wine_setup "$WORK"
trap wine_finish EXIT

failed=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failed=1; }

# The session; $1 is the output folder as the host spells it, $2 its path
# separator. Screenshots are named as `compare` pairs frames: the picture
# alone (panel hidden: the wipe, the fit, the fullscreen output) in picture/,
# the window with the panel in panel/.
session() {
    dir=$1
    sep=$2
    cat <<SCRIPT
set Decay 0.5
set Zoom 0.5
set Material Leaf Paper
wait 4
screenshot ${dir}${sep}panel${sep}frame_0000.png
key h
key v
wipe 0.25
wait 1
screenshot ${dir}${sep}picture${sep}frame_0000.png
key v
wait 1
screenshot ${dir}${sep}picture${sep}frame_0001.png
key f
wait 1
screenshot-output ${dir}${sep}picture${sep}frame_0002.png
quit
SCRIPT
}
mkdir -p "$OUT/windows/panel" "$OUT/windows/picture" "$OUT/linux/panel" "$OUT/linux/picture"
session "$(wine_path "$OUT/windows")" "\\" >"$OUT/windows.script"
session "$OUT/linux" / >"$OUT/linux.script"

# The report lines without the folder they name.
shot_lines() {
    tr -d '\r' <"$1" | sed -n 's/^\(screenshot[a-z-]*\) .*[\\/]\([a-z]*\)[\\/]\(frame_[0-9]*\.png\)/\1 \2 \3/p'
}

# Wine's own error channel is on for the session, so that a run that ends
# before the host says a word still leaves a reason behind.
windows_session() {
    status=0
    # shellcheck disable=SC2086  # PREVIEW_ARGS is a word list
    WINEDEBUG=-all,err+all wine "$WIN_HOST" preview "$(wine_path "$WIN_PLUGIN")" $PREVIEW_ARGS \
        --script "$(wine_path "$OUT/windows.script")" </dev/null >"$OUT/windows.out" 2>"$OUT/windows.err" || status=$?
    tr -d '\r' <"$OUT/windows.out"
    tr -d '\r' <"$OUT/windows.err" >&2
}

echo "== wine qivi-host.exe preview Qivi_Echo.dll $PREVIEW_ARGS --script ..."
windows_session
# Once, on a busy machine, wine ended the session (exit 1) before the host
# printed its first line and with nothing on stderr; it never happened again
# in many runs. Such a start is tried once more, and said; a session that
# got as far as the host's first line counts as it is.
if [ "$status" -ne 0 ] && [ ! -s "$OUT/windows.out" ]; then
    echo "NOTE: wine ended the session before the host said anything (exit $status); trying once more"
    wineserver -w || true
    windows_session
fi
[ "$status" -eq 0 ] || fail "wine qivi-host.exe preview failed (exit $status)"

echo "== qivi-host preview $(basename "$LINUX_PLUGIN") $PREVIEW_ARGS --script ..."
# shellcheck disable=SC2086
"$LINUX_HOST" preview "$LINUX_PLUGIN" $PREVIEW_ARGS --script "$OUT/linux.script" >"$OUT/linux.out" ||
    fail "the Linux preview failed"
cat "$OUT/linux.out"

shot_lines "$OUT/windows.out" >"$OUT/windows.shots"
shot_lines "$OUT/linux.out" >"$OUT/linux.shots"
[ "$(wc -l <"$OUT/linux.shots")" -eq 4 ] || fail "the Linux preview did not report 4 screenshots"
diff -u "$OUT/linux.shots" "$OUT/windows.shots" ||
    fail "the Windows preview placed its screenshots differently from the Linux one"
if [ "$failed" -eq 0 ]; then
    echo "== qivi-host compare linux/picture windows/picture --tolerance $TOLERANCE"
    "$LINUX_HOST" compare "$OUT/linux/picture" "$OUT/windows/picture" --tolerance "$TOLERANCE" ||
        fail "the Windows preview draws the picture differently from the Linux one"
    # The panel's timing line (CPU and GPU milliseconds, frames a second) is
    # measured, so it may differ: at most that one line of text, 13 rows of the
    # 360 pixel wide panel in 3 colour channels.
    echo "== qivi-host compare linux/panel windows/panel --tolerance $TOLERANCE"
    "$LINUX_HOST" compare "$OUT/linux/panel" "$OUT/windows/panel" --tolerance "$TOLERANCE" >"$OUT/panel.txt" || true
    cat "$OUT/panel.txt"
    over=$(sed -n 's/.* \([0-9]*\) values over tolerance.*/\1/p' "$OUT/panel.txt")
    if [ -z "$over" ] || [ "$over" -gt $((13 * 360 * 3)) ]; then
        fail "the Windows preview draws the panel differently from the Linux one"
    fi
fi

# OSC needs liblo, which the static Windows host has not: --osc is refused in
# one line before a window opens; the help shows the preview and says what
# this build leaves out.
echo "== wine qivi-host.exe preview Qivi_Echo.dll --osc 9000"
status=0
wine "$WIN_HOST" preview "$(wine_path "$WIN_PLUGIN")" --osc 9000 >"$OUT/osc.out" 2>"$OUT/osc.err" || status=$?
tr -d '\r' <"$OUT/osc.err" >&2
if [ "$status" -ne 2 ] || ! grep -q "OSC remote control is not in this build" "$OUT/osc.err"; then
    fail "--osc was not refused as a usage error naming the missing OSC (exit $status)"
fi
status=0
wine "$WIN_HOST" preview --help >"$OUT/help.out" 2>"$OUT/help.err" || status=$?
if [ "$status" -ne 0 ] || ! grep -q "usage: qivi-host preview PLUGIN" "$OUT/help.out"; then
    fail "qivi-host.exe preview --help failed (exit $status)"
fi
grep -q "OSC remote control is not in this build" "$OUT/help.out" || fail "the preview's help offers OSC"
grep -q "PNG frames only" "$OUT/help.out" || fail "the preview's help offers video"

if [ "$failed" -ne 0 ]; then
    echo "FAILED (files in $OUT)" >&2
    exit 1
fi
echo "PASSED"
