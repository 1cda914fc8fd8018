#!/bin/sh
# Runs the Windows plug-in inside a Windows process: the Windows build of
# qivi-host loads Qivi_Echo.dll under wine, reads its description and
# parameters, renders the test scene in a WGL 4.1 core context with the GL
# state checks on, and tears it down. Its answers and frames must equal the
# Linux host's with the Linux plug-in (both render on Mesa llvmpipe), for the
# built-in scene and for PNG frames read from a folder, a pattern and a still.
#
#   tests/windows/host_renders_like_linux.sh <scratch-dir> <qivi-host.exe> <Qivi_Echo.dll>
#       <linux qivi-host> <linux plug-in> <make_png_frames>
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
MAKE_PNG_FRAMES=${6:?missing make_png_frames}

# Small output, larger input allocation, a few parameters off their defaults
# and a re-instantiation at a new size (a second instance in the same context).
RENDER_ARGS="--size 160x120 --hw 256x256 --frames 8 --set Decay=0.8 --set Zoom=0.5 --set Drift_X=0.4"
RENDER_ARGS="$RENDER_ARGS --reinstantiate 5:200x150"
# Debris pieces over the echo: the GPU simulation and composite must agree too.
RENDER_ARGS="$RENDER_ARGS --set Material=Sparks --set Debris=1 --set Scope=Person"
TOLERANCE=2
# The plug-in's clock follows the host's FF_SET_TIME instead of the wall clock.
export FX_DEMO_CLOCK=1

wine_need_built scripts/build-windows.sh "$WIN_HOST" "$WIN_PLUGIN"
wine_need_built scripts/build.sh "$LINUX_HOST" "$LINUX_PLUGIN" "$MAKE_PNG_FRAMES"
command -v "$CXX" >/dev/null 2>&1 || { echo "FAIL: $CXX not found" >&2; exit 1; }

OUT=$WORK/host_renders_like_linux
rm -rf "$OUT"
mkdir -p "$OUT/windows"
wine_setup "$WORK"
trap wine_finish EXIT

failed=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failed=1; }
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

# --- PNG frames in --------------------------------------------------------------
# Compressed frames in five pixel formats, in a folder whose name Windows' ANSI
# code page cannot spell (paths go through as UTF-8, never the code page); a
# numbered series that starts past zero; one still. Windows paths are passed
# with backslashes, the folder with a trailing one as a user types it.
export LC_ALL=C.UTF-8 # the folder name reaches wine as UTF-8
PNG_ARGS="--set Decay=0.8 --set Zoom=0.5 --set Drift_X=0.4"
frames_dir=$OUT/frames_кадры
numbered_dir=$OUT/numbered
mkdir -p "$frames_dir" "$numbered_dir"
"$MAKE_PNG_FRAMES" "$frames_dir" 0 6 97 61
"$MAKE_PNG_FRAMES" "$numbered_dir" 3 5 64 48

# name, then the Windows and the Linux form of the input, then extra options
# (run_windows owns the variable "label")
render_png_case() {
    case_name=$1
    win_input=$2
    linux_input=$3
    shift 3
    printf '== wine qivi-host.exe render Qivi_Echo.dll --input %s %s %s\n' "$win_input" "$PNG_ARGS" "$*"
    mkdir -p "$OUT/$case_name/windows"
    # shellcheck disable=SC2086  # PNG_ARGS is a word list
    if ! run_windows "${case_name}_render" render "$(wine_path "$WIN_PLUGIN")" --input "$win_input" $PNG_ARGS "$@" \
        --out "$(wine_path "$OUT/$case_name/windows")\\"; then
        fail "wine qivi-host.exe render --input $win_input failed (exit $status)"
        return
    fi
    # shellcheck disable=SC2086
    if ! "$LINUX_HOST" render "$LINUX_PLUGIN" --input "$linux_input" $PNG_ARGS "$@" --out "$OUT/$case_name/linux"; then
        fail "the Linux render of $linux_input failed"
        return
    fi
    "$LINUX_HOST" compare "$OUT/$case_name/linux" "$OUT/$case_name/windows" --tolerance "$TOLERANCE" ||
        fail "the Windows frames of $case_name differ from the Linux frames"
}
render_png_case png_folder "$(wine_path "$frames_dir")\\" "$frames_dir"
grep -q "rendered 6 frames 97x61" "$OUT/png_folder_render.txt" || fail "the folder did not give 6 frames of 97x61"
render_png_case png_pattern "$(wine_path "$numbered_dir")\\frame_%04d.png" "$numbered_dir/frame_%04d.png"
grep -q "rendered 5 frames 64x48" "$OUT/png_pattern_render.txt" || fail "the pattern did not give frames 3..7"
render_png_case png_still "$(wine_path "$frames_dir/frame_0003.png")" "$frames_dir/frame_0003.png" --frames 3

# --- paths as users type them ----------------------------------------------------
# The input folder named again with a trailing separator is still the input.
echo "== wine qivi-host.exe: --out names the input folder with a trailing separator"
input_sum=$(cat "$frames_dir"/*.png | cksum)
if run_windows same_folder render "$(wine_path "$WIN_PLUGIN")" --input "$(wine_path "$frames_dir")" \
    --out "$(wine_path "$frames_dir")\\" -y; then
    fail "the input folder was accepted as the output"
elif [ "$status" -ne 2 ] || ! grep -q "will not overwrite the input" "$OUT/same_folder.err"; then
    fail "the input folder as output was not refused as the input (exit $status)"
fi
[ "$(cat "$frames_dir"/*.png | cksum)" = "$input_sum" ] || fail "the input frames changed"
# A plug-in and an output in folders whose names the ANSI code page cannot
# spell, as under C:\Users\José.
plug_dir="$OUT/plug ü"
mkdir -p "$plug_dir"
cp "$WIN_PLUGIN" "$plug_dir/Qivi_Echo.dll"
echo "== wine qivi-host.exe render \"plug ü\\Qivi_Echo.dll\" --out über\\"
if run_windows unicode render "$(wine_path "$plug_dir/Qivi_Echo.dll")" --frames 3 --size 64x48 \
    --out "$(wine_path "$OUT/über")\\"; then
    [ -f "$OUT/über/frame_0002.png" ] || fail "no frames in the folder über"
else
    fail "wine qivi-host.exe render with non-ASCII paths failed (exit $status)"
fi
ls "$OUT" | grep -q "Ã" && fail "a folder name was written in the wrong code page"
# A plug-in still being copied or built: one line, exit 2, no crash.
head -c 200000 "$WIN_PLUGIN" >"$OUT/half.dll"
echo "== wine qivi-host.exe info half.dll (truncated)"
if run_windows half_info info "$(wine_path "$OUT/half.dll")"; then
    fail "a truncated DLL was loaded"
elif [ "$status" -ne 2 ] || ! grep -q "truncated" "$OUT/half_info.err"; then
    fail "a truncated DLL was not refused as truncated (exit $status)"
fi

# What this build does not take is refused in one line, before any rendering,
# and the usage text offers only what it takes.
echo "== wine qivi-host.exe: video in and out are refused"
printf 'not a video' >"$OUT/clip.mp4"
if run_windows video_in render "$(wine_path "$WIN_PLUGIN")" --input "$(wine_path "$OUT/clip.mp4")" \
    --out "$(wine_path "$OUT/refused")"; then
    fail "a video input was accepted"
elif [ "$status" -ne 2 ] || ! grep -q "PNG frames only" "$OUT/video_in.err"; then
    fail "a video input was not refused as a usage error naming PNG frames (exit $status)"
fi
if run_windows video_out render "$(wine_path "$WIN_PLUGIN")" --input "$(wine_path "$frames_dir")" \
    --out "$(wine_path "$OUT/out.mp4")"; then
    fail "a video output was accepted"
elif [ "$status" -ne 2 ] || ! grep -q "PNG frames into a folder only" "$OUT/video_out.err"; then
    fail "a video output was not refused as a usage error (exit $status)"
fi
mkdir -p "$OUT/jpeg_frames"
printf '\377\330\377\340' >"$OUT/jpeg_frames/f1.jpg"
if run_windows jpeg_in render "$(wine_path "$WIN_PLUGIN")" --input "$(wine_path "$OUT/jpeg_frames")" \
    --out "$(wine_path "$OUT/refused")"; then
    fail "JPEG frames were accepted"
elif [ "$status" -ne 2 ] || ! grep -q "PNG frames only, not JPEG frames" "$OUT/jpeg_in.err"; then
    fail "JPEG frames were not refused in one line naming PNG frames (exit $status)"
fi
run_windows usage --help || fail "qivi-host.exe --help failed (exit $status)"
grep -q "render PLUGIN --out DIR$" "$OUT/usage.txt" || fail "the usage text does not offer --out DIR"
! grep -q "mp4\|webm\|VIDEO" "$OUT/usage.txt" || fail "the usage text offers video"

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
