#!/usr/bin/env bash
# The office simulator (bench_office) on SQLite and on PostgreSQL: for each number of
# users in USERS (default "10 100 500"), a fresh database, the server started as
# run.sh starts it (durable SQLite; PostgreSQL in a cluster of its own on 127.0.0.1)
# and bench_office for DURATION seconds (default 20) after WARMUP seconds (default 3).
#
#   bench/server/office.sh
#   USERS="10 100" DURATION=5 BACKENDS=sqlite bench/server/office.sh
#
# Each database is made by the server's own init-demo with a chart of ACCOUNTS
# accounts (default 5000, so that no line runs out of accounts to link); the
# companies 00 to 99 that the users work on are added by SQL. The cores, the server's
# threads and its log level are run.sh's (common.sh); bench_office runs on the
# client cores. A run's figures are printed as it ends, the goals' figures at the end.
set -euo pipefail
DURATION=${DURATION:-20}
WARMUP=${WARMUP:-3}
USERS=${USERS:-10 100 500}
BACKENDS=${BACKENDS:-sqlite postgresql}
ACCOUNTS=${ACCOUNTS:-5000}
source "$(dirname "$0")/common.sh"
build_targets ger17900-server bench_office
OFFICE=$root/$BUILD/bin/bench_office

# The companies 00 to 99 where missing (the demo holds 01 to 05), in SQL that both
# databases take.
companies_sql() {
  echo "BEGIN;"
  for c in $(seq -w 0 99); do
    echo "INSERT INTO EMPRESA (CDEMPRESA, NMEMPRESA) SELECT '$c', 'Empresa Simulada $c'" \
         "WHERE NOT EXISTS (SELECT 1 FROM EMPRESA WHERE CDEMPRESA = '$c');"
  done
  echo "COMMIT;"
}

# One run over the database $2 (a --db argument) of back end $1 with $3 users, the
# server on $4 connection threads; its output goes to $tmp/office-$1-$3.txt too.
office() {
  start_server "$2" "$LOG_LEVEL" "$4"
  echo "-- $3 users, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  taskset -c "$CLIENT_CPUS" "$OFFICE" --port "$port" --db "$2" --users "$3" --seconds "$DURATION" \
    --warmup "$WARMUP" | tee "$tmp/office-$1-$3.txt"
  echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  stop_server
}

for backend in $BACKENDS; do
  case $backend in
    sqlite)
      echo "== SQLite, durable (server on cores $SERVER_CPUS, $SERVER_THREADS connection threads)"
      for n in $USERS; do
        db=$tmp/office-$n.db
        "$SERVER" init-demo "$db" --accounts "$ACCOUNTS" >/dev/null
        companies_sql | sqlite3 "$db"
        office sqlite "sqlite:$db" "$n" "$SERVER_THREADS"
      done ;;
    postgresql)
      if [[ ! -x $PGBIN/initdb ]]; then echo "PostgreSQL binaries not found in $PGBIN; skipped"; continue; fi
      start_pg
      echo "== PostgreSQL (cores $PG_CPUS; server on cores $SERVER_CPUS, $PG_SERVER_THREADS connection threads)"
      for n in $USERS; do
        psql -q -h 127.0.0.1 -p "$pg_port" -U postgres -c "CREATE DATABASE office$n" postgres
        db=postgresql://postgres@127.0.0.1:$pg_port/office$n
        "$SERVER" init-demo --db "$db" --accounts "$ACCOUNTS" >/dev/null
        companies_sql | psql -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U postgres "office$n" >/dev/null
        office postgresql "$db" "$n" "$PG_SERVER_THREADS"
      done ;;
    *) echo "unknown back end $backend (sqlite, postgresql)" >&2; exit 1 ;;
  esac
done

# Column $3 (count, refused, failed, p50, p99) of action $2 in the output $1.
figure() {
  [[ -f $1 ]] || { echo "-"; return; }
  awk -v a="$2" -v c="$3" 'BEGIN { split("count refused failed p50 p99", n, " "); for (i in n) k[n[i]] = i + 1 }
    $1 == a { print $(k[c]) }' "$1"
}
echo
echo "== against the goals (500 users; load average now $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-40s %10s   %s\n' "SQLite, save p99 ms" "$(figure "$tmp/office-sqlite-500.txt" save p99)" "<= 20"
printf '%-40s %10s   %s\n' "SQLite, link p99 ms" "$(figure "$tmp/office-sqlite-500.txt" link p99)" "<= 30"
printf '%-40s %10s   %s\n' "PostgreSQL, load p99 ms" "$(figure "$tmp/office-postgresql-500.txt" load p99)" "<= 50"
printf '%-40s %10s   %s\n' "PostgreSQL, save p99 ms" "$(figure "$tmp/office-postgresql-500.txt" save p99)" "<= 60"
