#!/usr/bin/env bash
# Builds the fuzz targets with Clang and libFuzzer (preset fuzz: ASan + UBSan, the
# libraries under test compiled with the fuzzer's coverage; nothing else of the tree
# is built) and runs each for a fixed time on its committed seed corpus.
#   scripts/fuzz.sh [SECONDS]        (default: GER_FUZZ_SECONDS, else 30)
# New inputs the fuzzer finds go to build/fuzz/corpus/TARGET (the committed corpus is
# read, never written); an input that crashes is kept as build/fuzz/artifacts/TARGET-*
# and the run fails. Replay one: build/fuzz/bin/TARGET FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${GER_FUZZ_SECONDS:-30}}

# Each fuzz target (of the build preset fuzz) and its seed corpus.
targets=(
  "host_db_fuzz tests/host/db/datapacket_corpus"
)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${GER_JOBS:-$(nproc)}"
for entry in "${targets[@]}"; do
  read -r target corpus <<<"$entry"
  found="build/fuzz/corpus/$target"
  mkdir -p "$found" build/fuzz/artifacts
  echo "fuzz: $target for ${seconds} s on $corpus"
  # -timeout: one input taking over 10 s is a hang; -rss_limit_mb: a runaway allocation.
  "build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" "$found" "$corpus" 2>"build/fuzz/$target.log" ||
    {
      tail -n 60 "build/fuzz/$target.log" >&2
      echo "fuzz: $target failed; the input is in build/fuzz/artifacts/" >&2
      exit 1
    }
  grep '^stat::\(number_of_executed_units\|new_units_added\|peak_rss_mb\)' "build/fuzz/$target.log" || true
done
