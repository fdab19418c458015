#!/usr/bin/env bash
# Bounded load run of ger17900-server against nginx as the HTTP ceiling.
#
#   bench/server/run.sh            # builds build/bench (Release), runs everything
#   BUILD=build/release bench/server/run.sh
#
# Server and nginx are pinned to cores 0-1 (taskset; the server with
# SERVER_THREADS worker threads, nginx with 2 workers), wrk and the C++
# benchmark to cores 2-5, PostgreSQL to cores 6-9. Every process is started
# here on a free 127.0.0.1 port with its own temporary configuration and
# stopped at the end; the system's nginx and PostgreSQL services are never used.
# Each wrk run lasts DURATION seconds (default 10) at 64 connections and on 1.
# The server logs at LOG_LEVEL (default info, its own default: one line per call);
# getInformacoes at 64 connections is also run at --log-level warn.
set -euo pipefail
DURATION=${DURATION:-10}
source "$(dirname "$0")/common.sh"
build_targets ger17900-server bench_server
BENCH=$root/$BUILD/bin/bench_server

# wrk run: prints "requests/s p50_us" of one run.
load() { # connections url method params
  local threads=$(( $1 < 4 ? $1 : 4 ))
  RPC_METHOD=$3 RPC_PARAMS=$4 taskset -c "$CLIENT_CPUS" wrk -t"$threads" -c"$1" -d"${DURATION}s" --latency \
    -s bench/server/rpc.lua "$2" >"$tmp/wrk.txt"
  local check
  check=$(curl -s -XPOST "$2" -d "{\"jsonrpc\":\"2.0\",\"method\":\"$3\",\"params\":$4,\"id\":1}")
  if [[ $check != *'"result"'* || $check == *'"ok":false'* ]]; then echo "bad reply of $3: $check" >&2; exit 1; fi
  if grep -q 'Non-2xx' "$tmp/wrk.txt"; then echo "wrk saw failed replies:" >&2; cat "$tmp/wrk.txt" >&2; fi
  awk '/^Requests\/sec/ {r=$2} $1=="50%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v)} else if (v ~ /ms$/) {sub(/ms/,"",v); v*=1000} else {sub(/s/,"",v); v*=1000000}; p=v} END {print r, p}' "$tmp/wrk.txt"
}
static() { # connections url
  local threads=$(( $1 < 4 ? $1 : 4 ))
  taskset -c "$CLIENT_CPUS" wrk -t"$threads" -c"$1" -d"${DURATION}s" --latency "$2" >"$tmp/wrk.txt"
  awk '/^Requests\/sec/ {r=$2} $1=="50%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v)} else if (v ~ /ms$/) {sub(/ms/,"",v); v*=1000}; p=v} END {print r, p}' "$tmp/wrk.txt"
}

echo "== demo database and the 2.6 KB reply"
"$SERVER" init-demo "$tmp/demo.db" >/dev/null
start_server "sqlite:$tmp/demo.db"
sqlite_port=$port
mkdir -p "$tmp/www"
curl -s -XPOST "http://127.0.0.1:$sqlite_port/GER17900.rdmOutrasInf" \
  -d '{"jsonrpc":"2.0","method":"getInformacoes","params":["01","2015-12-31T00:00:00"],"id":1}' >"$tmp/www/getinformacoes.json"
echo "reply of getInformacoes (20 lines): $(wc -c <"$tmp/www/getinformacoes.json") bytes"
# The ceiling serves a 2.6 KB JSON file: the reply, padded with blanks.
python3 -c "import sys; p=sys.argv[1]; d=open(p).read(); open(p,'w').write(d + ' ' * max(0, 2662 - len(d)))" \
  "$tmp/www/getinformacoes.json"

echo "== nginx (2 workers, cores $SERVER_CPUS), $(wc -c <"$tmp/www/getinformacoes.json") bytes"
nginx_port=$(free_port)
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx; proxy_temp_path $tmp/nginx; fastcgi_temp_path $tmp/nginx;
  uwsgi_temp_path $tmp/nginx; scgi_temp_path $tmp/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { root $tmp/www; default_type application/json; }
  }
}
CONF
taskset -c "$SERVER_CPUS" nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx" 2>>"$tmp/nginx/error.log" &
pids+=($!)
sleep 0.5
read -r nginx64 nginx64p50 < <(static 64 "http://127.0.0.1:$nginx_port/getinformacoes.json")
read -r nginx1 nginx1p50 < <(static 1 "http://127.0.0.1:$nginx_port/getinformacoes.json")

echo "== SQLite"
url=http://127.0.0.1:$sqlite_port/GER17900.rdmOutrasInf
read -r gi64 gi64p50 < <(load 64 "$url" getInformacoes '["01","2015-12-31T00:00:00"]')
read -r gi1 gi1p50 < <(load 1 "$url" getInformacoes '["01","2015-12-31T00:00:00"]')
read -r px64 px64p50 < <(load 64 "$url" getPrxOutrasInf '[]')
read -r px1 px1p50 < <(load 1 "$url" getPrxOutrasInf '[]')
GER17900_BENCH_PORT=$sqlite_port GER17900_BENCH_NGINX_PORT=$nginx_port taskset -c "$CLIENT_CPUS" "$BENCH" \
  --benchmark_counters_tabular=true --benchmark_out="$tmp/bench_sqlite.json" --benchmark_out_format=json \
  | tee "$tmp/bench_sqlite.txt"
stop_server
start_server "sqlite:$tmp/demo.db" warn
url=http://127.0.0.1:$port/GER17900.rdmOutrasInf
read -r giw64 giw64p50 < <(load 64 "$url" getInformacoes '["01","2015-12-31T00:00:00"]')
stop_server

echo "== PostgreSQL (cores $PG_CPUS)"
if [[ -x $PGBIN/initdb ]]; then
  start_pg
  pgdb=postgresql://postgres@127.0.0.1:$pg_port/postgres
  "$SERVER" init-demo --db "$pgdb" >/dev/null
  start_server "$pgdb" "$LOG_LEVEL" "$PG_SERVER_THREADS"
  url=http://127.0.0.1:$port/GER17900.rdmOutrasInf
  read -r pg64 pg64p50 < <(load 64 "$url" getInformacoes '["01","2015-12-31T00:00:00"]')
  read -r pg1 pg1p50 < <(load 1 "$url" getInformacoes '["01","2015-12-31T00:00:00"]')
  GER17900_BENCH_PORT=$port taskset -c "$CLIENT_CPUS" "$BENCH" --benchmark_filter='GetInformacoes|SetOutrasInf' \
    --benchmark_counters_tabular=true --benchmark_out="$tmp/bench_pg.json" --benchmark_out_format=json \
    | tee "$tmp/bench_pg.txt"
  stop_server
else
  pg64=0 pg64p50=0 pg1=0 pg1p50=0
  echo "PostgreSQL binaries not found in $PGBIN; skipped"
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# A figure of bench_server's JSON output: benchmark name, field[, back end].
figure() {
  python3 -c 'import json,os,sys
p=sys.argv[1]
d=json.load(open(p)) if os.path.exists(p) else {"benchmarks": []}
print(next((b[sys.argv[3]] for b in d["benchmarks"] if b["name"]==sys.argv[2]), 0))' "$tmp/bench_${3:-sqlite}.json" "$1" "$2"
}
ginfo_p99=$(figure "BM_GetInformacoes/min_time:2.000/real_time/threads:64" p99_us)
nginx_p99=$(figure "BM_NginxStatic/min_time:2.000/real_time/threads:64" p99_us)
ginfo_1p50=$(figure "BM_GetInformacoes/min_time:2.000/real_time" p50_us)
nginx_1p50=$(figure "BM_NginxStatic/min_time:2.000/real_time" p50_us)
set64=$(figure "BM_SetOutrasInf/min_time:2.000/real_time/threads:64" items_per_second)
pgset64=$(figure "BM_SetOutrasInf/min_time:2.000/real_time/threads:64" items_per_second pg)
echo
echo "== summary (wrk, ${DURATION}s per run; requests/s and p50 latency in microseconds)"
printf '%-34s %12s %10s %12s %10s %8s\n' "call" "64 conn r/s" "p50 us" "1 conn r/s" "p50 us" "x nginx"
printf '%-34s %12s %10s %12s %10s %8s\n' "nginx static 2.6 KB" "$nginx64" "$nginx64p50" "$nginx1" "$nginx1p50" "1.00"
printf '%-34s %12s %10s %12s %10s %8s\n' "getInformacoes 20 lines, SQLite" "$gi64" "$gi64p50" "$gi1" "$gi1p50" "$(ratio "$gi64" "$nginx64")"
printf '%-34s %12s %10s %12s %10s %8s\n' "  the same, --log-level warn" "$giw64" "$giw64p50" "" "" "$(ratio "$giw64" "$nginx64")"
printf '%-34s %12s %10s %12s %10s %8s\n' "getPrxOutrasInf, SQLite" "$px64" "$px64p50" "$px1" "$px1p50" "$(ratio "$px64" "$nginx64")"
printf '%-34s %12s %10s %12s %10s %8s\n' "getInformacoes 20 lines, PostgreSQL" "$pg64" "$pg64p50" "$pg1" "$pg1p50" "$(ratio "$pg64" "$nginx64")"
echo
echo "== against the goals (log level $LOG_LEVEL; connection threads $SERVER_THREADS, on PostgreSQL $PG_SERVER_THREADS; $CALL_THREADS call threads; load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-58s %10s   %s\n' "getInformacoes SQLite, 64 connections, x nginx" "$(ratio "$gi64" "$nginx64")" ">= 0.80"
printf '%-58s %10s   %s\n' "getInformacoes, 1 connection, p50 x nginx's (wrk)" "$(ratio "$gi1p50" "$nginx1p50")" "<= 1.15"
printf '%-58s %10s   %s\n' "  the same by bench_server ($ginfo_1p50 / $nginx_1p50 us)" "$(ratio "$ginfo_1p50" "$nginx_1p50")" "<= 1.15"
printf '%-58s %10s   %s\n' "getInformacoes, 64 connections, p99 x nginx's ($ginfo_p99 / $nginx_p99 us)" "$(ratio "$ginfo_p99" "$nginx_p99")" "<= 1.25"
printf '%-58s %10s   %s\n' "getInformacoes PostgreSQL, 64 connections, x nginx" "$(ratio "$pg64" "$nginx64")" ">= 0.65"
printf '%-58s %10.0f   %s\n' "setOutrasInf durable, SQLite, 64 connections, calls/s" "$set64" ">= 60000"
printf '%-58s %10.0f   %s\n' "setOutrasInf durable, PostgreSQL, 64 connections, calls/s" "$pgset64" ">= 10000"
