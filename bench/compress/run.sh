#!/bin/sh
# The PX codec against pigz (same zlib, one thread) on the same payload, plus peak memory.
#   bench/compress/run.sh [PXBENCH] [WORKDIR]
# PXBENCH defaults to build/px-bench/bench/compress/pxbench (configure with -DCORVANE_BENCH=ON,
# Release). Prints each ratio ours / pigz; below 1 means faster than pigz.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${1:-$root/build/px-bench/bench/compress/pxbench}
# The console runs below change directory: hold the tool by its absolute path.
case $tool in /*) ;; *) tool=$(pwd)/$tool ;; esac
if [ $# -ge 2 ]; then work=$2; made=; else work=$(mktemp -d); made=1; fi
cli=$(dirname "$(dirname "$(dirname "$tool")")")/cli/corvane-cli
runs=${RUNS:-10}
[ -x "$tool" ] || { echo "no pxbench at $tool: build the bench target first" >&2; exit 2; }
for t in pigz hyperfine /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 2; }
done
trap 'rm -rf "$work"/img* "$work"/out* "$work"/cfg "$work"/h.json; [ -z "$made" ] || rmdir "$work"' EXIT

# Median seconds of one command over the runs, measured by hyperfine (steadier than the mean
# on a shared machine).
median() {
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/h.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/h.json"
}
# Peak resident set in KiB of one command.
peak() {
  /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}'
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

for mib in 64 256; do
  img=$work/img$mib.v64
  "$tool" make "$mib" "$img"
  "$tool" payload "$img" "$img.payload"
  "$tool" compress "$img" "$work/img$mib.Z64" 6
  pigz -p 1 -z -6 -c "$img.payload" > "$work/img$mib.zz"
  size_px=$(stat -c %s "$work/img$mib.Z64")
  size_pigz=$(stat -c %s "$work/img$mib.zz")
  echo "== $mib MiB image: PX $size_px bytes, pigz -z -6 $size_pigz bytes (size ratio $(ratio "$size_px" "$size_pigz"))"

  if [ "$mib" = 64 ]; then
    c_ours=$(median "'$tool' compress '$img' '$work/out.Z64' 6")
    c_pigz=$(median "pigz -p 1 -z -6 -c '$img.payload' > '$work/out.zz'")
    d_ours=$(median "'$tool' decompress '$work/img$mib.Z64' '$work/out.V64'")
    d_pigz=$(median "pigz -d -z -c '$work/img$mib.zz' > '$work/out.bin'")
    echo "compress   level 6: ours ${c_ours}s  pigz ${c_pigz}s  ratio $(ratio "$c_ours" "$c_pigz") (target <= 1.05)"
    echo "decompress        : ours ${d_ours}s  pigz ${d_pigz}s  ratio $(ratio "$d_ours" "$d_pigz") (target <= 1.10)"
  fi
  cmp "$img" "$work/out.V64" 2>/dev/null || "$tool" decompress "$work/img$mib.Z64" "$work/out.V64"
  cmp "$img" "$work/out.V64"
  rss_c=$(peak "'$tool' compress '$img' '$work/out.Z64' 6")
  rss_d=$(peak "'$tool' decompress '$work/img$mib.Z64' '$work/out.V64'")
  rss_pc=$(peak "pigz -p 1 -z -6 -c '$img.payload' > '$work/out.zz'")
  echo "peak RSS: compress ${rss_c} KiB, decompress ${rss_d} KiB (target < 16384); pigz -p 1 compress ${rss_pc} KiB"
  if [ -x "$cli" ]; then
    # The whole console command: move aside, codec with progress, forcing to disk, clean-up.
    cp "$img" "$work/imgcli.v64"
    rss_cc=$(peak "cd '$work' && XDG_CONFIG_HOME='$work/cfg' '$cli' compress --no-backup imgcli.v64")
    rss_cd=$(peak "cd '$work' && XDG_CONFIG_HOME='$work/cfg' '$cli' decompress --no-backup imgcli.Z64")
    cmp "$img" "$work/imgcli.V64"
    rm -f "$work/imgcli.V64"
    echo "peak RSS corvane-cli: compress ${rss_cc} KiB, decompress ${rss_cd} KiB (target < 16384)"
  fi
  rm -f "$img" "$img.payload" "$work/img$mib.Z64" "$work/img$mib.zz" "$work"/out*
done
