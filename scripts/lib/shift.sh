# scripts/soak --shift: a production shift in one orla-cli --all-adapters --repeat session,
# against orla-sim adapters on each of which accessories come one after another (--conveyor)
# and take a one-block image. Prints a row every STEP updates: updates, failures, the
# session's open descriptors and its resident memory; ends with the verdict against the goal
# (descriptors within 5 of the start, memory growing less than 2 MB, no failure).
# Sourced by scripts/soak with $build set; shift_run UPDATES ADAPTERS STEP.

shift_run() {
    local updates=$1 adapters=$2 step=$3
    local bin=$build/bin work i port args=() sims=()
    work=$(mktemp -d)
    # The accessories' locks in a folder of the shift's own.
    export XDG_RUNTIME_DIR=$work
    "$bin/orla-make-firmware" "$work" >/dev/null
    # The resident region and one block of the application.
    head -c $((0x2800 + 16)) "$work/135.bin" >"$work/small.bin"
    # Each conveyor holds more than its share, so that no adapter runs dry first.
    local share=$(((updates + adapters - 1) / adapters * 2 + 20))
    for i in $(seq "$adapters"); do
        "$bin/orla-sim" --scan-time 1 --conveyor "$share" \
            --device "address=A0:B1:C2:$(printf %02X "$i"):00:00" >"$work/sim-$i" 2>&1 &
        sims+=($!)
    done
    trap 'kill "${sims[@]}" 2>/dev/null; rm -rf "$work"' RETURN
    for i in $(seq "$adapters"); do
        for _ in $(seq 100); do
            grep -q 'adapter on' "$work/sim-$i" && break
            sleep 0.05
        done
        port=$(grep -m1 -o '/dev/pts/[0-9]*' "$work/sim-$i")
        args+=(--port "$port")
    done
    "$bin/orla-cli" --all-adapters --repeat --firmware "$work/small.bin" --report "$work/shift.csv" \
        "${args[@]}" >/dev/null 2>"$work/cli.err" &
    local cli=$!
    local start=$SECONDS done=0 failed=0 fds runs rss fds0="" rss0="" next=0 worst=0 peak=0
    printf '%8s %8s %11s %22s %11s %9s\n' updates failures descriptors "ports, pipes and locks" \
        "rss (KiB)" seconds
    while kill -0 "$cli" 2>/dev/null; do
        # The report appears once the adapters are found.
        done=$(grep -c ',success,' "$work/shift.csv" 2>/dev/null) || done=${done:-0}
        failed=$(grep -c ',fail,\|,interrupted,' "$work/shift.csv" 2>/dev/null) || failed=${failed:-0}
        local targets
        targets=$(find "/proc/$cli/fd" -mindepth 1 -printf '%l\n' 2>/dev/null) || true
        runs=$(grep -c '^/dev/pts/\|^/dev/tty\|^pipe:\|\.lock$' <<<"$targets") || runs=0
        fds=$(($(grep -c . <<<"$targets") - runs))
        rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$cli/status" 2>/dev/null || echo 0)
        local row=""
        if [ -z "$fds0" ] && [ "$done" -ge "$adapters" ]; then
            fds0=$fds rss0=$rss row="  (the start)"
        fi
        if [ -n "$fds0" ]; then
            local drift=$((fds > fds0 ? fds - fds0 : fds0 - fds))
            [ "$drift" -le "$worst" ] || worst=$drift
            [ "$rss" -le "$peak" ] || peak=$rss
        fi
        if [ "$done" -ge "$next" ] || [ -n "$row" ]; then
            printf '%8d %8d %11d %22d %11d %9d%s\n' "$done" "$failed" "$fds" "$runs" "$rss" \
                $((SECONDS - start)) "$row"
            [ "$done" -lt "$next" ] || next=$((next + step))
        fi
        [ "$done" -lt "$updates" ] || break
        sleep 1
    done
    kill -INT "$cli" 2>/dev/null || true
    local status=0
    wait "$cli" || status=$?
    printf '%8d %8d %11s %22s %11s %9d  (the end: exit %d)\n' "$done" "$failed" - - - \
        $((SECONDS - start)) "$status"
    local growth=$((peak - rss0))
    echo "shift: $done updates, $failed failed, descriptors (ports, pipes and locks aside) $fds0 at the" \
        "start, at most $worst away;" \
        "resident memory $rss0 KiB at the start, $peak KiB at most (+$growth KiB)"
    if [ "$failed" -ne 0 ] || [ "$worst" -gt 5 ] || [ "$growth" -ge 2048 ] || [ "$done" -lt "$updates" ] ||
        [ "$status" -ne 0 ]; then
        echo "shift: short of the goal" >&2
        grep -v ' success \|the run ended\|Update success' "$work/cli.err" | tail -20 >&2
        return 1
    fi
    echo "shift: the goal is met"
}
