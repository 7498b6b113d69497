#!/bin/sh
# corvane-cli send of a 64 MiB image to the SummerCart64 model (z64, v64 converted on the way,
# PX unpacked on the way) against `cat IMAGE > PTY` into a reader that drains the same kind of
# pseudo-terminal as fast as it can; throughput ratios and CPU per MiB.
#   bench/carts/run.sh [CARTBENCH]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${1:-$root/build/bench/bench/carts/cartbench}
[ -x "$tool" ] || { echo "no cartbench at $tool: build the bench preset first" >&2; exit 2; }
"$tool"
