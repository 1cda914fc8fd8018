# Sourced by the scripts that compile a library in from Debian's source
# packages (fetch-source.sh): the tarballs come from the Debian
# archive that apt is configured with, are checked against a pinned SHA256 and
# cached in third_party/cache/ (or $QIVI_CACHE_DIR), outside every build tree,
# so a clean rebuild does not download again.
#
#   debian_fetch <pool path> <sha256>       prints the cached tarball's path
#   debian_unpack <orig tarball> <unpack-dir> <source dir name> [<debian tarball>]
#       unpacks once per tarball set and applies the Debian revision's patches
#       (debian/patches/series, as dpkg-source does); prints the source folder
#   debian_source <unpack-dir> <source dir name> <orig pool path> <sha256> [<debian pool path> <sha256>]
#       both steps at once; prints the source folder
#   debian_require <source folder> <library> <file>...
#       stops unless the unpacked tree holds each file
#
# The caller sets DEBIAN_SOURCE_LOG (the name its messages start with).

DEBIAN_SOURCE_ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEBIAN_SOURCE_CACHE=${QIVI_CACHE_DIR:-$DEBIAN_SOURCE_ROOT/third_party/cache}

debian_log() { echo "${DEBIAN_SOURCE_LOG:-debian-source}: $*" >&2; }
debian_die() { debian_log "$*"; exit 1; }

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

debian_sha_ok() { echo "$2  $1" | sha256sum --check --status; }

debian_download() {
    pool_path=$1
    sha=$2
    name=$(basename "$pool_path")
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || debian_die "no Debian archive URI found in apt's sources (set QIVI_DEBIAN_MIRROR)"
    mkdir -p "$DEBIAN_SOURCE_CACHE"
    # apt-helper drops to the _apt user; give it a folder it may write to.
    tmp=$(mktemp -d)
    if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$tmp"
    fi
    debian_log "downloading $name from the configured Debian archive"
    if ! /usr/lib/apt/apt-helper download-file "$mirror/$pool_path" "$tmp/$name" "SHA256:$sha" >&2; then
        rm -rf "$tmp"
        debian_die "download of $name failed"
    fi
    mv "$tmp/$name" "$DEBIAN_SOURCE_CACHE/$name"
    rm -rf "$tmp"
}

debian_fetch() {
    pool_path=$1
    sha=$2
    tarball=$DEBIAN_SOURCE_CACHE/$(basename "$pool_path")
    if [ ! -f "$tarball" ]; then
        debian_download "$pool_path" "$sha"
    fi
    if ! debian_sha_ok "$tarball" "$sha"; then
        debian_log "cached $(basename "$tarball") has the wrong SHA256; fetching it again"
        rm -f "$tarball"
        debian_download "$pool_path" "$sha"
        debian_sha_ok "$tarball" "$sha" || debian_die "$(basename "$tarball") does not match its SHA256"
    fi
    echo "$tarball"
}

# Applies debian/patches/series in order; "#" lines are patches Debian keeps
# switched off.
debian_apply_patches() {
    src=$1
    series=$src/debian/patches/series
    [ -f "$series" ] || return 0
    sed -e 's/#.*//' "$series" | while read -r patch_name options; do
        [ -n "$patch_name" ] || continue
        # shellcheck disable=SC2086  # options is a word list such as "-p0"
        patch -s -d "$src" ${options:--p1} --no-backup-if-mismatch -i "$src/debian/patches/$patch_name" ||
            exit 1
    done || debian_die "a Debian patch of $(basename "$src") does not apply"
}

debian_unpack() {
    orig=$1
    dest=$2
    dir_name=$3
    debian_tar=${4:-}
    src=$dest/$dir_name
    stamp=$src/.qivi-sha256
    want=$(cat "$orig" ${debian_tar:+"$debian_tar"} | sha256sum | cut -d' ' -f1)
    # An existing tree with the right stamp is kept, so that nothing is
    # recompiled on every run.
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
        rm -rf "$src"
        mkdir -p "$dest"
        tar -xf "$orig" -C "$dest"
        [ -d "$src" ] || debian_die "$(basename "$orig") has no folder $dir_name"
        if [ -n "$debian_tar" ]; then
            tar -xf "$debian_tar" -C "$src"
            debian_apply_patches "$src"
        fi
        echo "$want" >"$stamp"
    fi
    echo "$src"
}

debian_source() {
    src_dest=$1
    src_dir_name=$2
    src_orig=$(debian_fetch "$3" "$4")
    src_debian=
    if [ $# -ge 6 ]; then
        src_debian=$(debian_fetch "$5" "$6")
    fi
    debian_unpack "$src_orig" "$src_dest" "$src_dir_name" ${src_debian:+"$src_debian"}
}

debian_require() {
    src=$1
    library=$2
    shift 2
    for file in "$@"; do
        [ -f "$src/$file" ] || debian_die "$library's tarball has no $file"
    done
}
