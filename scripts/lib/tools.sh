# Shared by every script (sourced, not run): the Debian packages each kind of work installs, the
# programs it then calls with the package that brings each, and `need`, which ends a script at
# its start, naming every missing program and its package, instead of twenty minutes in.

# Installed by the scripts that run the Windows build under Wine, and by those that package.
# MinGW-w64 and Wine are big (about 1.4 GB together), so only those scripts install them.
wine_packages=(g++-mingw-w64-x86-64 wine64 xvfb fonts-wqy-microhei)
# dpkg-shlibdeps (dpkg-dev) and file work out the .deb's dependencies; wixl makes the MSI and
# msiinfo (msitools) reads its tables back.
package_packages=(dpkg-dev file g++-mingw-w64-x86-64 wixl msitools unzip
    lintian desktop-file-utils man-db)

# PROGRAM:PACKAGE, where PROGRAM is a command on PATH or an absolute path.
build_tools=(cmake:cmake ctest:cmake ninja:ninja-build c++:build-essential pkg-config:pkg-config
    ccache:ccache)

# The project's own builds go through ccache, cmake's arguments for which are these. Its cache is
# kept per user beside the Windows libraries (scripts/lib/build_cache.sh) unless CCACHE_DIR names
# another, and paths under the checkout count relative to it, so that every clone, in whatever
# folder, hits what another compiled. Clearing it: ccache -C, or removing that folder.
compiler_cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orla/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
fuzz_tools=(clang++-14:clang-14)
# The tests of orla-line's page run it in a real browser; the line's tests run a pooler.
test_tools=(/usr/bin/chromium:chromium /usr/sbin/pgbouncer:pgbouncer)
wine_tools=(x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64
    x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64
    x86_64-w64-mingw32-objdump:binutils-mingw-w64-x86-64
    /usr/lib/wine/wine64:wine64 /usr/lib/wine/wineserver:wine64 Xvfb:xvfb)
package_tools=(cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file wixl:wixl
    msiinfo:msitools unzip:unzip lintian:lintian desktop-file-validate:desktop-file-utils
    man:man-db x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64)

# need PROGRAM:PACKAGE...: returns when every program is there; otherwise names each missing
# one with its package and ends the script with status 1.
need() {
    local pair program missing=()
    for pair in "$@"; do
        program=${pair%%:*}
        if [[ $program == /* ]]; then
            [ -x "$program" ] && continue
        else
            command -v "$program" >/dev/null 2>&1 && continue
        fi
        missing+=("$program (Debian package ${pair#*:})")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local item
    echo "$0: cannot start, missing:" >&2
    for item in "${missing[@]}"; do echo "    $item" >&2; done
    echo "$0: scripts/setup PACKAGE... installs them (as root or through sudo)" >&2
    exit 1
}
