#!/usr/bin/env bash
# The whole test suite: set up, build and install the module together with
# the C++ unit tests (one build, build/py), run the C++ tests beside the
# Python tests, which run twice (the second time with every block of 4096
# bytes or more spilled to mapped files: a block released by the wrong
# allocator crashes there), then fuzz the readers of outside data for a
# fixed time. The time of each stage is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Every tool comes from the checkout's virtual environment, never from PATH:
# Debian's own cmake/ctest (3.25) are older than the build needs and refuse
# the test-discovery files the environment's CMake writes, and a machine
# may have none at all. clang is Debian's (setup installs it with the
# matching libFuzzer runtime).
VENV_BIN=$PWD/.venv/bin
PY=$VENV_BIN/python
CMAKE=$VENV_BIN/cmake
NINJA=$VENV_BIN/ninja
CLANGXX=/usr/bin/clang++

stages=()
stage_start=$SECONDS
# Processor seconds (user + system) of the finished children so far, from
# the shell's `times` (its second line): a stage's wall time depends on
# what else the machine runs, its processor time much less.
# (`times` runs in this shell, not in a command substitution, whose
# children would be its own.) Sets cpu.
mkdir -p build
times_file=build/test-times.txt
child_cpu() {
  times >"$times_file"
  cpu=$(tail -n 1 "$times_file" | tr 'ms' '  ' | awk '{printf "%d", $1 * 60 + $2 + $3 * 60 + $4}')
}
child_cpu
stage_cpu=$cpu
stage() {  # stage NAME: records the time since the previous mark
  child_cpu
  stages+=("$(printf '%-34s %5d s  (processors %5d s)' "$1" $((SECONDS - stage_start)) $((cpu - stage_cpu)))")
  stage_start=$SECONDS
  stage_cpu=$cpu
}
report() {
  echo "== stage times (wall; processor seconds of the stage's own work)"
  printf '   %s\n' "${stages[@]}"
  child_cpu
  echo "   total                              $SECONDS s  (processors $((cpu + fuzz_cpu)) s; load average now" \
    "$(cut -d' ' -f1-3 /proc/loadavg))"
}
fuzz_cpu=0  # the fuzz build's, known once it is done
trap report EXIT

# The build packages first; the test packages (a processor's worth of
# pip for a dozen seconds) are installed below, while the fuzz build uses
# the other processors.
bash tools/setup.sh --build-tools
stage "setup (build packages)"

# libFuzzer + AddressSanitizer runs of the readers of outside data, each
# for a fixed time with a fixed seed, seeded with small valid inputs. Any
# crash, out-of-bounds access, leak or allocation above 512 MB fails the
# run, and libFuzzer prints the input. Only the fuzz targets are built,
# by clang, from the start at the lowest priority: it takes only the
# processors the rest leaves idle (the installation of the test packages,
# the main build's configuration, links and packaging, the tests' last
# minutes, when fewer runs than processors are left), and the main build
# and the tests are not slowed by it. Waiting for it before the tests
# left those processors idle (2 processors: 735 s, of which 80 processor
# seconds idle in the tests alone). The fuzz runs come last, each on a
# processor of its own for its fixed time. The build's own time is
# printed with the stages.
# One fuzz compilation per processor: each runs only in idle moments, and
# more of them side by side cost more than they save. With every one of them in
# flight at once, what was left when the tests ended ran on both
# processors, but the build took 158 processor seconds instead of 133
# (alone on 2 processors, -j24 against -j2: a dozen batches of up to 0.55
# GB each take turns on the processors' caches); with two more than
# processors, the mesh readers' batch started last and ran alone after
# the tests all the same.
fuzz_build() {
  local t0=$SECONDS
  nice -n 19 "$CMAKE" -S . -B build/fuzz -G Ninja -DRORORIDE_FUZZ=ON -DCMAKE_CXX_COMPILER="$CLANGXX" \
    -DCMAKE_MAKE_PROGRAM="$NINJA" -DPython_EXECUTABLE="$PY" >/dev/null &&
    nice -n 19 "$CMAKE" --build build/fuzz --target load_fuzzer gmsh_fuzzer -j "$jobs"
  local rc=$?
  times >build/fuzz-build.times
  echo "$((SECONDS - t0))" >build/fuzz-build.seconds
  echo "$rc" >build/fuzz-build.rc.part && mv build/fuzz-build.rc.part build/fuzz-build.rc
}
# Started from a subshell that returns at once, so that this shell never
# collects it: its processor time is its own line, not part of whichever
# stage happens to be running when it ends. Its status comes in a file.
rm -f build/fuzz-build.seconds build/fuzz-build.times build/fuzz-build.rc
(fuzz_build >build/fuzz-build.log 2>&1 &)

bash tools/setup.sh
stage "setup (test packages)"

bash tools/build.sh --tests
stage "build (module + C++ tests)"

# The Python tests run as several processes side by side: the plain run
# and a run with every block of 4096 bytes or more spilled to mapped files
# (a block released by the wrong allocator crashes there), each in parts
# (every n-th test, in collection order). The spilling run leaves out
# the tests marked plain_only (their work runs in children without the
# spilling allocator, or repeats at a larger size, or on another pool of
# threads, a path their smaller cases or another test run there too). Each run's output goes to a log: the last line of
# each is shown, a failing run's log whole. The spill files go to a memory
# file system where there is one: each is mapped shared, and on a disk
# file system the kernel writes every dirty page of it back, which made the
# spilling run twice as long as the plain one.
spill_parent=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  spill_parent=/dev/shm
fi
spill_dir=$(mktemp -d -p "$spill_parent")
trap 'rm -rf "$spill_dir"; report' EXIT
# Every run rewrites the test modules' asserts when it collects them (a
# few processor seconds each) unless it finds them compiled: one
# collection first compiles them into the build folder, whatever the
# caller's PYTHONDONTWRITEBYTECODE, and the four runs read them from there.
export PYTHONPYCACHEPREFIX=$PWD/build/pycache
unset PYTHONDONTWRITEBYTECODE
"$PY" -m pytest -q -p no:cacheprovider --collect-only tests >build/pytest-collect.log 2>&1 || {
  cat build/pytest-collect.log
  exit 1
}
# The C++ tests run beside them (their output in a log too, failures
# only), filling the processors the Python runs leave idle as they end one
# after another. One process runs them all: through ctest each of the 870
# tests was a process of its own, whose start (the shared libraries, the
# module's static registrations) cost twice the tests' own processor time
# (42 processor seconds against 23).
# Each run is split in parts, one process a processor between them (at
# least two parts each): on 2 processors four processes share them, on
# more the longest part (the run's slowest tests in one process) ends
# sooner.
parts=$((jobs / 2))
[ "$parts" -ge 2 ] || parts=2
echo "== Python tests: the plain run and the spilling run, each in $parts parts, side by side, and the C++ tests"
runs=("C++ tests") logs=(build/cpp-tests.log) pids=()
build/py/rororide_cpp_tests --gtest_brief=1 >"${logs[-1]}" 2>&1 &
pids+=($!)
rm -f build/pytest-plain-*.log build/pytest-spill-*.log
for part in $(seq 1 "$parts"); do
  runs+=("Python tests, plain, part $part of $parts")
  logs+=("build/pytest-plain-$part.log")
  RORORIDE_TEST_SHARD=$part/$parts "$PY" -m pytest -q -p no:cacheprovider tests >"${logs[-1]}" 2>&1 &
  pids+=($!)
  runs+=("Python tests, spilling every block of 4096 bytes or more, part $part of $parts")
  logs+=("build/pytest-spill-$part.log")
  RORORIDE_TEST_SHARD=$part/$parts RORORIDE_SPILL_DIR="$spill_dir" RORORIDE_SPILL_MIN=4096 \
    "$PY" -m pytest -q -p no:cacheprovider -m "not plain_only" tests >"${logs[-1]}" 2>&1 &
  pids+=($!)
done
# Each run's count of passed tests (pytest's last line, GoogleTest's
# summary), or its whole log when it failed.
failed=0
for i in "${!pids[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  echo "== ${runs[$i]}"
  if [ $rc -ne 0 ]; then
    cat "${logs[$i]}"
    failed=1
  else
    grep -iE "passed" "${logs[$i]}" | tail -n 1 || true
  fi
done
stage "tests (Python plain and spilling, C++)"

while [ ! -f build/fuzz-build.rc ]; do sleep 1; done
if [ "$(cat build/fuzz-build.rc)" != 0 ]; then
  cat build/fuzz-build.log
  echo "fuzz build failed" >&2
  exit 1
fi
stage "fuzz build (rest of it)"
fuzz_cpu=$(tail -n 1 build/fuzz-build.times | tr 'ms' '  ' | awk '{printf "%d", $1 * 60 + $2 + $3 * 60 + $4}')
stages+=("$(printf '%-34s %5d s  (processors %5d s)' "  (fuzz build alone)" "$(cat build/fuzz-build.seconds)" "$fuzz_cpu")")
rm -rf build/fuzz/corpus && "$PY" tests/fuzz/make_seeds.py build/fuzz/corpus
rm -rf build/fuzz/gmsh_corpus && mkdir -p build/fuzz/gmsh_corpus && cp tests/data/gmsh/*.msh build/fuzz/gmsh_corpus/
# Both fuzzers run side by side (each is one process on one core); their
# progress lines go to logs, shown whole on failure.
build/fuzz/load_fuzzer -seed=1 -max_total_time=20 -max_len=4096 -malloc_limit_mb=512 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus >build/fuzz/fuzz.log 2>&1 &
load_pid=$!
build/fuzz/gmsh_fuzzer -seed=1 -max_total_time=20 -max_len=65536 -malloc_limit_mb=512 -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix=build/fuzz/gmsh- -print_final_stats=1 build/fuzz/gmsh_corpus >build/fuzz/gmsh.log 2>&1 &
gmsh_pid=$!
fuzz_failed=0
if ! wait $load_pid; then
  cat build/fuzz/fuzz.log
  echo "archive-loader fuzzing failed" >&2
  fuzz_failed=1
fi
if ! wait $gmsh_pid; then
  cat build/fuzz/gmsh.log
  echo "gmsh-reader fuzzing failed" >&2
  fuzz_failed=1
fi
[ $fuzz_failed -eq 0 ] || exit 1
grep -E '^stat::number_of_executed_units|^Done' build/fuzz/fuzz.log build/fuzz/gmsh.log || true
stage "fuzz runs"
# An explicit exit: errexit ignores a failure inside an && list or an
# if, so the status of the tests is checked here (after the fuzz runs,
# so that the fuzz build never goes on behind a failed test command).
[ $failed -eq 0 ] || exit 1
