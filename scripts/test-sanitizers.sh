#!/bin/sh
# Builds the plug-in, the host and the unit tests with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer into build-san/ and runs the
# unit and GPU tests there (the Windows checks run in the normal build only).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${QIVI_SAN_BUILD_DIR:-$ROOT/build-san}

# Configures the build folder $1 with the instrumentation flags $2 (compiler
# and linker alike) and builds target $3 there.
build_instrumented() {
    generator=
    if [ ! -f "$1/CMakeCache.txt" ]; then
        generator="-G Ninja"
    fi
    # shellcheck disable=SC2086
    cmake -S "$ROOT" -B "$1" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS=$2" "-DCMAKE_C_FLAGS=$2" \
        "-DCMAKE_EXE_LINKER_FLAGS=$2" "-DCMAKE_SHARED_LINKER_FLAGS=$2" "-DCMAKE_MODULE_LINKER_FLAGS=$2"
    cmake --build "$1" --target "$3" -j"$(nproc)"
}

SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
build_instrumented "$BUILD_DIR" "$SAN" qivi_tests
cd "$BUILD_DIR"
# Plug-ins are loaded with dlopen and GL drivers keep their own memory until
# exit: the suppressions name the driver libraries only.
# intercept_tls_get_addr=0: this compiler's sanitizer runtime takes a dynamic
# TLS block (the GL driver's, loaded with dlopen) that happens to start 16
# bytes into a page for an old glibc layout and reads a start and size from
# the words before it; LeakSanitizer's tracer then scans that made-up range at
# exit and crashes after the test has passed. Whether it happens depends only
# on where malloc put the block, so it came and went with unrelated changes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/tests/sanitizer/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The two-thread runner is ThreadSanitizer's (below).
ctest --output-on-failure -j2 -E "^windows_|^Threads\.|^qivi_thread_tests" "$@"

# ThreadSanitizer, in a build of its own (build-tsan/): the plug-in, the host
# and the two-thread tests only, where two host threads each drive an
# instance in a context of their own. The GL driver is not instrumented;
# reports in it are out of scope (tests/sanitizer/tsan.supp). Address-space
# randomisation is switched off for the run, as some kernels randomise more
# bits than this ThreadSanitizer can map around.
TSAN_DIR=${QIVI_TSAN_BUILD_DIR:-$ROOT/build-tsan}
build_instrumented "$TSAN_DIR" "-fsanitize=thread -fno-omit-frame-pointer" qivi_thread_tests
cd "$TSAN_DIR"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/sanitizer/tsan.supp" \
    setarch "$(uname -m)" -R ctest --output-on-failure -R '^Threads\.' "$@"
