#!/usr/bin/env bash
# The whole test suite: set up, build and install the module, build and run
# the C++ unit tests, run the Python tests, then run the Python tests again
# with every block of 4096 bytes or more spilled to mapped files (a block
# released by the wrong allocator crashes there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh

jobs=$(nproc)
cmake -S . -B build/cpp -G Ninja -DRORORIDE_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp --output-on-failure -j "$jobs"

python3 -m pytest -q tests

spill_dir=$(mktemp -d)
trap 'rm -rf "$spill_dir"' EXIT
echo "== Python tests again, spilling every block of 4096 bytes or more"
RORORIDE_SPILL_DIR="$spill_dir" RORORIDE_SPILL_MIN=4096 python3 -m pytest -q tests
