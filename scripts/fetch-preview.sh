#!/bin/sh
# Fetches the sources of GLFW or Dear ImGui from the Debian archive (the
# mirror named in apt's own sources): the upstream tarball and the Debian
# revision's patches, both checked against their SHA256, and unpacks them with
# the patches applied. The Windows host compiles them in statically for its
# preview window, so that it opens one without a runtime DLL.
#
#   scripts/fetch-preview.sh glfw|imgui <unpack-dir>
#
# Prints the unpacked source folder on stdout.
set -eu

WHICH=${1:?usage: fetch-preview.sh glfw|imgui <unpack-dir>}
DEST=${2:?usage: fetch-preview.sh glfw|imgui <unpack-dir>}
DEBIAN_SOURCE_LOG=fetch-preview
# shellcheck source=scripts/debian-source.sh
. "$(dirname "$0")/debian-source.sh"

case $WHICH in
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
        debian_die "unknown library '$WHICH' (glfw or imgui)"
        ;;
esac
echo "$src"
