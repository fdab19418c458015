#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building, running and testing need.
# Only what is missing is installed; nothing is downloaded from anywhere else.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libsqlite3-dev sqlite3 libpq-dev libsoci-dev firebird-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-translations-l10n fonts-dejavu-core xvfb xauth xdotool
  # Screenshots of the desktop under Xvfb when checking it by hand (xwd, xwdtopnm, pnmtopng).
  x11-apps netpbm
  postgresql firebird3.0-server
  wrk nginx-light curl python3
  # The printed statement read back as text and pictures.
  poppler-utils
  # The style and its checks; the fuzz build (Clang's libFuzzer is in libclang-rt);
  # the .deb (CPack runs dpkg-shlibdeps and file; its desktop entry is validated, lintian checks it).
  clang-format clang-tidy-14
  clang-14 libclang-rt-14-dev
  dpkg-dev file desktop-file-utils lintian
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Run this as root, or install sudo, so that apt-get can install them." >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing with apt-get: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The packaged database services are not wanted running; the tests start their own.
for svc in postgresql firebird3.0; do
  "${sudo[@]}" service "$svc" stop >/dev/null 2>&1 || true
done
