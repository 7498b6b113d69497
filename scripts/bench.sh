#!/usr/bin/env bash
# Builds the bench preset (Release) and runs every benchmark against its peers in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
echo "== image commands"
sh bench/ops/run.sh build/bench
echo "== PX codec"
sh bench/compress/run.sh build/bench/bench/compress/pxbench
echo "== link"
sh bench/link/run.sh build/bench/bench/link/linkbench
