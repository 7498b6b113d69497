#!/usr/bin/env bash
# Flashes the bridge firmware onto an ATmega328P board (Arduino Uno, Nano) through its
# bootloader with avrdude.
#   scripts/flash-bridge.sh DEVICE [--old-nano] [HEX]
# DEVICE is the board's serial port (/dev/ttyACM0, /dev/ttyUSB0). --old-nano talks to the
# older Nano bootloader at 57,600 baud instead of optiboot's 115,200. HEX defaults to the
# firmware the newest build made (build/*/bridge/corvane-bridge.hex).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/flash-bridge.sh DEVICE [--old-nano] [HEX]" >&2; exit 2; }
[ $# -ge 1 ] || usage
device=$1
shift
rate=115200
hex=""
for a in "$@"; do
  case "$a" in
    --old-nano) rate=57600 ;;
    -*) usage ;;
    *) hex=$a ;;
  esac
done
if [ -z "$hex" ]; then
  hex=$(ls -t build/*/bridge/corvane-bridge.hex 2>/dev/null | head -n 1 || true)
  [ -n "$hex" ] || { echo "no firmware built yet: run 'cmake --preset release && cmake --build --preset release' (needs gcc-avr and avr-libc)" >&2; exit 1; }
fi
[ -r "$hex" ] || { echo "cannot read $hex" >&2; exit 1; }
[ -c "$device" ] || { echo "$device is not a serial device" >&2; exit 1; }
command -v avrdude >/dev/null || { echo "needs avrdude (apt-get install avrdude)" >&2; exit 1; }
echo "Flashing $hex to the ATmega328P on $device at $rate baud"
exec avrdude -p atmega328p -c arduino -P "$device" -b "$rate" -D -U "flash:w:$hex:i"
