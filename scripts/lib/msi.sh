# Shared by scripts/package and scripts/test-package (sourced, not run): Orla's Windows installer,
# made with wixl (msitools) from packaging/orla.wxs and a folder that holds the zip's files.

# msi_version VERSION: the installer's version for the project's four-field one. Windows
# Installer compares only the first three fields, the third at most 65535, so a.b.c.d becomes
# a.b.(c * 1000 + d): 1.0.0.2 is 1.0.2, 1.0.1.0 is 1.0.1000.
msi_version() {
    local major minor patch tweak
    IFS=. read -r major minor patch tweak <<<"$1"
    tweak=${tweak:-0}
    if [ "$major" -gt 255 ] || [ "$minor" -gt 255 ] || [ "$tweak" -gt 999 ] ||
        [ $((patch * 1000 + tweak)) -gt 65535 ]; then
        echo "$0: version $1 has no installer version (at most 255.255.65.535)" >&2
        return 1
    fi
    echo "$major.$minor.$((patch * 1000 + tweak))"
}

# make_msi FOLDER INSTALLER-VERSION OUTPUT
make_msi() {
    # wixl takes the files' paths only relative to the current folder.
    wixl -a x64 -D "Version=$2" -D "SourceDir=$(realpath --relative-to=. "$1")" \
        -D IconFile=res/icons/orla.ico -o "$3" packaging/orla.wxs
}
