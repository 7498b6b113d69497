#!/bin/sh
# The PX codec against pigz on the same payload, in one run: compress on all cores and on one,
# decompress (CPU and wall time), batches of files against xargs -P, peak memory, and how soon
# a Cancel stops a compress.
#   bench/compress/run.sh [PXBENCH] [WORKDIR]
# PXBENCH defaults to build/bench/bench/compress/pxbench (cmake --preset bench, then
# cmake --build --preset bench). Prints each ratio ours / pigz; below 1 means faster than pigz.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${1:-$root/build/bench/bench/compress/pxbench}
# The console runs below change directory: hold the tool by its absolute path.
case $tool in /*) ;; *) tool=$(pwd)/$tool ;; esac
if [ $# -ge 2 ]; then work=$2; made=; else work=$(mktemp -d); made=1; fi
cli=$(dirname "$(dirname "$(dirname "$tool")")")/cli/corvane-cli
runs=${RUNS:-10}
cores=$(nproc)
[ -x "$tool" ] || { echo "no pxbench at $tool: build the bench target first" >&2; exit 2; }
[ -x "$cli" ] || { echo "no corvane-cli at $cli: build it first" >&2; exit 2; }
for t in pigz hyperfine /usr/bin/time xargs python3; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 2; }
done
trap 'rm -rf "$work"/img* "$work"/out* "$work"/cli* "$work"/batch* "$work"/cfg "$work"/h.json; [ -z "$made" ] || rmdir "$work"' EXIT
export XDG_CONFIG_HOME="$work/cfg"

# hyperfine over the runs (steadier than one run on a shared machine): FIELD of the result,
# "median" seconds of wall time, or "cpu" the mean user + system seconds.
measure() {
  field=$1
  shift
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/h.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys
r = json.load(open(sys.argv[1]))["results"][0]
print(r["user"] + r["system"] if sys.argv[2] == "cpu" else r[sys.argv[2]])' "$work/h.json" "$field"
}
# Ours against the peer on a shared machine: rounds of both, one after the other, so that a
# change of load falls on both alike. Sets A and B to the median over the rounds of each
# one's FIELD (as for measure). Options before the two commands go to both (--prepare).
pair() {
  field=$1
  shift
  a_list=
  b_list=
  r=0
  while [ $r -lt "${ROUNDS:-3}" ]; do
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/h.json" "$@" >/dev/null 2>&1
    got=$(python3 -c 'import json,sys
rs = json.load(open(sys.argv[1]))["results"]
f = lambda r: r["user"] + r["system"] if sys.argv[2] == "cpu" else r[sys.argv[2]]
print(f(rs[0]), f(rs[1]))' "$work/h.json" "$field")
    a_list="$a_list ${got% *}"
    b_list="$b_list ${got#* }"
    r=$((r + 1))
  done
  A=$(python3 -c 'import statistics,sys; print(statistics.median(map(float, sys.argv[1:])))' $a_list)
  B=$(python3 -c 'import statistics,sys; print(statistics.median(map(float, sys.argv[1:])))' $b_list)
}
# Peak resident set in KiB of one command.
peak() {
  /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}'
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
ms() { python3 -c "import sys; print('%.0f ms' % (float(sys.argv[1]) * 1000))" "$1"; }

echo "== $cores cores"
for mib in 64 256; do
  img=$work/img$mib.v64
  "$tool" make "$mib" "$img"
  "$tool" payload "$img" "$img.payload"
  "$tool" compress "$img" "$work/img$mib.Z64" 6
  pigz -z -6 -c "$img.payload" > "$work/img$mib.zz"
  size_px=$(($(stat -c %s "$work/img$mib.Z64") - 68))
  size_pigz=$(stat -c %s "$work/img$mib.zz")
  echo "== $mib MiB image: PX stream $size_px bytes, pigz -z -6 $size_pigz bytes (size ratio $(ratio "$size_px" "$size_pigz"), target <= 1.005)"
  # Any zlib reader takes the stream as it is: Python's zlib module here.
  python3 -c 'import sys, zlib
px = open(sys.argv[1], "rb").read()
assert zlib.decompress(px[68:]) == open(sys.argv[2], "rb").read(), "python zlib disagrees"' \
    "$work/img$mib.Z64" "$img.payload"
  echo "Python's zlib reads the stream: same payload"

  if [ "$mib" = 64 ]; then
    pair median "'$tool' compress '$img' '$work/out.Z64' 6" "pigz -z -6 -c '$img.payload' > '$work/out.zz'"
    echo "compress all cores : ours $(ms "$A")  pigz -z -6 $(ms "$B")  ratio $(ratio "$A" "$B") (target <= 0.80)"
    pair median "'$tool' compress '$img' '$work/out.Z64' 6 1" "pigz -p 1 -z -6 -c '$img.payload' > '$work/out.zz'"
    echo "compress one thread: ours $(ms "$A")  pigz -p 1 $(ms "$B")  ratio $(ratio "$A" "$B") (target <= 1.05)"
    cmp "$work/out.Z64" "$work/img$mib.Z64" && echo "the stream on one thread is the one on $cores: same bytes"

    d_zcpu=$(measure cpu "'$tool' decompress '$work/img$mib.Z64' '$work/out.V64' zlib")
    pair cpu "'$tool' decompress '$work/img$mib.Z64' '$work/out.V64'" "pigz -d -z -c '$work/img$mib.zz' > '$work/out.bin'"
    echo "decompress CPU     : ours $(ms "$A")  (zlib inflate $(ms "$d_zcpu"))  pigz -d -z $(ms "$B")  ratio $(ratio "$A" "$B") (target <= 0.70; zlib $(ratio "$d_zcpu" "$B"))"
    # The whole console command with backups on: move aside, codec, forcing to disk, clean-up.
    # Each run starts with nothing left to write back: the copies of the preparation are synced.
    pair median --prepare "rm -f '$work/cli.V64' '$work/cli.BAK' '$work/cli'; cp '$work/img$mib.Z64' '$work/cli.Z64'; cp '$work/img$mib.zz' '$work/cli.zz'; sync" \
      "cd '$work' && '$cli' decompress --backup cli.Z64" "pigz -d -z '$work/cli.zz'"
    echo "decompress wall    : corvane-cli --backup $(ms "$A")  pigz -d -z $(ms "$B")  ratio $(ratio "$A" "$B") (target <= 1.00)"
    rm -f "$work"/cli*
    cp "$work/img$mib.Z64" "$work/cli.Z64"
    (cd "$work" && "$cli" decompress --backup cli.Z64)
    cmp "$img" "$work/cli.V64"
    rm -f "$work"/cli*
    # A worker looks at Cancel between 32 KiB slices; level 9 makes the slices slowest.
    echo "cancel 30 ms into a level-9 compress on all cores: stopped after $("$tool" cancel "$img" "$work/out.Z64" 9 30) ms (target <= 100)"
    echo "cancel 300 ms into a level-9 compress on one core: stopped after $("$tool" cancel "$img" "$work/out.Z64" 9 300 1) ms (target <= 100)"
  fi
  "$tool" decompress "$work/img$mib.Z64" "$work/out.V64"
  cmp "$img" "$work/out.V64"
  rss_c=$(peak "'$tool' compress '$img' '$work/out.Z64' 6")
  rss_16=$(peak "'$tool' compress '$img' '$work/out.Z64' 6 16")
  rss_d=$(peak "'$tool' decompress '$work/img$mib.Z64' '$work/out.V64'")
  rss_pc=$(peak "pigz -z -6 -c '$img.payload' > '$work/out.zz'")
  echo "peak RSS: compress $cores threads ${rss_c} KiB, 16 threads ${rss_16} KiB (target < 65536), decompress ${rss_d} KiB; pigz -z -6 ${rss_pc} KiB"
  cp "$img" "$work/cli.v64"
  rss_cc=$(peak "cd '$work' && '$cli' compress --no-backup --threads 16 cli.v64")
  rss_cd=$(peak "cd '$work' && '$cli' decompress --no-backup cli.Z64")
  cmp "$img" "$work/cli.V64"
  rm -f "$work"/cli*
  echo "peak RSS corvane-cli: compress 16 threads ${rss_cc} KiB, decompress ${rss_cd} KiB (target < 65536)"
  rm -f "$img" "$img.payload" "$work/img$mib.Z64" "$work/img$mib.zz" "$work"/out*
done

# Batches: 16 images of 16 MiB, all cores.
mkdir -p "$work/batch.src" "$work/batch"
i=0
while [ $i -lt 16 ]; do
  "$tool" make 16 "$work/batch.src/g$i.v64"
  i=$((i + 1))
done
restore="rm -f '$work'/batch/*; cp '$work'/batch.src/*.v64 '$work/batch/'; sync"
runs=${BATCH_RUNS:-5} pair median --prepare "$restore" \
  "cd '$work/batch' && '$cli' compress --no-backup -j $cores g*.v64" \
  "cd '$work/batch' && ls g*.v64 | xargs -P $cores -n 1 pigz -p 1 -z -6"
echo "batch of 16 x 16 MiB: corvane-cli compress -j $cores $(ms "$A")  xargs -P $cores pigz -p 1 -z -6 $(ms "$B")  ratio $(ratio "$A" "$B") (target <= 1.00)"
rss_b=$(peak "$restore; cd '$work/batch' && '$cli' compress --no-backup -j $cores g*.v64")
echo "peak RSS corvane-cli compress -j $cores of 16 x 16 MiB: ${rss_b} KiB"
rm -rf "$work/batch.src" "$work/batch"
