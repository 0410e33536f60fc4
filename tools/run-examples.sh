#!/usr/bin/env bash
# The main job: set up, build and install the module, run every example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
for ex in examples/*.py; do
  echo "== $ex"
  .venv/bin/python "$ex"
done
