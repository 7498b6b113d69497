#!/bin/sh
# Peak memory of patch and hash on inputs made to expand (LZMA-compressed xdelta patches, zip and
# gzip bombs) against the same commands on legitimate inputs of the same declared size.
#   bench/hostile/run.sh [BUILD] [WORKDIR]
# BUILD holds a Release corvane-cli (default build/bench, configured and built when missing).
# Prints each peak, ours on the hostile input / the legitimate one, with the target (2 at most).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
if [ $# -ge 2 ]; then work=$2; made=; else work=$(mktemp -d); made=1; fi
for t in /usr/bin/time xdelta3 zip python3; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 2; }
done
if [ ! -x "$build/cli/corvane-cli" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target corvane-cli >/dev/null
fi
cli=$build/cli/corvane-cli
trap 'rm -rf "$work"/h-* "$work"/cfg; [ -z "$made" ] || rmdir "$work"' EXIT
export XDG_CONFIG_HOME="$work/cfg"
mib=$((1024 * 1024))

# The inputs: a 64 MiB image and its modified copy, a legitimate LZMA xdelta patch between them,
# the hostile patches declaring the same 64 MiB target, and the archives.
python3 "$here/make_inputs.py" "$work"
xdelta3 -e -f -S lzma -s "$work/h-orig.z64" "$work/h-mod.z64" "$work/h-legit.xdelta"
(cd "$work" && zip -q -1 h-legit.zip h-orig.z64)

peak() {  # peak resident KiB of a command, and what it said on the last line of standard error
  /usr/bin/time -f 'PEAK %M' "$@" >/dev/null 2>"$work/h-err" || true
  awk '/^PEAK/ {print $2}' "$work/h-err"
}
said() { grep -v '^PEAK\|^Command exited' "$work/h-err" | tr '\n' ' ' | cut -c1-150; }
report() {  # NAME HOSTILE LEGIT
  python3 -c "
import sys
name, ours, legit = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
r = ours / legit
print('%-46s %9.1f MiB %9.1f MiB  ratio %.2f (at most 2.00: %s)' % (name, ours / 1024, legit / 1024, r, 'ok' if r <= 2 else 'OVER'))
" "$@"
}

echo "== patch: LZMA xdelta patches declaring a 64 MiB target, applied to a 64 MiB image"
cp "$work/h-orig.z64" "$work/h-img.z64"
legit=$(peak "$cli" patch --no-backup "$work/h-legit.xdelta" "$work/h-img.z64")
cmp -s "$work/h-img.z64" "$work/h-mod.z64" || { echo "the legitimate patch did not apply" >&2; exit 1; }
echo "legitimate xdelta3 -S lzma patch: $(($(wc -c <"$work/h-legit.xdelta") / 1024)) KiB, peak $((legit / 1024)) MiB"
for p in declares-2g holds-1g addresses-5x window-maxima; do
  cp "$work/h-orig.z64" "$work/h-img.z64"
  ours=$(peak "$cli" patch --no-backup "$work/h-$p.xdelta" "$work/h-img.z64")
  cmp -s "$work/h-img.z64" "$work/h-orig.z64" || { echo "$p changed the image" >&2; exit 1; }
  report "$p ($(($(wc -c <"$work/h-$p.xdelta") / 1024)) KiB patch)" "$ours" "$legit"
  echo "    $(said)"
done

echo "== hash: archive members, against a zip of the 64 MiB image"
legit=$(peak "$cli" hash "$work/h-legit.zip")
echo "legitimate zip of the image: peak $((legit / 1024)) MiB"
for a in bomb.zip liar.zip bomb.v64.gz; do
  ours=$(peak "$cli" hash "$work/h-$a")
  report "$a ($(($(wc -c <"$work/h-$a") / 1024)) KiB)" "$ours" "$legit"
  echo "    $(said)"
done
