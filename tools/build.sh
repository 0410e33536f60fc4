#!/usr/bin/env bash
# Builds and installs the extension module with pip (scikit-build-core,
# incremental build directory build/py).
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m pip install -q --no-build-isolation . 
