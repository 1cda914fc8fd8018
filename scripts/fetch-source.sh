#!/bin/sh
# Fetches the source of a library the Windows build compiles in statically,
# so that neither the plug-in nor the host needs a runtime DLL: GLEW for the
# plug-in, zlib and libpng for the host's PNG frames, GLFW and Dear ImGui for
# its preview window. Each comes from the Debian archive (the mirror named in
# apt's own sources): the upstream tarball and, where Debian has one, the
# revision's patches, both checked against their SHA256, unpacked with the
# patches applied.
#
#   scripts/fetch-source.sh glew|zlib|libpng|glfw|imgui <unpack-dir>
#
# A new library is one more entry below. Prints the unpacked source folder on
# stdout.
set -eu

USAGE="usage: fetch-source.sh glew|zlib|libpng|glfw|imgui <unpack-dir>"
WHICH=${1:?$USAGE}
DEST=${2:?$USAGE}
DEBIAN_SOURCE_LOG=fetch-source
# shellcheck source=scripts/debian-source.sh
. "$(dirname "$0")/debian-source.sh"

case $WHICH in
    glew)
        # glew 2.2.0, the version Debian 12's libglew-dev is built from.
        src=$(debian_source "$DEST" glew-2.2.0 \
            pool/main/g/glew/glew_2.2.0.orig.tar.xz \
            971e9bd3e3561e2c33cd1722129a1a44186790e93f4a79e843a0dc8bd1fb1db1)
        debian_require "$src" GLEW src/glew.c
        ;;
    zlib)
        # zlib 1:1.2.13.dfsg-1: its Debian patches touch only the build of
        # minizip and the shared library, so the upstream tree is compiled as is.
        src=$(debian_source "$DEST" zlib-1.2.13.dfsg \
            pool/main/z/zlib/zlib_1.2.13.dfsg.orig.tar.bz2 \
            71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1)
        debian_require "$src" zlib inflate.c zconf.h
        ;;
    libpng)
        # libpng1.6 1.6.39-2+deb12u5, the revision in Debian 12's archive
        # (its patches are security fixes).
        src=$(debian_source "$DEST" libpng-1.6.39 \
            pool/main/libp/libpng1.6/libpng1.6_1.6.39.orig.tar.gz \
            a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441 \
            pool/main/libp/libpng1.6/libpng1.6_1.6.39-2+deb12u5.debian.tar.xz \
            ab14906eda9fddf14cbb1e589b9ba7439c22e233dc3c5e3cf9356c9625565a82)
        debian_require "$src" libpng png.c scripts/pnglibconf.h.prebuilt
        ;;
    glfw)
        # glfw3 3.3.8-1, the revision Debian 12's libglfw3-dev is built from.
        src=$(debian_source "$DEST" glfw-3.3.8 \
            pool/main/g/glfw3/glfw3_3.3.8.orig.tar.gz \
            f30f42e05f11e5fc62483e513b0488d5bceeab7d9c5da0ffe2252ad81816c713 \
            pool/main/g/glfw3/glfw3_3.3.8-1.debian.tar.xz \
            3c20eb2ab96e2eaff7c41f3c28fa578df998f5bad77f35dc44db5c20137b8057)
        debian_require "$src" GLFW src/win32_window.c include/GLFW/glfw3.h
        ;;
    imgui)
        # imgui 1.86+ds-1, the revision Debian 12's libimgui-dev is built from.
        src=$(debian_source "$DEST" imgui-1.86 \
            pool/main/i/imgui/imgui_1.86+ds.orig.tar.xz \
            0dace0e8e57d298eb6e93af12dc19420cb96330832f6495c733b90aeeef11f64 \
            pool/main/i/imgui/imgui_1.86+ds-1.debian.tar.xz \
            dbf447bb7ab177eda7f1ea70f6f4b85c1e4f9447d473e55e804e4e052ce21d15)
        debian_require "$src" "Dear ImGui" imgui.cpp backends/imgui_impl_glfw.cpp imstb_truetype.h
        ;;
    *)
        debian_die "unknown library '$WHICH' (glew, zlib, libpng, glfw or imgui)"
        ;;
esac
echo "$src"
