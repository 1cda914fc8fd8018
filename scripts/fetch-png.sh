#!/bin/sh
# Fetches the sources of libpng or zlib from the Debian archive (the mirror
# named in apt's own sources): the upstream tarball and the Debian revision's
# patches (for libpng, its security fixes), both checked against their SHA256,
# and unpacks them with the patches applied. The Windows host compiles them in
# statically, so that it reads PNG frames without a runtime DLL.
#
#   scripts/fetch-png.sh zlib|libpng <unpack-dir>
#
# Prints the unpacked source folder on stdout.
set -eu

WHICH=${1:?usage: fetch-png.sh zlib|libpng <unpack-dir>}
DEST=${2:?usage: fetch-png.sh zlib|libpng <unpack-dir>}
DEBIAN_SOURCE_LOG=fetch-png
# shellcheck source=scripts/debian-source.sh
. "$(dirname "$0")/debian-source.sh"

case $WHICH in
    zlib)
        # zlib 1:1.2.13.dfsg-1: its Debian patches touch only the build of
        # minizip and the shared library, so the upstream tree is compiled as is.
        src=$(debian_source "$DEST" zlib-1.2.13.dfsg \
            pool/main/z/zlib/zlib_1.2.13.dfsg.orig.tar.bz2 \
            71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1)
        debian_require "$src" zlib inflate.c zconf.h
        ;;
    libpng)
        # libpng1.6 1.6.39-2+deb12u5, the revision in Debian 12's archive.
        src=$(debian_source "$DEST" libpng-1.6.39 \
            pool/main/libp/libpng1.6/libpng1.6_1.6.39.orig.tar.gz \
            a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441 \
            pool/main/libp/libpng1.6/libpng1.6_1.6.39-2+deb12u5.debian.tar.xz \
            ab14906eda9fddf14cbb1e589b9ba7439c22e233dc3c5e3cf9356c9625565a82)
        debian_require "$src" libpng png.c scripts/pnglibconf.h.prebuilt
        ;;
    *)
        debian_die "unknown library '$WHICH' (zlib or libpng)"
        ;;
esac
echo "$src"
