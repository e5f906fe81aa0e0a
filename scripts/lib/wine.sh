# Shared by the scripts that run Orla's Windows build under Wine (sourced, not run): installing
# MinGW-w64, Wine and Xvfb, the cross build, a virtual display, a fresh Wine prefix, and
# simulators behind its COM ports. The caller sets $work, a scratch folder it removes.

# Debian's wine64 puts no wine on PATH.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
declare -A sim_pids=()
xvfb_pid=""
# Room for the dialog drawn at 192 DPI, twice its size at 96.
screen_size=1600x1200

source scripts/lib/tools.sh

# wine_install [PACKAGE]...: MinGW-w64, Wine and Xvfb, and any further packages named.
wine_install() {
    scripts/setup "${wine_packages[@]}" "$@"
    need "${build_tools[@]}" "${wine_tools[@]}"
}

# wine_build TARGET...: the Windows executables, in build/windows/bin.
wine_build() {
    # orla-cli.exe links libpq for Windows and the OpenSSL under it, each built once by its own
    # script.
    scripts/openssl-windows
    scripts/libpq-windows
    # A toolchain file counts only when the build folder is first made.
    local toolchain=()
    [ -f build/windows/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
    cmake -S . -B build/windows -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORLA_WERROR=ON "${compiler_cache[@]}" >/dev/null
    cmake --build build/windows -j "$(nproc)" --target "$@"
}

# The simulator, built for the host if it is missing from the default place.
wine_simulator() {
    local sim=$1
    if [ ! -x "$sim" ] && [ "$sim" = build/test/bin/orla-sim ]; then
        cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLA_WERROR=ON \
            "${compiler_cache[@]}" >/dev/null
        cmake --build build/test -j "$(nproc)" --target orla-sim
    fi
    [ -x "$sim" ] || { echo "$0: no simulator at $sim" >&2; exit 1; }
}

# A virtual display of our own, with no window manager, for the dialogs. Wine's desktop process
# starts with a prefix's first process, so this comes before the prefix.
wine_display() {
    unset WAYLAND_DISPLAY
    Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(head -1 "$work/display")"
}

# A fresh prefix with no COM ports of its own and one server for every run after it.
wine_prefix() {
    export WINEPREFIX=$work/prefix WINEDEBUG=-all
    # No Mono or Gecko to install, and no menu entries or file types of Windows programs put
    # into this machine's own desktop (an installer's shortcuts would be).
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    "$wine" wineboot --init </dev/null >"$work/wineboot.log" 2>&1
    # The mount manager would point com1 at /dev/ttyS0 again whenever the prefix's services start.
    "$wine" reg add 'HKLM\System\CurrentControlSet\Services\MountMgr' /v Start /t REG_DWORD /d 4 /f \
        </dev/null >>"$work/wineboot.log" 2>&1
    # Windows live on a desktop of Wine's own, which moves, activates and closes them as Windows
    # does. As top-level X windows with no window manager, each hidden window costs a 2 s wait
    # for a window manager that never answers.
    "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
        </dev/null >>"$work/wineboot.log" 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$screen_size" /f \
        </dev/null >>"$work/wineboot.log" 2>&1
    # A Chinese Windows has 宋体 and Chinese in its captions; here a Chinese font of the system
    # stands in for both, so that the dialogs' Chinese texts are drawn, not just held.
    local fonts='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
    "$wine" reg add "$fonts\FontSubstitutes" /v 宋体 /d "WenQuanYi Micro Hei" /f \
        </dev/null >>"$work/wineboot.log" 2>&1
    "$wine" reg add "$fonts\FontLink\SystemLink" /v Tahoma /t REG_MULTI_SZ \
        /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f </dev/null >>"$work/wineboot.log" 2>&1
    "$wineserver" -k
    "$wineserver" -w
    rm -f "$WINEPREFIX"/dosdevices/com*
    # Its services start now, with nothing of ours as their stdout.
    "$wineserver" -p </dev/null >"$work/wineserver.log" 2>&1
    "$wine" wineboot </dev/null >>"$work/wineboot.log" 2>&1
}

# wine_dpi DPI: the prefix's display scale (Wine's LogPixels), read when the Wine server starts,
# so the server is started anew.
wine_dpi() {
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        </dev/null >>"$work/wineboot.log" 2>&1
    "$wineserver" -k
    "$wineserver" -w
    "$wineserver" -p </dev/null >>"$work/wineserver.log" 2>&1
}

wine_cleanup() {
    local pid
    for pid in "${sim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    "$wineserver" -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}

# start_sim NAME COM-NUMBER [OPTION]...: an orla-sim ($sim) behind COMn, writing its summary at
# exit.
start_sim() {
    local name=$1 com=$2
    shift 2
    "$sim" --summary "$work/$name.summary" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    sim_pids[$name]=$!
    local banner="" _
    for _ in $(seq 100); do
        banner=$(grep -m1 'adapter on' "$work/$name.out" || true)
        [ -n "$banner" ] && break
        sleep 0.1
    done
    [ -n "$banner" ] || { echo "$0: orla-sim did not start" >&2; cat "$work/$name.err" >&2; exit 1; }
    ln -sfn "${banner##* }" "$WINEPREFIX/dosdevices/com$com"
}

# stop_sim NAME [GRACE]: gives a simulator GRACE seconds to end by itself, then ends it, and
# waits for its summary.
stop_sim() {
    local pid=${sim_pids[$1]} _
    for _ in $(seq $((${2:-0} * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "sim_pids[$1]"
}

# The Windows path of a file here, for the command lines of Windows programs.
winepath_of() { echo "Z:$(realpath "$1" | tr / '\\')"; }
