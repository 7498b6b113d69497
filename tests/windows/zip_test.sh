#!/usr/bin/env bash
# Makes the Windows zip and runs the tool from where it was unpacked, with no path to the
# toolchain's DLLs: it runs only if the zip carries every DLL it needs.
# Usage: zip_test.sh BUILD_DIR   (WINEPREFIX and WINEDEBUG set by the caller)
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset WINEPATH

(cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null 2>&1) || fail "cpack -G ZIP"
zip=$(ls "$scratch"/out/corvane-cli-*-win64.zip 2>/dev/null | head -1)
[ -n "$zip" ] || fail "no corvane-cli-*-win64.zip made"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && unzip -q "$zip")
for f in corvane-cli.exe README.txt zlib1.dll; do
  [ -f "$scratch/unpacked/$f" ] || fail "not in the zip: $f"
done

# A small V64-order image, beside the tool.
printf '\x37\x80\x40\x12' > "$scratch/unpacked/GAME.V64"
head -c 262140 /dev/zero >> "$scratch/unpacked/GAME.V64"
cd "$scratch/unpacked"
version=$(wine corvane-cli.exe --version 2>&1 | tr -d '\r') || fail "corvane-cli.exe --version: $version"
[[ $version == "corvane-cli "* ]] || fail "corvane-cli.exe --version printed '$version'"
out=$(wine corvane-cli.exe info GAME.V64 2>&1 | tr -d '\r') || fail "info: $out"
grep -qx 'Kind: Image' <<<"$out" || fail "info GAME.V64: $out"
echo "$(basename "$zip"): $version runs from the unpacked zip alone"
