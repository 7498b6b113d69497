#!/bin/sh
# The image commands against the standard tools on the same files, plus peak memory.
#   bench/ops/run.sh [BUILD] [WORKDIR]
# BUILD is a Release build with -DCORVANE_BENCH=ON (default build/ops-bench, configured and
# built when missing). WORKDIR should be on the disk the images live on (default: a fresh
# directory under /tmp). Prints each ratio ours / peer; below 1 means faster than the peer.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/ops-bench}
if [ $# -ge 2 ]; then work=$2; made=; else work=$(mktemp -d); made=1; fi
runs=${RUNS:-7}
for t in hyperfine /usr/bin/time dd cp truncate python3; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 2; }
done
if [ ! -x "$build/cli/corvane-cli" ] || [ ! -x "$build/bench/ops/ops_bench_checksum" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
    -DCORVANE_BENCH=ON >/dev/null
  cmake --build "$build" --target corvane-cli ops_bench_image ops_bench_checksum >/dev/null
fi
cli=$build/cli/corvane-cli
mkimage=$build/bench/ops/ops_bench_image
calc=$build/bench/ops/ops_bench_checksum
trap 'rm -rf "$work"/img* "$work"/out* "$work"/pad* "$work"/cfg "$work"/h.json; [ -z "$made" ] || rmdir "$work"' EXIT
# The console tool must never read or write the user's own settings.
export XDG_CONFIG_HOME="$work/cfg"

# Mean seconds of one command (hyperfine); an optional second argument prepares each run.
mean() {
  if [ $# -ge 2 ]; then
    hyperfine -N --style none --ignore-failure --warmup 1 --runs "$runs" --prepare "$2" \
      --export-json "$work/h.json" "$1" >/dev/null 2>&1
  else
    hyperfine -N --style none --ignore-failure --warmup 1 --runs "$runs" \
      --export-json "$work/h.json" "$1" >/dev/null 2>&1
  fi
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/h.json"
}
# Peak resident set in KiB of one command.
peak() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}'
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
ms() { python3 -c "import sys; print('%.1f ms' % (float(sys.argv[1]) * 1000))" "$1"; }

img=$work/img64.v64
"$mkimage" $((64 * 1048576)) "$img"
echo "== 64 MiB image ($runs runs each, page cache warm)"

flip=$(mean "$cli flip --no-backup $img")
flip_bak=$(mean "$cli flip --backup $img")
dd_swab=$(mean "dd if=$img of=$work/out.dd conv=swab bs=32k status=none")
dd_swab_sync=$(mean "dd if=$img of=$work/out.dd conv=swab,fsync bs=32k status=none")
cp_plain=$(mean "cp $img $work/out.cp")
cp_sync=$(mean "sh -c 'cp $img $work/out.cp && sync $work/out.cp'")
# Either way the new contents are forced to disk before they replace the old ones.
echo "flip, backups on (the default: the old contents stay as NAME.BAK) $(ms "$flip_bak")"
echo "  / dd conv=swab bs=32k          $(ratio "$flip_bak" "$dd_swab")   ($(ms "$dd_swab"))"
echo "  / dd conv=swab,fsync bs=32k    $(ratio "$flip_bak" "$dd_swab_sync")   ($(ms "$dd_swab_sync"))"
echo "  / cp                           $(ratio "$flip_bak" "$cp_plain")   ($(ms "$cp_plain"))"
echo "flip, backups off $(ms "$flip")  (the old contents are deleted)"
echo "  / dd conv=swab bs=32k          $(ratio "$flip" "$dd_swab")   ($(ms "$dd_swab"))"
echo "  / dd conv=swab,fsync bs=32k    $(ratio "$flip" "$dd_swab_sync")   ($(ms "$dd_swab_sync"))"
echo "  / cp                           $(ratio "$flip" "$cp_plain")   ($(ms "$cp_plain"))"
echo "  / cp + sync                    $(ratio "$flip" "$cp_sync")   ($(ms "$cp_sync"))"

# The largest pad the size rules allow: 128 to 256 megabits (16 to 32 MiB).
"$mkimage" $((16 * 1048576)) "$work/img16.v64"
pad=$(mean "$cli resize --mbit 256 --yes --no-backup $work/pad.v64" "cp $work/img16.v64 $work/pad.v64")
pad_bak=$(mean "$cli resize --mbit 256 --yes --backup $work/pad.v64" "cp $work/img16.v64 $work/pad.v64")
cp_trunc=$(mean "sh -c 'cp $work/img16.v64 $work/out.pad && truncate -s 32M $work/out.pad'")
cp_trunc_sync=$(mean "sh -c 'cp $work/img16.v64 $work/out.pad && truncate -s 32M $work/out.pad && sync $work/out.pad'")
echo "pad 16 -> 32 MiB, backups on $(ms "$pad_bak")"
echo "  / cp + truncate                $(ratio "$pad_bak" "$cp_trunc")   ($(ms "$cp_trunc"))"
echo "  / cp + truncate + sync         $(ratio "$pad_bak" "$cp_trunc_sync")   ($(ms "$cp_trunc_sync"))"
echo "pad 16 -> 32 MiB, backups off $(ms "$pad")"
echo "  / cp + truncate                $(ratio "$pad" "$cp_trunc")   ($(ms "$cp_trunc"))"
echo "  / cp + truncate + sync         $(ratio "$pad" "$cp_trunc_sync")   ($(ms "$cp_trunc_sync"))"

check=$(mean "$cli checksum $img")
calc_ms=$("$calc" "$img" 50)
echo "checksum (whole corvane-cli run) $(ms "$check")"
echo "  / cp of the image              $(ratio "$check" "$cp_plain")"
echo "checksum calculation alone       $calc_ms ms"
echo "  / cp of the image              $(python3 -c "import sys; print('%.4f' % (float(sys.argv[1]) / 1000 / float(sys.argv[2])))" "$calc_ms" "$cp_plain")"

echo "== peak resident set (KiB)"
echo "baseline: corvane-cli --version $(peak "$cli" --version), info $(peak "$cli" info "$img")"
"$mkimage" $((256 * 1048576)) "$work/img256.v64"
for mib in 64 256; do
  f=$work/img$mib.v64
  echo "$mib MiB: flip $(peak "$cli" flip --no-backup "$f")" \
    " checksum $(peak "$cli" checksum "$f")" \
    " resize to 256 Mbit $(cp "$f" "$work/pad.v64"; peak "$cli" resize --mbit 256 --yes --no-backup "$work/pad.v64")" \
    " (dd conv=swab $(peak dd if="$f" of="$work/out.dd" conv=swab bs=32k status=none)," \
    " cp $(peak cp "$f" "$work/out.cp"))"
done
