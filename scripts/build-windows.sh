#!/bin/sh
# Cross-builds the Windows x86-64 plug-in build-win/Qivi_Echo.dll and the
# headless host build-win/qivi-host.exe (which the Wine tests run it in) with
# mingw-w64, and checks that both depend on system DLLs only.
#
#   scripts/build-windows.sh [extra cmake configure arguments]
#
# Needs (installed by scripts/install-deps.sh, not here): cmake, ninja-build,
# g++-mingw-w64-x86-64-posix, binutils-mingw-w64-x86-64, apt (apt-helper),
# xz-utils, bzip2, patch. GLEW, libpng and zlib for the host's PNG frames,
# and GLFW and Dear ImGui for its preview window, are compiled in from
# Debian's source packages, fetched once into third_party/cache/.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${QIVI_WIN_BUILD_DIR:-$ROOT/build-win}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

for tool in cmake x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-objdump; do
    command -v "$tool" >/dev/null 2>&1 || { echo "build-windows: $tool not found (run scripts/install-deps.sh)" >&2; exit 1; }
done

glew_src=$("$ROOT/scripts/fetch-source.sh" glew "$BUILD_DIR/third_party")
zlib_src=$("$ROOT/scripts/fetch-source.sh" zlib "$BUILD_DIR/third_party")
png_src=$("$ROOT/scripts/fetch-source.sh" libpng "$BUILD_DIR/third_party")
glfw_src=$("$ROOT/scripts/fetch-source.sh" glfw "$BUILD_DIR/third_party")
imgui_src=$("$ROOT/scripts/fetch-source.sh" imgui "$BUILD_DIR/third_party")

# Keep whatever generator an existing build folder was made with.
generator=
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi

# shellcheck disable=SC2086  # $generator is empty or two words on purpose
cmake -S "$ROOT" -B "$BUILD_DIR" $generator \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQIVI_GLEW_SOURCE_DIR="$glew_src" \
    -DQIVI_ZLIB_SOURCE_DIR="$zlib_src" \
    -DQIVI_PNG_SOURCE_DIR="$png_src" \
    -DQIVI_GLFW_SOURCE_DIR="$glfw_src" \
    -DQIVI_IMGUI_SOURCE_DIR="$imgui_src" \
    -DQIVI_BUILD_HOST=ON \
    -DQIVI_BUILD_TESTS=OFF \
    "$@"
cmake --build "$BUILD_DIR" --target Qivi_Echo qivi-host -j2

"$ROOT/tests/check_dll_tables.sh" "$BUILD_DIR/Qivi_Echo.dll"

# The host is linked as statically as the plug-in, so that a failed load in
# the Wine tests is always the plug-in's fault.
host_exe=$BUILD_DIR/host/qivi-host.exe
host_dump=$(x86_64-w64-mingw32-objdump -p "$host_exe")
host_imports=$(echo "$host_dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
[ -n "$host_imports" ] || { echo "build-windows: no import table in $host_exe" >&2; exit 1; }
for name in $host_imports; do
    case $(echo "$name" | tr '[:upper:]' '[:lower:]') in
        kernel32.dll | msvcrt.dll | opengl32.dll | gdi32.dll | user32.dll | shell32.dll) ;;
        *) echo "build-windows: $host_exe imports $name, which is not a system DLL" >&2; exit 1 ;;
    esac
done
echo "OK: $host_exe imports [$(echo $host_imports)]"
