# A plant's load on the line record (sourced by scripts/bench after scripts/lib/line_record.sh):
# N stations of orla-plant, the line library's own code without radios, on a private server,
# directly or through Debian's PgBouncer in transaction mode with fewer server connections than
# stations; orla-line serves the page meanwhile and /today.json is timed.

# How long each plant runs, and its period: an update per station every 17 s, five times the
# line's 85 s, so that a minute holds as many claims and rows as five minutes of the plant (the
# progress each station writes every 2 s and its claim's renewals keep their own pace).
plant_seconds=60
plant_every=17
# The pooler's connections to the server, for all stations together.
plant_pool=20

# PgBouncer in $work/bouncer on a free port, in transaction mode, as nobody when run as root (it
# refuses root). Sets $bouncer_url and $bouncer_pid.
bouncer_start() {
    local folder=$work/bouncer _
    mkdir -p "$folder"
    bouncer_port=$((20000 + RANDOM % 40000))
    echo '"orla" "bench-pw"' >"$folder/users.txt"
    cat >"$folder/pgbouncer.ini" <<INI
[databases]
line = host=127.0.0.1 port=$pg_port dbname=line
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $bouncer_port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $folder/users.txt
pool_mode = transaction
default_pool_size = $plant_pool
max_db_connections = $plant_pool
max_client_conn = 2000
logfile = $folder/log
pidfile = $folder/pid
INI
    chmod 600 "$folder/users.txt"
    [ ${#run_as[@]} -eq 0 ] || chown -R nobody:nogroup "$folder"
    "${run_as[@]}" /usr/sbin/pgbouncer -q "$folder/pgbouncer.ini" &
    bouncer_pid=$!
    bouncer_url="postgresql://orla@127.0.0.1:$bouncer_port/line"
    for _ in $(seq 100); do
        "$pg_bin/psql" -X "$bouncer_url" -Atc 'SELECT 1' >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "bench: PgBouncer did not start" >&2
    cat "$folder/log" >&2
    exit 1
}
bouncer_stop() {
    [ -z "${bouncer_pid:-}" ] || { kill "$bouncer_pid" 2>/dev/null || true; wait "$bouncer_pid" 2>/dev/null || true; }
    bouncer_pid=""
}

# plant_bench N POOLER NOTIFY: N stations, through PgBouncer when POOLER is "pooler"; NOTIFY
# "notify" gives the record the statement-level notification triggers of the release before.
plant_bench() {
    local stations=$1 pooler=$2 notify=$3 url status=0
    # A connection for every station, orla-line and psql.
    pg_options="-c max_connections=$((stations + 20)) -c fsync=off"
    pg_start
    trap 'kill ${page_pids[@]+"${page_pids[@]}"} 2>/dev/null || true; bouncer_stop; pg_stop; rm -rf "$work"' EXIT
    url=$pg_url
    if [ "$pooler" = pooler ]; then
        bouncer_start
        url=$bouncer_url
    fi
    # The record made by one station first, so that every other finds it.
    "$build/bin/orla-plant" --record "$pg_url" --stations 1 --seconds 0.1 --every 0.1 --spool "$work" >/dev/null 2>&1 || true
    pg_psql line -qc 'DELETE FROM orla.updates'
    if [ "$notify" = notify ]; then
        pg_psql line -q <<'SQL'
CREATE FUNCTION orla.notify_line() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('orla_line', TG_TABLE_NAME);
    RETURN NULL;
END $$;
CREATE TRIGGER updates_notify AFTER INSERT ON orla.updates
    FOR EACH STATEMENT EXECUTE FUNCTION orla.notify_line();
CREATE TRIGGER claims_notify AFTER INSERT OR UPDATE OR DELETE ON orla.claims
    FOR EACH STATEMENT EXECUTE FUNCTION orla.notify_line();
SQL
    fi
    line_page_start >/dev/null
    "$build/bin/orla-plant" --record "$url" --stations "$stations" --seconds "$plant_seconds" \
        --every "$plant_every" --spool "$work" >"$work/plant.out" 2>"$work/plant.err" || status=$?
    line_page_stop
    echo "== $stations stations, $([ "$pooler" = pooler ] && echo "through PgBouncer (transaction mode, $plant_pool server connections)" || echo "directly"), $([ "$notify" = notify ] && echo "with the NOTIFY triggers" || echo "without NOTIFY") =="
    cat "$work/plant.out"
    echo "rows stored: $(pg_psql line -Atc "SELECT count(*) FROM orla.updates WHERE station LIKE 'plant-%'")"
    line_page_report
    grep -v 'is not encrypted' "$work/plant.err" | sort | uniq -c | sort -rn | head -5 || true
    bouncer_stop
    pg_stop
    return "$status"
}
