#!/usr/bin/env bash
# Makes docs/screenshot.png: builds the host (release preset unless BUILD_DIR names
# another build), starts ger17900-server on a fresh demo database on 127.0.0.1,
# and has ger17900-screenshot open the screen offscreen, enter company "1" and
# year "2019", and picture the main window. The server is stopped at the end.
#   docs/make-screenshot.sh [OUTPUT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-docs/screenshot.png}
build=${BUILD_DIR:-build/release}
if [[ -z "${BUILD_DIR:-}" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target ger17900-server ger17900-screenshot PKG_GER17900
fi
bin=$build/bin

work=$(mktemp -d)
"$bin/ger17900-server" init-demo "$work/demo.db" >/dev/null
"$bin/ger17900-server" serve --listen 127.0.0.1:0 --db "sqlite:$work/demo.db" --log-level warn \
  >"$work/port" 2>"$work/server.log" &
server=$!
trap 'kill -TERM $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
port=""
for _ in $(seq 1 100); do
  line=$(head -n 1 "$work/port" 2>/dev/null || true)
  if [[ "$line" == listening* ]]; then port=${line##*:}; break; fi
  kill -0 "$server" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n "$port" ]] || { echo "make-screenshot: the server did not start" >&2; exit 1; }

QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} GER17900_SERVER_PORT=$port GER17900_DB="$work/demo.db" \
  "$bin/ger17900-screenshot" "$out" --config config/ger17900-demo.ini
