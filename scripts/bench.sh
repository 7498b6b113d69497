#!/usr/bin/env bash
# Builds the bench preset (Release) and runs every benchmark against its peers in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
echo "== image commands"
sh bench/ops/run.sh "$PWD/build/bench"
echo "== PX codec"
sh bench/compress/run.sh "$PWD/build/bench/bench/compress/pxbench"
echo "== link"
sh bench/link/run.sh "$PWD/build/bench/bench/link/linkbench"
echo "== hashes and byte orders"
sh bench/hash/run.sh "$PWD/build/bench"
echo "== patches"
sh bench/patch/run.sh "$PWD/build/bench"
echo "== hostile inputs (peak memory)"
sh bench/hostile/run.sh "$PWD/build/bench"
echo "== collections"
sh bench/catalog/run.sh "$PWD/build/bench"
echo "== bridge (simulated time)"
sh bench/bridge/run.sh "$PWD/build/bench/bench/bridge/bridgebench" "$PWD/build/bench/bridge/corvane-bridge.elf"
echo "== flashcarts (SummerCart64 model over a pseudo-terminal)"
sh bench/carts/run.sh "$PWD/build/bench/bench/carts/cartbench"
