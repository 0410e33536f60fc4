#!/usr/bin/env bash
# Builds and installs the extension module into the checkout's virtual
# environment with pip (scikit-build-core, incremental build directory
# build/py). With --tests the same build also compiles the C++ unit tests,
# so the core is compiled once for both.
set -euo pipefail
cd "$(dirname "$0")/.."
args=()
if [ "${1:-}" = "--tests" ]; then
  args+=(--config-settings=cmake.define.RORORIDE_TESTS=ON)
else
  args+=(--config-settings=cmake.define.RORORIDE_TESTS=OFF)
fi
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation "${args[@]}" .
