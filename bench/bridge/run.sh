#!/bin/sh
# The bridge in simulated time (simavr): bytes per simulated second for a send and a receive of
# 1 MiB against the simulated line's ceiling measured in the same run, and the firmware's cycles
# per byte for each primitive.
#   bench/bridge/run.sh [BRIDGEBENCH] [FIRMWARE.elf]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${1:-$root/build/bench/bench/bridge/bridgebench}
elf=${2:-$root/build/bench/bridge/corvane-bridge.elf}
[ -x "$tool" ] || { echo "no bridgebench at $tool: build the bench preset first (needs gcc-avr and libsimavr-dev)" >&2; exit 2; }
[ -r "$elf" ] || { echo "no firmware at $elf" >&2; exit 2; }
"$tool" "$elf"
