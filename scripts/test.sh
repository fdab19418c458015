#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [dev|release] [-DOPTION=VALUE ...]
#   (default: dev, with the sanitizers on; further arguments go to the configure step)
set -euo pipefail
preset=${1:-dev}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh
cmake --preset "$preset" "$@"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
