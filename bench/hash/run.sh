#!/bin/sh
# hash against sha1sum and convert against cp, on 64 MiB images of each byte order.
#   bench/hash/run.sh [BUILD] [WORKDIR]
# BUILD holds a Release corvane-cli (default build/bench, configured and built when missing).
# WORKDIR should be on the disk the images live on (default: a fresh directory under /tmp).
# Prints each ratio ours / peer; below 1 means faster than the peer.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
if [ $# -ge 2 ]; then work=$2; made=; else work=$(mktemp -d); made=1; fi
runs=${RUNS:-10}
for t in hyperfine sha1sum cp head python3; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 2; }
done
if [ ! -x "$build/cli/corvane-cli" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target corvane-cli >/dev/null
fi
cli=$build/cli/corvane-cli
trap 'rm -rf "$work"/img* "$work"/out* "$work"/cfg "$work"/h.json; [ -z "$made" ] || rmdir "$work"' EXIT
# The console tool must never read or write the user's own settings.
export XDG_CONFIG_HOME="$work/cfg"

# Mean seconds of one command (hyperfine); an optional second argument prepares each run.
mean() {
  if [ $# -ge 2 ]; then
    hyperfine -N --style none --warmup 2 --runs "$runs" --prepare "$2" \
      --export-json "$work/h.json" "$1" >/dev/null 2>&1
  else
    hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/h.json" "$1" \
      >/dev/null 2>&1
  fi
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/h.json"
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
ms() { python3 -c "import sys; print('%.1f ms' % (float(sys.argv[1]) * 1000))" "$1"; }

# A 64 MiB cartridge image: the z64 signature on random bytes, then the other two orders.
{ printf '\200\067\022\100'; head -c $((64 * 1048576 - 4)) /dev/urandom; } >"$work/img.z64"
cp "$work/img.z64" "$work/img.v64"
"$cli" convert --to v64 --no-backup "$work/img.v64" >/dev/null
cp "$work/img.z64" "$work/img.n64"
"$cli" convert --to n64 --no-backup "$work/img.n64" >/dev/null
echo "== hash: CRC-32, MD5 and SHA-1 in z64 order and as stored, one read ($runs runs, $(nproc) cores, page cache warm)"
for o in v64 z64 n64; do
  ours=$(mean "$cli hash $work/img.$o")
  peer=$(mean "sha1sum $work/img.$o")
  md5=$(mean "md5sum $work/img.$o")
  echo "hash $o / sha1sum         $(ratio "$ours" "$peer")   ($(ms "$ours") vs $(ms "$peer"))"
  # MD5 alone is the floor of a pass that computes it.
  echo "hash $o / md5sum          $(ratio "$ours" "$md5")   (vs $(ms "$md5"))"
done
if command -v taskset >/dev/null && [ "$(nproc)" -gt 2 ]; then
  echo "-- on two cores (taskset -c 0,1)"
  for o in v64 z64 n64; do
    ours=$(mean "taskset -c 0,1 $cli hash $work/img.$o")
    peer=$(mean "taskset -c 0,1 sha1sum $work/img.$o")
    echo "hash $o / sha1sum         $(ratio "$ours" "$peer")   ($(ms "$ours") vs $(ms "$peer"))"
  done
fi

echo "== convert: a rewrite through a temporary file, synced before it replaces the image"
# Every run starts from files that are on disk, with nothing left to write back.
cp_plain=$(mean "cp $work/img.z64 $work/out.cp" "sh -c 'rm -f $work/out.cp; sync'")
# The durable peers: a copy to a new file, synced (what a rewrite that keeps a backup does),
# and a copy over a file on disk, synced (what one without a backup does: the old contents'
# blocks are freed, which on a disk mounted with discard waits for the device).
cp_sync=$(mean "sh -c 'cp $work/img.z64 $work/out.cp && sync $work/out.cp'" "sh -c 'rm -f $work/out.cp; sync'")
cp_over=$(mean "sh -c 'cp $work/img.z64 $work/out.cp && sync $work/out.cp'" "sh -c 'cp $work/img.v64 $work/out.cp; sync'")
echo "cp $(ms "$cp_plain"), cp + sync $(ms "$cp_sync"), cp over a file on disk + sync $(ms "$cp_over")"
for pair in v64:z64 z64:n64 n64:v64 v64:n64 z64:v64 n64:z64; do
  from=${pair%%:*}
  to=${pair#*:}
  kept=$(mean "$cli convert --to $to --backup $work/out.img" "sh -c 'rm -f $work/out.BAK; cp $work/img.$from $work/out.img; sync'")
  ours=$(mean "$cli convert --to $to --no-backup $work/out.img" "sh -c 'cp $work/img.$from $work/out.img; sync'")
  echo "convert $from -> $to, backup kept  / cp               $(ratio "$kept" "$cp_plain")   ($(ms "$kept"))"
  echo "convert $from -> $to, backup kept  / cp + sync        $(ratio "$kept" "$cp_sync")"
  echo "convert $from -> $to, --no-backup  / cp over + sync   $(ratio "$ours" "$cp_over")   ($(ms "$ours"))"
done
