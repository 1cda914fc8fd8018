#!/bin/sh
# Installs what is needed, builds the Linux and Windows plug-ins, and runs
# every test: unit and GPU tests on Mesa llvmpipe, shader validation, the
# Windows DLL's tables and the DLL inside a Windows process under Wine; then
# the unit and GPU tests once more under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (build-san/), and the two-thread tests under
# ThreadSanitizer (build-tsan/).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
"$ROOT/scripts/build-windows.sh"
(cd "$ROOT/build" && ctest --output-on-failure -j2 "$@")
"$ROOT/scripts/test-sanitizers.sh"
