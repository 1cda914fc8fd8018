#!/bin/sh
# Configures and builds the Linux plug-in, the headless host and the tests
# into build/.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${QIVI_BUILD_DIR:-$ROOT/build}
generator=
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086
cmake -S "$ROOT" -B "$BUILD_DIR" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j"$(nproc)"
