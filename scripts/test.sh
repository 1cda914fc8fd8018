#!/bin/sh
# Installs what is needed, builds the Linux and Windows plug-ins, and runs
# every test: unit and GPU tests on Mesa llvmpipe, shader validation, the
# Windows DLL's tables and the DLL inside a Windows process under Wine.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
"$ROOT/scripts/build-windows.sh"
cd "$ROOT/build"
ctest --output-on-failure -j2 "$@"
