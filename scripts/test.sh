#!/usr/bin/env bash
# Sets up the machine, builds the test configuration (ASan + UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test
ctest --preset test
