#!/usr/bin/env bash
# Sets up the machine, builds the test configuration (ASan + UBSan) and runs every test, then
# builds the fuzz targets and runs each once over its seed corpus (fuzzing itself: scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test
ctest --preset test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz_scratch=$(mktemp -d)  # the targets' scratch files, whatever happens to them
trap 'rm -rf "$fuzz_scratch"' EXIT
for dir in fuzz/corpus/*/; do
  t=$(basename "$dir")
  log=build/fuzz/corpus-$t.log
  if ! TMPDIR="$fuzz_scratch" build/fuzz/fuzz/fuzz_"$t" "$dir"* >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz_$t failed on its corpus (log: $log)" >&2
    exit 1
  fi
  echo "fuzz_$t: $(ls "$dir" | wc -l) corpus files pass"
done
