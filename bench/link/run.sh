#!/bin/sh
# The link through the simulated unit: port accesses per payload byte, CPU time per byte against
# the bare accesses (Google Benchmark, one run), the trace's cost per port access when it is on,
# and peak memory of a 64 MiB compressed image sent
# on the fly against a 4 MiB one (/usr/bin/time -v).
#   bench/link/run.sh [LINKBENCH]
# LINKBENCH defaults to build/link-bench/bench/link/linkbench (configure with -DCORVANE_BENCH=ON,
# Release).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${1:-$root/build/link-bench/bench/link/linkbench}
[ -x "$tool" ] || { echo "no linkbench at $tool: build the linkbench target first" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" accesses

"$tool" --benchmark_format=json > "$work/b.json" 2>/dev/null
python3 - "$work/b.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for what in ("Send", "Receive"):
    link, peer = runs["BM_Link" + what], runs["BM_Peer" + what]
    per = lambda b: b["cpu_time"] / 32768  # ns per iteration of one 32,768-byte block
    l, p = per(link), per(peer)
    print("%-7s CPU per byte: link %.2f ns, bare accesses %.2f ns, ratio %.3f, link's own %.2f ns (target < 20)"
          % (what.lower(), l, p, l / p, l - p))
# Port accesses per payload byte in the steady state: a send reads, writes data, writes control;
# a receive writes, waits (one read), reads, three times over two nibbles.
accesses = {"Send": 3, "Receive": 6}
for what in ("Send", "Receive"):
    link, traced = runs["BM_Link" + what], runs["BM_Traced" + what]
    l, t = link["cpu_time"] / 32768, traced["cpu_time"] / 32768
    print("%-7s trace on: %.2f ns per byte against %.2f off, ratio %.2f, %.1f ns per port access"
          % (what.lower(), t, l, t / l, (t - l) / accesses[what]))
PY

peak() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}'
}
mkdir "$work/unit4" "$work/unit64"
"$tool" make 4 "$work/img4.Z64"
"$tool" make 64 "$work/img64.Z64"
small=$(peak "$tool" sendfly "$work/img4.Z64" "$work/unit4")
large=$(peak "$tool" sendfly "$work/img64.Z64" "$work/unit64")
python3 -c "import sys; s,l=map(int,sys.argv[1:]); print('peak memory on the fly: 4 MiB image %d KiB, 64 MiB image %d KiB, ratio %.3f (flat: about 1)' % (s, l, l/s))" "$small" "$large"
