#!/usr/bin/env bash
# Runs the product on this machine: installs what is missing (scripts/deps.sh),
# builds the host, the package and the server of the release preset (nothing
# else), creates the demo database if absent, starts the
# application server on 127.0.0.1 (on a port the system chooses), opens the
# desktop host with the demo configuration on the screen GER17900, and stops the
# server when the host exits.
#   scripts/run.sh [host options]      e.g. --config my.ini
# Needs a display; without one it builds, then says how to run it instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh
cmake --preset release
# Only what runs: the desktop host, the screen's package and the application server
# (tests and benchmarks are scripts/test.sh's).
cmake --build --preset release -j "$(nproc)" --target ger17900-host PKG_GER17900 ger17900-server

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<'MSG'
run.sh: there is no display (DISPLAY and WAYLAND_DISPLAY are empty), so the desktop
host cannot open its window. Run it under a virtual display, for example:
    xvfb-run -a -s "-screen 0 1280x800x24" scripts/run.sh
or from a graphical session. (QT_QPA_PLATFORM=offscreen runs it without any
window shown, which is only useful for scripted checks.)
MSG
  exit 2
fi

bin=build/release/bin
db=var/ger17900-demo.db
mkdir -p var
if [[ ! -f "$db" ]]; then
  echo "Creating the demo database $db"
  "$bin/ger17900-server" init-demo "$db"
else
  # A demo database of an earlier version gets this version's upgrade steps.
  "$bin/ger17900-server" migrate --db "sqlite:$db" >/dev/null
fi

log=var/ger17900-server.log
portfile=$(mktemp)
"$bin/ger17900-server" serve --listen 127.0.0.1:0 --db "sqlite:$db" >"$portfile" 2>"$log" &
server=$!
cleanup() {
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$portfile"
}
trap cleanup EXIT

# The server's first line on stdout is "listening HOST:PORT".
port=""
for _ in $(seq 1 100); do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run.sh: the application server stopped at start; see $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  line=$(head -n 1 "$portfile" 2>/dev/null || true)
  if [[ "$line" == listening* ]]; then
    port=${line##*:}
    break
  fi
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "run.sh: the application server did not report its port; see $log" >&2
  exit 1
fi
echo "Application server on 127.0.0.1:$port (log: $log)"

echo "Host log: var/ger17900-host.log"
GER17900_SERVER_HOST=127.0.0.1 GER17900_SERVER_PORT=$port GER17900_DB="$root/$db" \
  GER17900_LOG_FILE="${GER17900_LOG_FILE:-$root/var/ger17900-host.log}" \
  "$bin/ger17900-host" --config config/ger17900-demo.ini --open "$@"
