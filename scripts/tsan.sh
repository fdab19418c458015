#!/usr/bin/env bash
# Builds the server and its concurrency tests with ThreadSanitizer (preset tsan; nothing
# else of the tree is built) and runs them: the churn of connections ending together,
# the hostile clients, several servers on one PostgreSQL, the group commit and the
# transaction runner, the log writer and the loads that share a read of their stamps. The tests start the server under test from the same build, so a race in the
# server ends it with ThreadSanitizer's report in its log and fails the test.
#   scripts/tsan.sh [GTEST_FILTER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
filter=${1:-*}

scripts/deps.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${GER_JOBS:-$(nproc)}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
for test in churn hostile multiserver writeexecutor logwriter loadbatch; do
  echo "tsan: server_${test}_test"
  "build/tsan/bin/server_${test}_test" --gtest_filter="$filter" --gtest_brief=1
done
