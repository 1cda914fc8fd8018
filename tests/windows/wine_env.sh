# Sourced by the Wine checks: one private Wine prefix per build tree.
#
#   . tests/windows/wine_env.sh
#   wine_setup <scratch-dir>      # prefix in <scratch-dir>/wineprefix, made on first use
#   wine_path <unix-path>         # the same path as a Windows program sees it
#   wine_finish                   # wait for this prefix's wine processes to end
#   wine_need_built <script> <file>...  # exit unless each file was built (by <script>)
#
# Nothing here touches the user's ~/.wine or ~/.cache. Wine's own output goes
# to the terminal or to files, never into a pipe: its helper processes keep a
# pipe open after the program ends, and the reader would wait for them.

wine_setup() {
    for tool in wine winepath wineserver wineboot; do
        command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool not found" >&2; return 1; }
    done
    mkdir -p "$1"
    wine_scratch=$(cd "$1" && pwd) # wine accepts only an absolute prefix path
    export WINEPREFIX="$wine_scratch/wineprefix"
    export XDG_CACHE_HOME="$wine_scratch/cache"
    export WINEDEBUG=-all
    # No Mono/Gecko prompts, no crash debugger, no desktop menu entries.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
    if [ ! -d "$WINEPREFIX" ]; then
        wineboot --init >/dev/null 2>&1 || true
    fi
}

wine_need_built() {
    builder=$1
    shift
    for f in "$@"; do
        [ -f "$f" ] || { echo "FAIL: $f does not exist; build it first with $builder" >&2; exit 1; }
    done
}

wine_path() {
    winepath -w "$1" 2>/dev/null
}

# Let the prefix's wineserver and its helpers end with the check, inside the
# same virtual display session, so that the next check starts clean.
wine_finish() {
    wineserver -w || true
}
