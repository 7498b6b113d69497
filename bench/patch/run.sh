#!/bin/sh
# Patch making and applying against xdelta3 and cp on the same files, plus peak memory.
#   bench/patch/run.sh [BUILD] [WORKDIR]
# BUILD is a Release build with -DCORVANE_BENCH=ON (default build/bench, configured and built
# when missing). Prints each ratio ours / peer with the target it must stay under. Times are
# medians of RUNS runs (default 5).
# Then generated pairs, each kind of edit alone and all mixed, of 16 MiB (seeds SEEDS16,
# default "1 2 3") and 64 MiB (SEEDS64, default "1 2"): patch size, making time and peak memory
# against xdelta3 -e -9 -S none. BEFORE=path/to/an/older/corvane-cli adds its patch sizes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
if [ $# -ge 2 ]; then work=$2; made=; else work=$(mktemp -d); made=1; fi
runs=${RUNS:-5}
for t in hyperfine /usr/bin/time xdelta3 cp python3; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 2; }
done
if [ ! -x "$build/cli/corvane-cli" ] || [ ! -x "$build/bench/patch/patch_bench_pairs" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
    -DCORVANE_BENCH=ON >/dev/null
  cmake --build "$build" --target corvane-cli patch_bench_pairs >/dev/null
fi
cli=$build/cli/corvane-cli
ref=$root/tests/data/patches
trap 'rm -rf "$work"/*.orig "$work"/*.mod "$work"/*.bps "$work"/*.x "$work"/gen.* "$work"/img* "$work"/out* "$work"/cfg "$work"/h.json; [ -z "$made" ] || rmdir "$work"' EXIT
export XDG_CONFIG_HOME="$work/cfg"
"$build/bench/patch/patch_bench_pairs" "$work"

median() {
  if [ $# -ge 2 ]; then
    hyperfine -N --style none --ignore-failure --warmup 1 --runs "$runs" --prepare "$2" \
      --export-json "$work/h.json" "$1" >/dev/null 2>&1
  else
    hyperfine -N --style none --ignore-failure --warmup 1 --runs "$runs" \
      --export-json "$work/h.json" "$1" >/dev/null 2>&1
  fi
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/h.json"
}
peak() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}'
}
# "NAME ours peer ratio (target LIMIT: ok|OVER)"
report() {
  python3 -c "
import sys
name, ours, peer, limit, unit = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
r = ours / peer
f = (lambda v: '%.0f' % v) if unit == 'bytes' else (lambda v: '%.3f s' % v) if unit == 's' else (lambda v: '%.1f MiB' % (v / 1024))
print('%-44s %14s %14s  ratio %.3f (at most %.2f: %s)' % (name, f(ours), f(peer), r, limit, 'ok' if r <= limit else 'OVER'))
" "$@"
}
size() { wc -c <"$1" | tr -d ' '; }

echo "== makepatch --format bps against the reference BPS patches (Floating IPS)"
for p in small moved shrink z64; do
  rm -f "$work/$p.bps"
  "$cli" makepatch "$work/$p.orig" "$work/$p.mod" "$work/$p.bps" 2>/dev/null
  report "$p: patch bytes, ours / reference" "$(size "$work/$p.bps")" "$(size "$ref/$p.bps")" 1.05 bytes
done

echo "== 64 MiB pair ($(size "$work/big.orig") -> $(size "$work/big.mod") bytes, $runs runs each)"
make_ours=$(median "$cli makepatch --force $work/big.orig $work/big.mod $work/big.bps")
make_x=$(median "xdelta3 -e -9 -S none -f -s $work/big.orig $work/big.mod $work/big.x")
report "patch bytes, ours / xdelta3 -9 -S none" "$(size "$work/big.bps")" "$(size "$work/big.x")" 1.1 bytes
report "making time, ours / xdelta3 -9 -S none" "$make_ours" "$make_x" 1.5 s
cp "$work/big.orig" "$work/img.v64"
# Each run starts from files that are on disk, with nothing left to write back, so no run waits
# on another's writes.
fresh="sh -c 'rm -f $work/img.BAK $work/out.cp; cp $work/big.orig $work/img.v64; cp $work/big.orig $work/out.over; sync'"
apply_ours=$(median "$cli patch --no-backup $work/big.bps $work/img.v64" "$fresh")
cmp -s "$work/img.v64" "$work/big.mod" || { echo "the applied patch did not give the modified image" >&2; exit 1; }
apply_kept=$(median "$cli patch --backup $work/big.bps $work/img.v64" "$fresh")
cmp -s "$work/img.v64" "$work/big.mod" || { echo "the applied patch did not give the modified image" >&2; exit 1; }
cp_plain=$(median "cp $work/big.orig $work/out.cp" "$fresh")
# The durable peers: a copy to a new file, synced (as a patch that keeps the backup), and a copy
# over a file on disk, synced (as one without: the old contents' blocks are freed).
cp_sync=$(median "sh -c 'cp $work/big.orig $work/out.cp && sync $work/out.cp'" "$fresh")
cp_over=$(median "sh -c 'cp $work/big.mod $work/out.over && sync $work/out.over'" "$fresh")
apply_x=$(median "xdelta3 -d -f -s $work/big.orig $work/big.x $work/out.x" "$fresh")
# The smallest durable rewrite of the same image this program makes, for scale: the patch is
# put in place the same way (synced temporary file, rename, folder sync).
cp "$work/big.orig" "$work/img.flip"
flip=$(median "$cli flip --no-backup $work/img.flip" sync)
report "applying time, ours / cp of the image" "$apply_ours" "$cp_plain" 1.5 s
report "applying, backup kept / cp + sync (durable)" "$apply_kept" "$cp_sync" 1.5 s
report "applying, --no-backup / cp over + sync" "$apply_ours" "$cp_over" 1.5 s
report "applying time, ours / xdelta3 -d (not durable)" "$apply_ours" "$apply_x" 99 s
report "applying time, ours / flip of the image (durable)" "$apply_ours" "$flip" 99 s
larger=$(python3 -c "import os,sys; print(max(os.path.getsize(sys.argv[1]), os.path.getsize(sys.argv[2])) / 1024)" "$work/big.orig" "$work/big.mod")
cp "$work/big.orig" "$work/img.v64"
report "peak memory of makepatch / larger image" "$(peak "$cli" makepatch --force "$work/big.orig" "$work/big.mod" "$work/big.bps")" "$larger" 2.5 kib
report "peak memory of patch / larger image" "$(peak "$cli" patch --no-backup "$work/big.bps" "$work/img.v64")" "$larger" 2.5 kib
report "peak memory of xdelta3 -e -9 / larger (for scale)" "$(peak xdelta3 -e -9 -S none -f -s "$work/big.orig" "$work/big.mod" "$work/big.x")" "$larger" 99 kib

echo "== generated pairs: each kind of edit alone and mixed, against xdelta3 -e -9 -S none ($runs runs each)"
# The program's own memory, apart from the images and the tables: a patch between two small images.
base=$(peak "$cli" makepatch --force "$work/small.orig" "$work/small.mod" "$work/small.bps")
echo "   (peak memory counted less the program's own $(python3 -c "import sys; print('%.1f' % (int(sys.argv[1]) / 1024))" "$base") MiB; BEFORE: ${BEFORE:-not given})"
printf '%-16s %10s %10s %10s %7s %8s %8s %7s %8s %6s\n' pair xdelta3 before ours ratio "t ours" "t xd3" ratio "peak MiB" "/image"
rm -f "$work"/*.orig "$work"/*.mod "$work"/*.bps "$work"/*.x
over=0
for mib in 16 64; do
  if [ "$mib" = 16 ]; then seeds=${SEEDS16-1 2 3}; else seeds=${SEEDS64-1 2}; fi
  for seed in $seeds; do
    for kind in scattered moved inserted deleted repeated mixed; do
      n=$kind-$mib-$seed
      "$build/bench/patch/patch_bench_pairs" "$work" "$kind" "$mib" "$seed" gen
      t_x=$(median "xdelta3 -e -9 -S none -f -s $work/gen.orig $work/gen.mod $work/gen.x")
      t_ours=$(median "$cli makepatch --force $work/gen.orig $work/gen.mod $work/gen.bps")
      mem=$(peak "$cli" makepatch --force "$work/gen.orig" "$work/gen.mod" "$work/gen.bps")
      before=-
      if [ -n "${BEFORE:-}" ]; then
        "$BEFORE" makepatch --force "$work/gen.orig" "$work/gen.mod" "$work/gen.before.bps" >/dev/null 2>&1
        before=$(size "$work/gen.before.bps")
      fi
      # What was made must give the modified image back.
      cp "$work/gen.orig" "$work/img.z64"
      "$cli" patch --no-backup "$work/gen.bps" "$work/img.z64" >/dev/null 2>&1
      cmp -s "$work/img.z64" "$work/gen.mod" || { echo "$n: the made patch did not give the modified image" >&2; exit 1; }
      line=$(python3 -c "
import os, sys
n, x, ours, before, tx, to, mem, base, o, m = sys.argv[1:]
x, ours, tx, to, mem, base = int(x), int(ours), float(tx), float(to), int(mem), int(base)
larger = max(os.path.getsize(o), os.path.getsize(m)) / 1024
r, rt, rm = ours / x, to / tx, (mem - base) / larger
bad = r > 1.05 or rt > 1.5 or rm > 2.5
print('%-16s %10d %10s %10d %7.3f %7.3fs %7.3fs %7.2f %8.1f %6.2f%s' % (n, x, before, ours, r, to, tx, rt, mem / 1024, rm, '  OVER' if bad else ''))
" "$n" "$(size "$work/gen.x")" "$(size "$work/gen.bps")" "$before" "$t_x" "$t_ours" "$mem" "$base" "$work/gen.orig" "$work/gen.mod")
      echo "$line"
      case $line in *OVER) over=$((over + 1)) ;; esac
      rm -f "$work"/gen.* "$work/img.z64"
    done
  done
done
echo "generated pairs over a target (size 1.05, time 1.5, memory 2.5): $over"
