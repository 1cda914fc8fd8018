#!/bin/sh
# Fetches GLEW 2.2.0's source tarball from the Debian archive (the mirror
# named in apt's own sources), checks it, and unpacks it.
#
#   scripts/fetch-glew.sh <unpack-dir>
#
# The tarball is cached in third_party/cache/ (outside every build tree) so a
# clean rebuild does not download again; its hash is checked on every run.
# Prints the unpacked source folder (<unpack-dir>/glew-2.2.0) on stdout.
set -eu

GLEW_TARBALL=glew_2.2.0.orig.tar.xz
GLEW_SHA256=971e9bd3e3561e2c33cd1722129a1a44186790e93f4a79e843a0dc8bd1fb1db1
GLEW_POOL_PATH=pool/main/g/glew/$GLEW_TARBALL
GLEW_DIR_NAME=glew-2.2.0

DEST=${1:?usage: fetch-glew.sh <unpack-dir>}
DEBIAN_SOURCE_LOG=fetch-glew
# shellcheck source=scripts/debian-source.sh
. "$(dirname "$0")/debian-source.sh"

tarball=$(debian_fetch "$GLEW_POOL_PATH" "$GLEW_SHA256")
src=$(debian_unpack "$tarball" "$DEST" "$GLEW_DIR_NAME")
[ -f "$src/src/glew.c" ] || debian_die "$GLEW_TARBALL has no $GLEW_DIR_NAME/src/glew.c"
echo "$src"
