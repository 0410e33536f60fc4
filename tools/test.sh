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

# Fuzz the archive loader for a fixed 20 s: a clang build with libFuzzer
# and AddressSanitizer (build/fuzz), seeded with small valid archives. A
# fixed seed and time budget; any crash, out-of-bounds access, leak or
# allocation above 512 MB fails the run, and libFuzzer prints the input.
cmake -S . -B build/fuzz -G Ninja -DRORORIDE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz --target load_fuzzer -j "$jobs"
rm -rf build/fuzz/corpus && python3 tests/fuzz/make_seeds.py build/fuzz/corpus
# Its progress lines go to a log; the log is shown whole on failure.
if ! build/fuzz/load_fuzzer -seed=1 -max_total_time=20 -max_len=4096 -malloc_limit_mb=512 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus >build/fuzz/fuzz.log 2>&1; then
  cat build/fuzz/fuzz.log
  echo "archive-loader fuzzing failed" >&2
  exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' build/fuzz/fuzz.log || true

python3 -m pytest -q tests

spill_dir=$(mktemp -d)
trap 'rm -rf "$spill_dir"' EXIT
echo "== Python tests again, spilling every block of 4096 bytes or more"
RORORIDE_SPILL_DIR="$spill_dir" RORORIDE_SPILL_MIN=4096 python3 -m pytest -q tests
