# The line record's bench (sourced by scripts/bench, after $build, $sim and $work are set): a
# private PostgreSQL server, and N stations over four simulated adapters each, all seeing the
# same accessories: 24, or one for each adapter of a larger line, so that every station works.

pg_bin=/usr/lib/postgresql/15/bin
run_as=()

# A server of the bench's own in $work/pg, on a free port of 127.0.0.1 and a socket there; as
# nobody when run as root (the server refuses root), with the settings in $pg_options ("-c
# name=value..."). Sets $pg_port and $pg_url.
pg_start() {
    mkdir -p "$work/pg"
    echo "bench-pw" >"$work/pg/pw"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$work/pg"
        chmod o+x "$work"
        run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    fi
    "${run_as[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U orla --pwfile="$work/pg/pw" --auth-local=trust \
        --auth-host=scram-sha-256 --no-sync -E UTF8 --locale=C >"$work/pg/initdb.log" 2>&1
    # A port no one uses: the server refuses to start on one that is taken.
    local _
    for _ in $(seq 20); do
        pg_port=$((20000 + RANDOM % 40000))
        "${run_as[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w -t 60 \
            -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1 ${pg_options:-}" start >/dev/null && break
        pg_port=""
    done
    [ -n "$pg_port" ] || { echo "bench: the PostgreSQL server did not start" >&2; cat "$work/pg/log" >&2; exit 1; }
    pg_psql postgres -c 'CREATE DATABASE line' >/dev/null
    # The password from the environment, not from a command line that ps shows.
    export PGPASSWORD=bench-pw
    pg_url="postgresql://orla@127.0.0.1:$pg_port/line"
}
# pg_tls: the server started again with TLS, logging each connection, with certificates made in
# $work/pg/tls: a test CA, the server's for localhost, one for the role orla (which logs in with
# it over TLS, no password), and a CA of another.
pg_tls() {
    local tls=$work/pg/tls name
    mkdir -p "$tls"
    (
        cd "$tls"
        local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
        openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Orla test CA" -keyout ca.key -out ca.crt
        openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Another CA" -keyout other-ca.key -out other-ca.crt
        echo "subjectAltName=DNS:localhost" >server.ext
        for name in server:localhost orla:orla; do
            openssl req "${key[@]}" -subj "/CN=${name#*:}" -keyout "${name%%:*}.key" -out "${name%%:*}.csr"
            openssl x509 -req -in "${name%%:*}.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
                $([ "${name%%:*}" = server ] && echo "-extfile server.ext") -out "${name%%:*}.crt"
        done
    ) >"$work/pg/tls.log" 2>&1 || { cat "$work/pg/tls.log" >&2; echo "$0: cannot make the certificates" >&2; exit 1; }
    chmod 600 "$tls"/*.key
    [ ${#run_as[@]} -eq 0 ] || chown -R nobody:nogroup "$tls"
    # The server's key is its own; the client's is read by the station, as root here.
    [ ${#run_as[@]} -eq 0 ] || chown root "$tls/orla.key"
    { echo "hostssl line orla 127.0.0.1/32 cert"; cat "$work/pg/data/pg_hba.conf"; } >"$work/pg/hba.tmp"
    cat "$work/pg/hba.tmp" >"$work/pg/data/pg_hba.conf"
    "${run_as[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null
    "${run_as[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w -t 60 \
        -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$tls/server.crt -c ssl_key_file=$tls/server.key -c ssl_ca_file=$tls/ca.crt -c log_connections=on" \
        start >/dev/null || { cat "$work/pg/log" >&2; echo "$0: the PostgreSQL server did not start with TLS" >&2; exit 1; }
}
pg_stop() { "${run_as[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true; }
# pg_psql DATABASE ARGUMENT...: psql as the superuser over the socket.
pg_psql() {
    local database=$1
    shift
    "$pg_bin/psql" -X -h "$work/pg" -p "$pg_port" -U orla -d "$database" "$@"
}

line_record_bench() {
    local stations=$1 adapters=4 accessories=24 i k devices=() cli_pids=() sim_pids=()
    [ $((stations * adapters)) -le "$accessories" ] || accessories=$((stations * adapters))
    head -c $((0x2800 + 16)) res/firmware/135.bin >"$work/small.bin"
    pg_start
    trap 'kill "${cli_pids[@]}" "${sim_pids[@]}" ${page_pids[@]+"${page_pids[@]}"} 2>/dev/null || true; pg_stop; rm -rf "$work"' EXIT
    for i in $(seq "$accessories"); do
        devices+=("address=A0:B1:C2:D3:E6:$(printf %02X "$i")")
    done
    export XDG_DATA_HOME=$work/data
    local started=$SECONDS
    for k in $(seq "$stations"); do
        local ports=()
        for i in $(seq "$adapters"); do
            # A scan hears at most 5 accessories, the first ones an adapter lists: each adapter
            # lists the same 24 from another place, so that every one is among the first 5 of
            # some adapter and none waits behind accessories that are done.
            local first=$(( ((k - 1) * adapters + i - 1) * 2 % accessories )) order=() j
            for j in $(seq 0 $((accessories - 1))); do
                order+=(--device "${devices[$(( (first + j) % accessories ))]}")
            done
            "$sim" --scan-time 1 --summary "$work/sim-$k-$i.summary" "${order[@]}" >"$work/sim-$k-$i" 2>/dev/null &
            sim_pids+=($!)
            local _
            for _ in $(seq 100); do
                grep -q 'adapter on' "$work/sim-$k-$i" 2>/dev/null && break
                sleep 0.05
            done
            ports+=(--port "$(grep -m1 -o '/dev/pts/[0-9]*' "$work/sim-$k-$i")")
        done
        # A machine of its own: a lock folder of its own.
        mkdir -p "$work/run-$k"
        XDG_RUNTIME_DIR=$work/run-$k "$build/bin/orla-cli" --all-adapters --repeat "${ports[@]}" \
            --firmware "$work/small.bin" --record "$pg_url" --station "line1-pc$k" \
            >"$work/cli-$k.out" 2>"$work/cli-$k.err" &
        cli_pids+=($!)
        # The page from the first station on, which makes the record.
        [ "$k" -gt 1 ] || line_page_start
    done
    local done=0
    for _ in $(seq 600); do
        done=$(pg_psql line -Atc "SELECT count(*) FROM orla.updates WHERE outcome = 'success' AND $ours" 2>/dev/null || echo 0)
        [ "$done" -ge "$accessories" ] && break
        sleep 1
    done
    local took=$((SECONDS - started))
    line_page_stop
    # One more scan on every adapter, so that a second update of any accessory would show.
    sleep 12
    kill -INT "${cli_pids[@]}" 2>/dev/null || true
    local status=0
    for i in "${cli_pids[@]}"; do wait "$i" || status=$?; done
    kill "${sim_pids[@]}" 2>/dev/null || true
    wait "${sim_pids[@]}" 2>/dev/null || true
    cli_pids=()
    sim_pids=()

    echo "== orla.updates =="
    pg_psql line -c "SELECT station, adapter, address, image_crc16_arc, outcome, seconds, attempts, time FROM orla.updates WHERE $ours ORDER BY time"
    echo "== orla.today =="
    pg_psql line -c "SELECT * FROM orla.today ORDER BY station, outcome"
    local once twice transfers
    once=$(pg_psql line -Atc "SELECT count(DISTINCT address) FROM orla.updates WHERE outcome = 'success' AND $ours")
    twice=$(pg_psql line -Atc "SELECT count(*) FROM (SELECT address FROM orla.updates WHERE $ours GROUP BY address HAVING count(*) > 1) AS t")
    transfers=$(cat "$work"/sim-*.summary | grep -c '^accessory .*: transfers [1-9]' || true)
    echo "stations $stations, adapters $((stations * adapters)), accessories $accessories: $once updated in $took s, $twice recorded more than once, $transfers received an image (each on one adapter: $(cat "$work"/sim-*.summary | awk '/^accessory .*: transfers/ { n += $4 } END { print n + 0 }') transfers in all); orla-cli exit statuses all 0: $([ "$status" -eq 0 ] && echo yes || echo "no ($status)")"
    for k in $(seq "$stations"); do
        echo "line1-pc$k: $(grep -o 'the record added .*' "$work/cli-$k.err" || echo 'no figures')"
    done
    local medians largest
    medians=$(grep -ho 'added [0-9.]* ms median' "$work"/cli-*.err | awk '{ print $2 }' | sort -g)
    largest=$(grep -ho '[0-9.]* ms at most' "$work"/cli-*.err | awk '{ print $1 }' | sort -g | tail -1)
    echo "line-wide: the stations' medians $(echo $medians | sed 's/ / ms, /g') ms; largest ${largest:-?} ms"
    line_page_report
    grep -h 'database is away\|refused' "$work"/cli-*.err || true
    [ "$once" -eq "$accessories" ] && [ "$twice" -eq 0 ] && [ "$status" -eq 0 ]
}

# The line's page while the stations work: once the first station made the record, a day of a
# 30-station line (30 x 400 rows, at other addresses) goes in beside theirs, then orla-line
# serves it and /today.json is asked every 0.2 s until line_page_stop.
page_pids=()
kDayPrefix=A0:B1:C2:D4:
# The stations' own rows, apart from that day.
ours="address NOT LIKE '$kDayPrefix%'"
line_page_start() {
    local _ page_port
    for _ in $(seq 200); do
        [ "$(pg_psql line -Atc "SELECT to_regclass('orla.updates') IS NOT NULL" 2>/dev/null)" = t ] && break
        sleep 0.1
    done
    pg_psql line -qc "INSERT INTO orla.updates SELECT gen_random_uuid(),
        date_trunc('day', now() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'
            + random() * (now() - (date_trunc('day', now() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC')),
        'line1-pc' || (1 + i % 30), '/dev/ttyACM' || (i % 4),
        '$kDayPrefix' || lpad(to_hex(i / 256), 2, '0') || ':' || lpad(to_hex(i % 256), 2, '0'), 0,
        CASE WHEN i % 50 = 0 THEN 'fail' ELSE 'success' END, 80 + random() * 10, 1
        FROM generate_series(0, 30 * 400 - 1) AS i"
    page_port=$((20000 + RANDOM % 40000))
    "$build/bin/orla-line" --record "$pg_url" --listen "127.0.0.1:$page_port" >"$work/line.out" 2>"$work/line.err" &
    page_pids+=($!)
    for _ in $(seq 100); do
        grep -q 'page is on' "$work/line.out" 2>/dev/null && break
        sleep 0.05
    done
    page_url="http://127.0.0.1:$page_port"
    echo "bench: the line's page is on $page_url/"
    (
        while [ ! -e "$work/page-stop" ]; do
            curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "$page_url/today.json" >>"$work/page-times" || true
            sleep 0.2
        done
    ) &
    page_pids+=($!)
}
line_page_stop() {
    touch "$work/page-stop"
    wait "${page_pids[1]}" 2>/dev/null || true
}
line_page_report() {
    kill "${page_pids[0]}" 2>/dev/null || true
    wait "${page_pids[0]}" 2>/dev/null || true
    page_pids=()
    local rows
    rows=$(pg_psql line -Atc 'SELECT count(*) FROM orla.updates')
    awk '$1 == 200 { print $2 * 1000 }' "$work/page-times" | sort -g |
        awk -v rows="$rows" -v bad="$(awk '$1 != 200' "$work/page-times" | wc -l)" '{ t[++n] = $1 }
            END { if (n == 0) { print "the page: no answer from /today.json"; exit }
                  m = n % 2 ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
                  printf "the page: /today.json answered in %.1f ms median, %.1f ms at most (%d answers, %d not 200), %d rows in the record\n", m, t[n], n, bad, rows }'
}
