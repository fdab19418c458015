#!/usr/bin/env bash
# Checks the .deb that `cpack --preset deb` made (build/release/packages): its control
# data, then, unpacked into a scratch folder (dpkg -x), that every file is where it must
# be and nothing else is there, that the programs and the package find their libraries
# through their RPATH, that the server runs from the unpacked tree (--help, init-demo,
# serve with a token, GET /health) and that the host finds its configuration beside
# its own install location.
#   scripts/check-package.sh [FILE.deb]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

deb=${1:-}
if [[ -z "$deb" ]]; then
  mapfile -t debs < <(ls build/release/packages/ger17900_*.deb 2>/dev/null)
  if [[ ${#debs[@]} -ne 1 ]]; then
    echo "check-package: expected one build/release/packages/ger17900_*.deb (cpack --preset deb)" >&2
    exit 2
  fi
  deb=${debs[0]}
fi
fail() {
  echo "check-package: $*" >&2
  exit 1
}

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
pkglib=usr/lib/$arch/ger17900
# Every file of the package, and nothing else.
expected=(
  etc/ger17900/ger17900-host.ini
  etc/ger17900/server.conf
  lib/systemd/system/ger17900-server.service
  usr/bin/ger17900-host
  usr/bin/ger17900-server
  usr/libexec/ger17900/ger17900-server-start
  "$pkglib/libPKG_GER17900.so"
  "$pkglib/libger_host_rtl.so"
  usr/share/applications/ger17900-host.desktop
  usr/share/doc/ger17900/README.md
  usr/share/doc/ger17900/balancete-01-2015.csv
  usr/share/doc/ger17900/server-README.md
  usr/share/doc/ger17900/copyright
  usr/share/doc/ger17900/changelog.gz
  usr/share/man/man1/ger17900-server.1.gz
  usr/share/man/man1/ger17900-host.1.gz
  usr/share/ger17900/ger17900-demo.ini
)

# Control data: the dependencies, the configuration files, the maintainer scripts.
control=$(dpkg-deb -f "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
for need in adduser libqt6widgets6 libboost-json1.81.0 libsqlite3-0 libpq5 libsoci-core4.0; do
  grep -q "\b$need\b" <<<"$depends" || fail "Depends lacks $need: $depends"
done
[[ $(dpkg-deb -f "$deb" Package) == ger17900 ]] || fail "package name: $control"
scratch=$(mktemp -d)
server=""
cleanup() {
  if [[ -n "$server" ]]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
dpkg-deb -e "$deb" "$scratch/DEBIAN"
for script in postinst prerm postrm; do
  [[ -x "$scratch/DEBIAN/$script" ]] || fail "maintainer script $script missing or not executable"
  sh -n "$scratch/DEBIAN/$script" || fail "$script: syntax error"
done
diff <(sort "$scratch/DEBIAN/conffiles") <(printf '%s\n' /etc/ger17900/ger17900-host.ini /etc/ger17900/server.conf) ||
  fail "conffiles differ (< package, > expected)"

# The layout.
tree=$scratch/root
dpkg -x "$deb" "$tree"
diff <(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | sort) <(printf '%s\n' "${expected[@]}" | sort) ||
  fail "files of the package differ from the expected layout (< package, > expected)"
for program in usr/bin/ger17900-host usr/bin/ger17900-server; do
  [[ -x "$tree/$program" ]] || fail "$program is not executable"
done
grep -q '^token_file = /etc/ger17900/token$' "$tree/etc/ger17900/ger17900-host.ini" ||
  fail "the host's configuration does not name the service's token file"
grep -q '^ExecStart=/usr/libexec/ger17900/ger17900-server-start /etc/ger17900/server.conf$' \
  "$tree/lib/systemd/system/ger17900-server.service" || fail "the unit does not start through its start script"
grep -q '^TOKEN_FILE=/etc/ger17900/token$' "$tree/etc/ger17900/server.conf" || fail "the settings' token file"
grep -q '^User=ger17900$' "$tree/lib/systemd/system/ger17900-server.service" || fail "the unit's user"
grep -q '^StateDirectory=ger17900$' "$tree/lib/systemd/system/ger17900-server.service" || fail "the unit's database folder"
# The unit as systemd reads it (where systemd is there), its programs those of the tree.
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$scratch/units"
  sed "s|/usr/bin/|$tree/usr/bin/|g; s|/usr/libexec/|$tree/usr/libexec/|g" "$tree/lib/systemd/system/ger17900-server.service" \
    >"$scratch/units/ger17900-server.service"
  verify=$(systemd-analyze verify "$scratch/units/ger17900-server.service" 2>&1) || fail "the unit: $verify"
  [[ -z "$verify" ]] || fail "the unit: $verify"
fi
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$tree/usr/share/applications/ger17900-host.desktop"
fi

# Libraries: the private ones found beside the package through the RPATH, none missing.
for elf in usr/bin/ger17900-host usr/bin/ger17900-server "$pkglib/libPKG_GER17900.so" "$pkglib/libger_host_rtl.so"; do
  libs=$(ldd "$tree/$elf")
  if grep -q 'not found' <<<"$libs"; then
    fail "$elf: $(grep 'not found' <<<"$libs")"
  fi
  rtl=$(sed -n 's/^[[:space:]]*libger_host_rtl\.so => \(.*\) (0x[0-9a-f]*)$/\1/p' <<<"$libs")
  if [[ -n "$rtl" && $(realpath "$rtl") != $(realpath "$tree/$pkglib/libger_host_rtl.so") ]]; then
    fail "$elf does not take libger_host_rtl.so from the package but from $rtl"
  fi
done

# The server runs from the unpacked tree.
bin=$tree/usr/bin
"$bin/ger17900-server" --help | grep -q '^usage: ger17900-server' || fail "ger17900-server --help"
"$bin/ger17900-server" init-demo "$scratch/demo.db" | grep -q 'demo data created' || fail "init-demo"
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$scratch/token"
"$bin/ger17900-server" serve --listen 127.0.0.1:0 --db "sqlite:$scratch/demo.db" --token-file "$scratch/token" \
  --log-level warn >"$scratch/serve.out" 2>"$scratch/serve.err" &
server=$!
port=""
for _ in $(seq 1 100); do
  line=$(head -n 1 "$scratch/serve.out" 2>/dev/null || true)
  if [[ "$line" == listening* ]]; then
    port=${line##*:}
    break
  fi
  kill -0 "$server" 2>/dev/null || fail "serve stopped: $(cat "$scratch/serve.err")"
  sleep 0.1
done
[[ -n "$port" ]] || fail "serve did not report its port"
health=$(curl -sS --max-time 10 -H "Authorization: Bearer $(cat "$scratch/token")" "http://127.0.0.1:$port/health")
grep -q '"status":"ok"' <<<"$health" || fail "GET /health: $health"
kill -TERM "$server"
wait "$server" || fail "serve did not stop cleanly on SIGTERM"
server=""

# The start script (the unit's, and a container's) runs migrate and then serve with the
# settings of a server.conf, here pointed at the unpacked tree.
sed "s|/usr/bin/|$tree/usr/bin/|g" "$tree/usr/libexec/ger17900/ger17900-server-start" >"$scratch/start"
chmod +x "$scratch/start"
cat >"$scratch/server.conf" <<CONF
# a comment, and a value in quotes
SERVE_LISTEN=127.0.0.1:0
SERVE_DB="sqlite:$scratch/started.db"
DB_OPTIONS=
SERVE_OPTIONS=--log-level warn --threads 2
TOKEN_FILE=$scratch/token
CONF
"$bin/ger17900-server" init-demo "$scratch/started.db" >/dev/null
"$scratch/start" "$scratch/server.conf" >"$scratch/start.out" 2>"$scratch/start.err" &
server=$!
port=""
for _ in $(seq 1 100); do
  line=$(grep '^listening' "$scratch/start.out" 2>/dev/null || true)
  if [[ "$line" == listening* ]]; then
    port=${line##*:}
    break
  fi
  kill -0 "$server" 2>/dev/null || fail "the start script stopped: $(cat "$scratch/start.err")"
  sleep 0.1
done
[[ -n "$port" ]] || fail "the start script's server did not report its port"
grep -q '^schema version' "$scratch/start.out" || fail "the start script did not migrate first: $(cat "$scratch/start.out")"
[[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X POST "http://127.0.0.1:$port/GER17900.rdmOutrasInf") == 401 ]] ||
  fail "the start script's server does not ask for the token"
kill -TERM "$server"
wait "$server" || fail "the start script's server did not stop cleanly on SIGTERM"
server=""
echo 'SERVE_DB=sqlite:x; rm -rf /' >"$scratch/bad.conf"
echo 'RUN=$(touch '"$scratch"'/ran)' >>"$scratch/bad.conf"
"$scratch/start" "$scratch/bad.conf" >/dev/null 2>&1 && fail "the start script took an unknown setting"
[[ ! -e "$scratch/ran" ]] || fail "the start script ran something of its settings"

# The host reads the configuration of its install location (SYSCONFDIR relative to
# its folder): its first words name that file, or what the file asks for that this
# machine lacks (the service's token, where the package is not installed).
host_err=$(QT_QPA_PLATFORM=offscreen timeout 5 "$bin/ger17900-host" 2>&1 </dev/null || true)
grep -q "$tree/usr/bin/../../etc/ger17900/ger17900-host.ini\|$tree/etc/ger17900/ger17900-host.ini" <<<"$host_err" ||
  fail "the host did not read its installed configuration: $host_err"

# Debian's package checker, where it is installed (scripts/deps.sh installs it): no
# error may remain.
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --tag-display-limit 0 "$deb" 2>/dev/null | grep -v '^N:' || true
  lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian finds errors: lintian $deb"
fi

echo "check-package: $(basename "$deb"): ${#expected[@]} files where they belong; the server runs from the unpacked tree"
