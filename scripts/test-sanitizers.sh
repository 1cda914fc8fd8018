#!/bin/sh
# Builds the plug-in, the host and the unit tests with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer into build-san/ and runs the
# unit and GPU tests there (the Windows checks run in the normal build only).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${QIVI_SAN_BUILD_DIR:-$ROOT/build-san}
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
generator=
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086
cmake -S "$ROOT" -B "$BUILD_DIR" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS=$SAN" "-DCMAKE_C_FLAGS=$SAN" \
    "-DCMAKE_EXE_LINKER_FLAGS=$SAN" "-DCMAKE_SHARED_LINKER_FLAGS=$SAN" "-DCMAKE_MODULE_LINKER_FLAGS=$SAN"
cmake --build "$BUILD_DIR" --target qivi_tests -j"$(nproc)"
cd "$BUILD_DIR"
# Plug-ins are loaded with dlopen and GL drivers keep their own memory until
# exit: the suppressions name the driver libraries only.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/tests/sanitizer/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# After this test tears down its second GL context, LeakSanitizer's own
# stop-the-world tracer crashes at exit inside the driver's worker threads
# (a crash of the checker, not a leak); it runs with ASan and UBSan only.
no_leak_check='^Pipeline\.PoolSharesOneTargetPerContextAndSize$'
ctest --output-on-failure -j2 -E "^windows_|$no_leak_check" "$@"
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --output-on-failure -R "$no_leak_check" "$@"
