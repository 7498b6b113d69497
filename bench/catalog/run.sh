#!/bin/sh
# verify over a collection of 200 images, 4 GiB in all, in the page cache, against the best peer
# run on all cores: rhash --crc32 --md5 --sha1 per file under xargs -P with one job per core.
# Then the same verify again, with the hash cache filled by the first.
#   bench/catalog/run.sh [BUILD] [WORKDIR]
# BUILD holds a Release corvane-cli (default build/bench, configured and built when missing).
# WORKDIR needs 4 GiB free and should sit in memory or on a disk that keeps it cached.
# MIX=z64 keeps every image in z64 order; by default every other one is turned into v64 order.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
if [ $# -ge 2 ]; then work=$2; made=; else work=$(mktemp -d); made=1; fi
runs=${RUNS:-5}
for t in hyperfine rhash xargs python3 openssl; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 2; }
done
if [ ! -x "$build/cli/corvane-cli" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target corvane-cli >/dev/null
fi
cli=$build/cli/corvane-cli
trap 'rm -rf "$work"/lib "$work"/cfg "$work"/cache "$work"/h.json "$work"/n64.dat; [ -z "$made" ] || rmdir "$work"' EXIT
export XDG_CONFIG_HOME="$work/cfg"
export XDG_CACHE_HOME="$work/cache"
cores=$(nproc)

mean() {
  hyperfine -N --style none --warmup 1 --runs "$runs" ${2:+--prepare "$2"} \
    --export-json "$work/h.json" "$1" >/dev/null 2>&1 || true
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/h.json"
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
ms() { python3 -c "import sys; print('%.1f ms' % (float(sys.argv[1]) * 1000))" "$1"; }

# 200 images of 21,474,836 bytes (4 GiB in all) in ten folders: the z64 signature on
# pseudo-random bytes; every other one then turned into v64 order.
size=21474836
mkdir -p "$work/lib"
i=0
while [ $i -lt 200 ]; do
  d="$work/lib/f$((i % 10))"
  mkdir -p "$d"
  { printf '\200\067\022\100'; openssl enc -aes-128-ctr -nosalt -pass "pass:$i" -in /dev/zero 2>/dev/null | head -c $((size - 4)); } >"$d/g$i.z64"
  i=$((i + 1))
done
# The DAT from the z64 images as they are now (the peer's own output).
find "$work/lib" -name '*.z64' -print0 | xargs -0 -P "$cores" -n 8 rhash --crc32 --md5 --sha1 --printf '%p %s %c %m %h\n' |
  python3 -c '
import sys, os, html
print("<?xml version=\"1.0\"?>\n<datafile><header><name>Nintendo - Nintendo 64 (BigEndian)</name></header>")
for line in sys.stdin:
    path, size, crc, md5, sha1 = line.split()
    name = html.escape(os.path.basename(path))
    print("<game name=\"%s\"><rom name=\"%s\" size=\"%s\" crc=\"%s\" md5=\"%s\" sha1=\"%s\"/></game>" % (name, name, size, crc.lower(), md5, sha1))
print("</datafile>")' >"$work/n64.dat"
i=1
[ "${MIX:-mixed}" = z64 ] && i=200
while [ $i -lt 200 ]; do
  f="$work/lib/f$((i % 10))/g$i.z64"
  "$cli" convert --to v64 --no-backup --rename "$f" >/dev/null 2>&1
  i=$((i + 2))
done
total=$(du -sb "$work/lib" | cut -f1)
echo "== verify of 200 images (${MIX:-mixed} orders), $((total / 1048576)) MiB, $cores cores, $(free -g | awk '/Mem:/ {print $2}') GiB RAM, page cache warm ($runs runs)"
cat "$work"/lib/*/* >/dev/null

peer=$(mean "sh -c 'find $work/lib -type f -print0 | xargs -0 -P $cores -n 1 rhash --crc32 --md5 --sha1 >/dev/null'")
first=$(mean "$cli verify --dat $work/n64.dat --recursive $work/lib" "rm -rf $work/cache")
"$cli" verify --dat "$work/n64.dat" --recursive "$work/lib" >/dev/null 2>&1 || true
second=$(mean "$cli verify --dat $work/n64.dat --recursive $work/lib")
nocache=$(mean "$cli verify --dat $work/n64.dat --recursive --no-cache $work/lib")
echo "peer (rhash under xargs -P $cores)      $(ms "$peer")"
echo "first verify (cache empty)              $(ms "$first")   $(ratio "$first" "$peer") x peer"
echo "verify --no-cache                       $(ms "$nocache")   $(ratio "$nocache" "$peer") x peer"
echo "second verify (cache filled)            $(ms "$second")   $(ratio "$second" "$first") x first"
"$cli" verify --dat "$work/n64.dat" --recursive "$work/lib" 2>&1 >/dev/null | tail -1
echo "cache: $(stat -c %s "$work/cache/corvane/hashes.sqlite") bytes for 200 files"
