# Shared by the scripts that build a library from Debian's source package (sourced, not run): a
# per-user cache of such builds, outside every checkout, so that a machine builds each once and
# every clone reuses it. An entry is a folder named by the hash of its key: the source package
# and its version, the compiler's version, the build's flags and the script's own text. Its key
# file is written last, once the build is complete, and an entry is taken only when that file
# holds exactly the key asked for: an interrupted build or a different recipe is never used.
# The checkout's build/NAME is a link to the entry it uses.
# Clearing it: rm -rf "${XDG_CACHE_HOME:-$HOME/.cache}/orla"

build_cache=${XDG_CACHE_HOME:-$HOME/.cache}/orla

# cache_entry NAME KEY: the entry's folder for KEY (which may not exist yet).
cache_entry() {
    echo "$build_cache/$1/$(printf '%s' "$2" | sha256sum | cut -c1-16)"
}

# cache_use NAME KEY LINK: when the entry for KEY is complete, points LINK at it and returns 0.
cache_use() {
    local entry
    entry=$(cache_entry "$1" "$2")
    [ -f "$entry/key" ] && [ "$(cat "$entry/key")" = "$2" ] || return 1
    mkdir -p "$(dirname "$3")"
    rm -rf "$3"
    ln -sfn "$entry" "$3"
}

# cache_begin NAME: a new scratch folder in the cache, on the same file system as the entries,
# for a build that cache_commit then makes an entry of. It is named by the building process, so
# that what a killed build left behind goes the next time.
cache_begin() {
    local scratch pid
    mkdir -p "$build_cache/$1"
    for scratch in "$build_cache/$1"/building.*; do
        [ -d "$scratch" ] || continue
        pid=${scratch##*/building.}
        pid=${pid%%.*}
        kill -0 "$pid" 2>/dev/null || rm -rf "$scratch"
    done
    mktemp -d "$build_cache/$1/building.$$.XXXXXX"
}

# cache_commit NAME KEY SCRATCH LINK: writes the key into SCRATCH, last, and makes it the entry
# for KEY; when another clone finished the same entry first, that one stays. Points LINK at it.
cache_commit() {
    local entry
    entry=$(cache_entry "$1" "$2")
    echo "$2" >"$3/key"
    if ! mv -T "$3" "$entry" 2>/dev/null; then
        # An entry without its key is an earlier build's remains.
        if [ -f "$entry/key" ] && [ "$(cat "$entry/key")" = "$2" ]; then
            rm -rf "$3"
        else
            rm -rf "$entry"
            mv -T "$3" "$entry"
        fi
    fi
    cache_use "$1" "$2" "$4"
}

# cache_tools PROGRAM...: what each program on PATH is (the file it resolves to, and the Debian
# package and version that brought it), for a key: a new compiler makes a new entry.
cache_tools() {
    local program path package
    for program in "$@"; do
        path=$(readlink -f "$(command -v "$program")")
        package=$(dpkg-query -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
        echo "$program=$path ${package:-?} $(dpkg-query -W -f='${Version}' "$package" 2>/dev/null)"
    done
}
