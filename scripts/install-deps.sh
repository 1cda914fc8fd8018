#!/bin/sh
# Installs everything the project builds and tests with, from Debian 12's
# packages. Safe to run again; does nothing that is already done.
set -eu

PACKAGES="
    build-essential cmake ninja-build pkg-config git ca-certificates xz-utils bzip2 patch
    libglew-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libpng-dev zlib1g-dev
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
    libgtest-dev googletest glslang-tools
    libglfw3-dev libimgui-dev liblo-dev libx11-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 xvfb xauth
"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
    echo "install-deps: everything is installed"
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "install-deps: installing$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
