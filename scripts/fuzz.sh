#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan) and fuzzes each for SECONDS (default 60), all at
# once, each on a scratch copy of its seed corpus; the seeds in fuzz/corpus stay as they are.
# Whatever a target finds goes to build/fuzz/findings/<target>/ (emptied at the start of a run),
# each input beside a .log of what it does when run again.
#   usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
runs=$build/runs
targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done

# The targets' own scratch files live in memory when there is some, and go when the run ends,
# left-overs of inputs that crashed included.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/corvane-fuzz-run.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "Fuzzing ${targets[*]} for $seconds s each, in parallel"
for t in "${targets[@]}"; do
  rm -rf "${runs:?}/$t" "$build/findings/$t"
  mkdir -p "$runs/$t/corpus" "$build/findings/$t" "$scratch/$t"
  cp fuzz/corpus/"$t"/* "$runs/$t/corpus/"
  # One job at a time in a child process, so that a finding is kept and fuzzing goes on.
  TMPDIR="$scratch/$t" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -fork=1 \
    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=25 \
    -artifact_prefix="$build/findings/$t/" "$runs/$t/corpus" >"$runs/$t/log" 2>&1 &
  pids+=("$!")
done
declare -A rc
for i in "${!targets[@]}"; do
  rc[${targets[$i]}]=0
  wait "${pids[$i]}" || rc[${targets[$i]}]=$?
done
pids=()

found=0
failed=0
for t in "${targets[@]}"; do
  # The last status line of the fork mode: "#<execs>: cov: .. ft: .. corp: .. exec/s .. ".
  last=$(grep -E '^#[0-9]+: cov:' "$runs/$t/log" | tail -n 1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/cov \1, ft \2, corpus \3/p' <<<"$last")
  mapfile -t inputs < <(find "$build/findings/$t" -maxdepth 1 -type f ! -name '*.log' | sort)
  # With findings the fuzzer ends with the status of the last one; without, it must end with 0.
  if [ ${#inputs[@]} -eq 0 ] && [ "${rc[$t]}" -ne 0 ]; then
    echo "fuzz_$t ended with status ${rc[$t]} and no finding: see $runs/$t/log" >&2
    failed=1
  fi
  printf '%-9s %10s executions  %-32s %s\n' "$t" "${execs:-?}" "${cov:-(no status line)}" \
    "$([ ${#inputs[@]} -eq 0 ] && echo "nothing found" || echo "${#inputs[@]} finding(s)")"
  for input in "${inputs[@]}"; do
    found=1
    TMPDIR="$scratch/$t" "$build/fuzz/fuzz_$t" "$input" >"$input.log" 2>&1 || true
    why=$(grep -m 1 -E 'check failed|ERROR: |runtime error|SUMMARY' "$input.log" || echo "(ran clean again)")
    echo "    $input: $why"
  done
done
echo "Logs and grown corpora: $runs/"
[ "$found" -eq 0 ] && [ "$failed" -eq 0 ]
