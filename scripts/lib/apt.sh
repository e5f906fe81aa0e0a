# Shared by the scripts that call apt-get (sourced, not run): apt_get waits, for a bounded time
# and saying so on stderr, while another apt or dpkg on the machine holds its locks (on a fresh
# machine, the upgrade that runs at boot), instead of ending at once with "Could not get lock".
# apt-get's DPkg::Lock::Timeout waits for dpkg's locks only: apt 2.6's `apt-get update` ends at
# once on the lists lock.

apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
    /var/cache/apt/archives/lock)
# An upgrade at boot takes a few minutes; one still running after this is stuck.
apt_lock_wait=600

# apt_lock_holder: "/var/lib/dpkg/lock-frontend (process 812, unattended-upgr)" for the first lock
# another process holds; nothing when none is held. apt and dpkg lock with fcntl(), and
# /proc/locks lists such a lock by its file's device and inode.
apt_lock_holder() {
    local path id pid
    for path in "${apt_locks[@]}"; do
        [ -e "$path" ] || continue
        id=$(printf '%02x:%02x:%s' $(stat -c '%Hd %Ld %i' "$path"))
        # "1: POSIX  ADVISORY  WRITE 812 fe:00:405102 0 EOF"; a waiter's line has "->" after "1:".
        pid=$(awk -v id="$id" '$2 != "->" && $6 == id { print $5; exit }' /proc/locks)
        [ -n "$pid" ] || continue
        echo "$path (process $pid, $(cat "/proc/$pid/comm" 2>/dev/null || echo gone))"
        return 0
    done
}

# apt_wait [DEADLINE]: returns once no other process holds apt's locks, or, at DEADLINE (in
# $SECONDS; apt_lock_wait seconds from now when not given), says which one still does and
# returns 1.
apt_wait() {
    local holder said=""
    local deadline=${1:-$((SECONDS + apt_lock_wait))}
    while holder=$(apt_lock_holder) && [ -n "$holder" ]; do
        if [ $SECONDS -ge $deadline ]; then
            echo "${0##*/}: another apt still holds $holder after $((apt_lock_wait / 60)) minutes; run this again once it is done" >&2
            return 1
        fi
        if [ -z "$said" ]; then
            echo "${0##*/}: waiting for another apt to finish: it holds $holder; at most $((apt_lock_wait / 60)) minutes" >&2
            said=yes
        fi
        sleep 2
    done
}

# apt_get ARGUMENTS...: apt-get as root (through sudo when not), once the locks are free; when
# it failed because another apt took a lock first, it waits and runs again.
apt_get() {
    local sudo="" deadline=$((SECONDS + apt_lock_wait))
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    while :; do
        apt_wait $deadline || return 1
        $sudo apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 1)) "$@" &&
            return 0
        [ -n "$(apt_lock_holder)" ] && [ $SECONDS -lt $deadline ] || return 1
    done
}
