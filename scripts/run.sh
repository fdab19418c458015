#!/usr/bin/env bash
# Installs what is missing, builds, and runs the product.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
echo "The desktop host is not built yet; the build above holds the libraries and tools that exist."
