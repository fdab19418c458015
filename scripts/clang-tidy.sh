#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over the project's own C++ sources of a
# configured build (its compile_commands.json), in parallel (run-clang-tidy), and
# prints every finding followed by a count per check and file.
#
#   scripts/clang-tidy.sh [--strict] [--all] [BUILD_DIR]     (default BUILD_DIR: build/dev)
#
# Sources: those of the product (host, screencalls, screen, package, shell, server); --all adds
# the tools that drive the tests (tools), the tests and the benchmarks. Each source is checked once, with the
# first of its compile commands (a file built into several targets is checked once).
# Generated files (moc) and other libraries' headers are never checked.
# Exit status: 0 with findings, unless --strict (or GER_TIDY_STRICT=1), then 1.
# A failure of clang-tidy itself (a source that does not parse) always fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

strict=${GER_TIDY_STRICT:-0}
dirs="host|screencalls|screen|package|shell|server"
build=build/dev
for arg in "$@"; do
  case "$arg" in
    --strict) strict=1 ;;
    --all) dirs="$dirs|tools|tests|bench" ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "clang-tidy.sh: unknown option $arg" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "clang-tidy.sh: $build/compile_commands.json is missing: configure the build first" >&2
  exit 2
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [[ -z "$tidy" ]]; then
  echo "clang-tidy.sh: run-clang-tidy is missing (Debian package clang-tidy; scripts/deps.sh)" >&2
  exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One compile command per source of the tree, so that no file is parsed twice.
python3 - "$root" "$dirs" "$build/compile_commands.json" "$scratch/compile_commands.json" <<'PY'
import json, os, re, sys
root, dirs, src, dst = sys.argv[1:]
own = re.compile("^" + re.escape(root) + "/(" + dirs + ")/")
seen, kept = set(), []
for entry in json.load(open(src)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if own.match(path) and path not in seen:
        seen.add(path)
        entry["file"] = path
        kept.append(entry)
json.dump(kept, open(dst, "w"), indent=1)
print(f"clang-tidy: {len(kept)} sources", file=sys.stderr)
PY

jobs=${GER_JOBS:-$(nproc)}
filter="^$root/($dirs)/"
status=0
# GCC's own warning options mean nothing to clang; everything else is the build's.
"$tidy" -quiet -j "$jobs" -p "$scratch" -header-filter="$filter" \
  -extra-arg=-Wno-unknown-warning-option "$filter" >"$scratch/out" 2>"$scratch/err" || status=$?
# The findings as clang-tidy wrote them, then each once (a header's finding shows in every
# source that includes it) counted per check and file.
python3 - "$root" "$scratch/out" "$scratch/count" <<'PY'
import collections, os, re, sys
root, out, countfile = sys.argv[1:]
text = re.sub(r"\x1b\[[0-9;]*m", "", open(out, errors="replace").read())
finding = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): .*\[([A-Za-z0-9.,-]+)\]$")
unique = set()
for line in text.splitlines():
    if re.match(r"^clang-tidy(-\d+)? |^\d+ warnings? generated", line):
        continue
    print(line)
    m = finding.match(line)
    if m:
        path = os.path.relpath(os.path.normpath(m.group(1)), root)
        unique.add((m.group(5), path, m.group(2), m.group(3)))
per = collections.Counter((check, path) for check, path, _, _ in unique)
if per:
    print("\nclang-tidy findings per check and file:")
    for (check, path), n in sorted(per.items()):
        print(f"  {check:55} {path:50} {n}")
open(countfile, "w").write(f"{len(unique)}\n")
PY
count=$(cat "$scratch/count")
if [[ $status -ne 0 ]]; then
  grep -v '^[0-9]* warnings\? generated\|^Suppressed\|^Use -header-filter\|^$' "$scratch/err" >&2 || true
  echo "clang-tidy: clang-tidy itself failed (status $status)" >&2
  exit 1
fi
echo "clang-tidy: $count findings"
if [[ "$count" -gt 0 && "$strict" == 1 ]]; then
  exit 1
fi
exit 0
