# Shared by the server's load scripts (run.sh, office.sh), sourced by them: the
# build, the cores, the temporary folder with its clean-up, and the servers
# started on free 127.0.0.1 ports. Every process started here is stopped at exit;
# the system's nginx and PostgreSQL services are never used.
#
# The server is pinned to SERVER_CPUS (default 0-1), the load clients to
# CLIENT_CPUS (2-5), PostgreSQL to PG_CPUS (6-9).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
BUILD=${BUILD:-build/bench}
SERVER_CPUS=${SERVER_CPUS:-0,1}
CLIENT_CPUS=${CLIENT_CPUS:-2-5}
PG_CPUS=${PG_CPUS:-6-9}
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
# Connection threads: one per server core on SQLite, 4 per core on PostgreSQL (a read
# of the accounts waits for its round trip there), as the server's defaults; the calls
# that wait for a durable write (and on PostgreSQL the loads) run on CALL_THREADS
# threads of their own.
SERVER_THREADS=${SERVER_THREADS:-2}
PG_SERVER_THREADS=${PG_SERVER_THREADS:-8}
CALL_THREADS=${CALL_THREADS:-64}
LOG_LEVEL=${LOG_LEVEL:-info}
SERVER=$root/$BUILD/bin/ger17900-server

# Builds the targets named (Release, no GUI) when one is missing or REBUILD is 1
# (the default), with JOBS (default 4) jobs.
build_targets() {
  local missing=0 t
  for t in "$@"; do [[ -x $BUILD/bin/$t ]] || missing=1; done
  if [[ $missing == 1 || ${REBUILD:-1} == 1 ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
          -DGER_BUILD_GUI=OFF >/dev/null
    cmake --build "$BUILD" --target "$@" -j "${JOBS:-4}" >/dev/null
  fi
}

tmp=$(mktemp -d /tmp/ger17900-bench-XXXXXX)
chmod 755 "$tmp"  # the postgres user must reach its cluster folder
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [[ -f $tmp/pg/data/postmaster.pid ]]; then
    as_pg "$PGBIN/pg_ctl" -D "$tmp/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

as_pg() { if [[ $(id -u) == 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }
free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

# Starts the server over $1 (a --db argument) pinned to the server cores, logging at
# $2 (default LOG_LEVEL) with $3 connection threads (default SERVER_THREADS); sets $port.
start_server() {
  taskset -c "$SERVER_CPUS" "$SERVER" serve --db "$1" --listen 127.0.0.1:0 --threads "${3:-$SERVER_THREADS}" \
    --call-threads "$CALL_THREADS" --log-level "${2:-$LOG_LEVEL}" \
    >"$tmp/server.out" 2>>"$tmp/server.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^listening' "$tmp/server.out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/^listening 127.0.0.1://p' "$tmp/server.out")
}
stop_server() { kill "${pids[-1]}"; wait "${pids[-1]}" || true; unset 'pids[-1]'; }

# A PostgreSQL cluster of its own in $tmp/pg from the binaries in PGBIN, pinned to the
# PostgreSQL cores, on a free port (sets $pg_port).
start_pg() {
  mkdir -p "$tmp/pg"; [[ $(id -u) == 0 ]] && chown postgres "$tmp/pg"
  pg_port=$(free_port)
  as_pg "$PGBIN/initdb" -D "$tmp/pg/data" -U postgres --auth=trust -E UTF8 >/dev/null
  as_pg taskset -c "$PG_CPUS" "$PGBIN/pg_ctl" -D "$tmp/pg/data" -l "$tmp/pg/log" -w \
    -o "-p $pg_port -k $tmp/pg -c listen_addresses=127.0.0.1 -c shared_buffers=256MB" start >/dev/null
}
