# Shared by the scripts that build a library for Windows from Debian's own source package
# (sourced, not run): a deb-src entry for the archive, the versions it serves, and fetching one.
# The caller has sourced scripts/lib/tools.sh and scripts/lib/apt.sh, and installed dpkg-dev.

# debian_source_entry PACKAGE: the archive serves source packages only to a deb-src entry: one
# beside each deb entry of the system's sources, in a file of its own, added once.
debian_source_entry() {
    local package=$1
    debian_source_served "$package" && return 0
    local sudo="" sources=/etc/apt/sources.list.d/orla-deb-src.sources tmp f
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    tmp=$(mktemp)
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ "$f" = "$sources" ] && continue
            # Each deb822 stanza of Debian's own archive, as deb-src.
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /deb\.debian\.org|debian\.org\/debian/ {
                     sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
        done
        if [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb \(.*debian.*\)$/\1/p' /etc/apt/sources.list | while read -r uri suite comps; do
                [ -n "$comps" ] || continue
                printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$comps"
            done
        fi
    } >"$tmp"
    [ -s "$tmp" ] || { rm -f "$tmp"; echo "$0: no deb entry of Debian's archive to put a deb-src beside" >&2; exit 1; }
    echo "$(basename "$0"): adding $sources" >&2
    $sudo install -m 644 "$tmp" "$sources"
    rm -f "$tmp"
    apt_get update -qq
    debian_source_served "$package" || { echo "$0: the archive serves no source of $package" >&2; exit 1; }
}

debian_source_served() {
    [ -n "$(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Package: //p')" ]
}

# debian_source_versions PACKAGE: the versions the archive serves, newest first, down to the
# oldest it lists (a security update's source can be listed before its mirror has it).
debian_source_versions() {
    apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -Vr
}

# debian_source_fetch PACKAGE DIR LOG VERSION...: unpacks the first of the versions the mirror
# has into DIR and prints that version; ends the script, showing LOG, when none could be fetched.
debian_source_fetch() {
    local package=$1 dir=$2 log=$3 version
    shift 3
    for version in "$@"; do
        if (cd "$dir" && apt-get source -qq "$package=$version" >"$log" 2>&1); then
            echo "$version"
            return 0
        fi
        rm -rf "${dir:?}"/*
    done
    cat "$log" >&2
    echo "$0: no source of $package could be fetched" >&2
    exit 1
}
