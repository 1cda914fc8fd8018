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

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE_DIR=${QIVI_CACHE_DIR:-$ROOT/third_party/cache}
DEST=${1:?usage: fetch-glew.sh <unpack-dir>}

log() { echo "fetch-glew: $*" >&2; }
die() { log "$*"; exit 1; }

# The main Debian archive as apt is configured: the first URI of a deb822
# stanza whose suites are not the security ones (or, on older setups, the
# first such "deb" line of sources.list). QIVI_DEBIAN_MIRROR overrides it.
debian_mirror() {
    if [ -n "${QIVI_DEBIAN_MIRROR:-}" ]; then
        echo "${QIVI_DEBIAN_MIRROR%/}"
        return
    fi
    deb822=/etc/apt/sources.list.d/debian.sources
    legacy=/etc/apt/sources.list
    if [ -r "$deb822" ]; then
        awk '
            function flush() { if (uri != "" && suites !~ /-security/ && !found) { print uri; found = 1 } uri = ""; suites = "" }
            /^[ \t]*$/ { flush(); next }
            /^URIs:/   { uri = $2 }
            /^Suites:/ { suites = $0 }
            END        { flush() }
        ' "$deb822"
    elif [ -r "$legacy" ]; then
        # "deb [options] uri suite components": drop the options, keep the URI.
        awk '$1 == "deb" && $0 !~ /-security/ { sub(/\[[^]]*\]/, ""); print $2; exit }' "$legacy"
    fi | head -n 1 | sed 's:/*$::'
}

sha_ok() { echo "$GLEW_SHA256  $1" | sha256sum --check --status; }

download() {
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || die "no Debian archive URI found in apt's sources (set QIVI_DEBIAN_MIRROR)"
    mkdir -p "$CACHE_DIR"
    # apt-helper drops to the _apt user; give it a folder it may write to.
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$tmp"
    fi
    log "downloading $GLEW_TARBALL from the configured Debian archive"
    /usr/lib/apt/apt-helper download-file "$mirror/$GLEW_POOL_PATH" "$tmp/$GLEW_TARBALL" \
        "SHA256:$GLEW_SHA256" >&2 || die "download failed"
    mv "$tmp/$GLEW_TARBALL" "$CACHE_DIR/$GLEW_TARBALL"
}

tarball=$CACHE_DIR/$GLEW_TARBALL
if [ ! -f "$tarball" ]; then
    download
fi
if ! sha_ok "$tarball"; then
    log "cached $GLEW_TARBALL has the wrong SHA256; fetching it again"
    rm -f "$tarball"
    download
    sha_ok "$tarball" || die "$GLEW_TARBALL does not match its SHA256"
fi

# Unpack once per tarball hash; an existing tree with the right stamp is kept
# so that glew.c is not recompiled on every run.
src=$DEST/$GLEW_DIR_NAME
stamp=$src/.qivi-sha256
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$GLEW_SHA256" ]; then
    rm -rf "$src"
    mkdir -p "$DEST"
    tar -xJf "$tarball" -C "$DEST"
    [ -f "$src/src/glew.c" ] || die "$GLEW_TARBALL has no $GLEW_DIR_NAME/src/glew.c"
    echo "$GLEW_SHA256" > "$stamp"
fi
echo "$src"
