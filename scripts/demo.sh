#!/bin/sh
# The main job: installs what is needed, builds, and renders a short clip of
# the host's moving test scene through the echo plug-in into PNG frames, with
# a contact sheet (input above output) of six of them.
#
#   scripts/demo.sh [output-folder]      (default: out/demo)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/out/demo}
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
"$ROOT/build/host/qivi-host" info "$ROOT/build/Qivi_Echo.so"
# The sheet goes beside the frames, so their folder must exist first.
mkdir -p "$OUT"
"$ROOT/build/host/qivi-host" render "$ROOT/build/Qivi_Echo.so" -y \
    --size 640x360 --hw 1024x1024 --frames 90 \
    --set Decay=0.95 --set Hue=0.6 --set Tint=0.6 --set Zoom=0.4 --set Drift_Y=0.3 \
    --sheet "$OUT/sheet.png" --out "$OUT"
echo "demo: frames and sheet.png in $OUT"
