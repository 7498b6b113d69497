#!/usr/bin/env bash
# Makes docs/screenshot.png: the desktop program under a virtual display, listing a directory of
# small fixture images with three of them selected; docs/properties.png, its Properties dialog;
# docs/hashes.png, the Hashes window of the selected image; docs/verify.png, the Verify window
# of every entry; docs/save-data.png, the Save Data window; and docs/batch-summary.png, the
# summary of a flip of every entry at once.
#   scripts/screenshot.sh [BUILD_DIR]   (default build/release; built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
if [ ! -x "$build/ui/corvane" ] || [ ! -x "$build/cli/corvane-cli" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target corvane corvane-cli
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
# A Project64 SRAM save of STARFOX for the Save Data window.
head -c 32768 /dev/urandom >"$roms/STARFOX.sra"

# A DAT for the Verify window: STARFOX and KART as the set lists them, TENNIS a bad dump, one
# game missing; its hashes from the console tool of this build.
hash_of() { "$build/cli/corvane-cli" hash --json "$1" | sed -n "s/.*\"$2\":\"\([0-9a-f]*\)\".*/\1/p"; }
rom_line() {
  local file=$1 name=$2 size=$3
  printf '\t\t<rom name="%s" size="%s" crc="%s" md5="%s" sha1="%s"/>\n' "$name" "$size" \
    "$(hash_of "$file" CRC32)" "$(hash_of "$file" MD5)" "$(hash_of "$file" SHA1)"
}
{
  echo '<?xml version="1.0"?>'
  echo '<datafile><header><name>Nintendo - Nintendo 64 (BigEndian)</name></header>'
  printf '\t<game name="Star Runner 64 (Europe)">\n'; rom_line "$roms/STARFOX.V64" "Star Runner 64 (Europe).z64" $((12 * mib)); printf '\t</game>\n'
  printf '\t<game name="Kart Racer (Japan)">\n'; rom_line "$roms/KART.V64" "Kart Racer (Japan).z64" $((8 * mib)); printf '\t</game>\n'
  printf '\t<game name="Super Tennis (Europe)">\n'
  printf '\t\t<rom name="Super Tennis (Europe).z64" size="%s" crc="00000000" md5="00000000000000000000000000000000" sha1="0000000000000000000000000000000000000000"/>\n' $((4 * mib))
  printf '\t</game>\n'
  printf '\t<game name="Lost Cart (USA)">\n'
  printf '\t\t<rom name="Lost Cart (USA).z64" size="%s" crc="12345678" md5="0123456789abcdef0123456789abcdef" sha1="0123456789abcdef0123456789abcdef01234567"/>\n' $((16 * mib))
  printf '\t</game>\n</datafile>\n'
} >"$work/n64.dat"

cat >"$work/config/PELTRIX/Corvane.conf" <<CONF
[Initialization]
VerifyDat=$work/n64.dat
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
  CORVANE_SCREENSHOT_VERIFY="$root/docs/verify.png" \
  CORVANE_SCREENSHOT_SAVE="$root/docs/save-data.png:$roms/STARFOX.sra" \
  CORVANE_SCREENSHOT_BATCH="$root/docs/batch-summary.png" \
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/ui/corvane"
echo "wrote docs/screenshot.png, properties.png, hashes.png, verify.png, save-data.png and batch-summary.png"
