#!/usr/bin/env bash
# Sets up the machine, builds the test configuration (ASan + UBSan) and runs every test, the
# Windows build's tests under wine and the checks of the Debian package, then builds the fuzz
# targets and runs each once over its seed corpus (fuzzing itself: scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test
ctest --preset test
# The console tool for Windows, cross-built with mingw-w64 and tested under wine.
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
# The Debian package from a release build: lintian, the man pages, the completions in place.
cmake --preset release >/dev/null
cmake --build --preset release
bash tests/packaging/deb_test.sh build/release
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
