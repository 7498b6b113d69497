#!/usr/bin/env bash
# Makes docs/screenshot.png: the desktop program under a virtual display, listing a directory of
# small fixture images with three of them selected; docs/properties.png, its Properties dialog;
# docs/hashes.png, the Hashes window of the selected image; and docs/batch-summary.png, the
# summary of a flip of every entry at once.
#   scripts/screenshot.sh [BUILD_DIR]   (default build/release; built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
if [ ! -x "$build/ui/corvane" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target corvane
  build=build/release
fi
command -v xvfb-run >/dev/null || { echo "screenshot.sh: xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
roms="$work/roms"
mkdir -p "$roms/Patches" "$work/config/PELTRIX"

# An image in the cartridge's own (Intel) byte order: the header fields, then zeros to SIZE bytes.
# Arguments: FILE TITLE MAKER ID TERRITORY SIZE
intel_image() {
  local file=$1 title=$2 maker=$3 id=$4 territory=$5 size=$6
  {
    printf '\x80\x37\x12\x40'
    head -c 28 /dev/zero
    printf '%-20.20s' "$title"
    head -c 7 /dev/zero
    printf '%s%s%s\0' "$maker" "$id" "$territory"
  } >"$file"
  truncate -s "$size" "$file"
}
# The same image in V64 order: every byte pair exchanged.
v64_image() {
  intel_image "$1.tmp" "$2" "$3" "$4" "$5" "$6"
  dd if="$1.tmp" of="$1" conv=swab status=none
  rm -f "$1.tmp"
}

mib=1048576
v64_image "$roms/STARFOX.V64" "STAR RUNNER 64" N SF E $((12 * mib))
v64_image "$roms/KART.V64" "KART RACER" N KR J $((8 * mib))
v64_image "$roms/TENNIS.V64" "SUPER TENNIS" N ST P $((4 * mib))
intel_image "$roms/GOLF.N64" "GOLF CLASSIC" N GC D $((8 * mib))
printf 'PATCH\x00\x00\x20\x00\x04ABCDEOF' >"$roms/KART.IPS"
printf 'not an image\n' >"$roms/README.TXT"

cat >"$work/config/PELTRIX/Corvane.conf" <<CONF
[Initialization]
DefaultDir=$roms
HorizPos=0
VertPos=0
Width=760
Height=300
CONF

env XDG_CONFIG_HOME="$work/config" CORVANE_SPLASH_MS=0 \
  CORVANE_SELECT=STARFOX.V64:KART.V64:TENNIS.V64 CORVANE_SCREENSHOT="$root/docs/screenshot.png" \
  CORVANE_SCREENSHOT_PROPERTIES="$root/docs/properties.png" \
  CORVANE_SCREENSHOT_HASHES="$root/docs/hashes.png" \
  CORVANE_SCREENSHOT_BATCH="$root/docs/batch-summary.png" \
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/ui/corvane"
echo "wrote docs/screenshot.png, docs/properties.png, docs/hashes.png and docs/batch-summary.png"
