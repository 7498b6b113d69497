#!/usr/bin/env bash
# Runs the window tests and every test that depends on timing (signals, kills, cancels, the
# bridge's simulator, the finishing sound, forced writes) ROUNDS times over, while a busy loop
# runs on every core, and prints how many rounds passed. A test that only passes on a quiet
# machine fails here.
# Usage: scripts/stress-tests.sh [ROUNDS]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test

cores=$(nproc)
load=()
stop_load() { [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true; }
trap stop_load EXIT
for _ in $(seq "$cores"); do
  bash -c 'while :; do :; done' &
  load+=($!)
done
echo "load: ${cores} busy loops"

# Whole binaries whose tests are about windows, signals, processes and the simulated line;
# from the others, the tests that signal, kill, cancel or force writes.
labels='^(ui_tests|cli_tests|bridge_tests|sound_tests)$'
others='CliOps\.|CliCompress|CliLink|Writeback|Transfer|ForcedWrite|ProgressWindow|CliPatch'
passed=0
for round in $(seq "$rounds"); do
  if ctest --test-dir build/test -L "$labels" -j "$cores" --output-on-failure >"build/test/stress-$round.log" 2>&1 &&
     ctest --test-dir build/test -R "$others" -j "$cores" --output-on-failure >>"build/test/stress-$round.log" 2>&1; then
    passed=$((passed + 1))
    echo "round $round: passed"
  else
    echo "round $round: FAILED (build/test/stress-$round.log):"
    grep -E "Failed|Timeout|\*\*\*" "build/test/stress-$round.log" | head -20
  fi
done
echo "$passed of $rounds rounds passed under a load on all $cores cores"
[ "$passed" -eq "$rounds" ]
