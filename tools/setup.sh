#!/usr/bin/env bash
# Installs what the build and the tests need and is not present yet, then
# makes the virtual environment of the checkout (.venv) from the `python3`
# on PATH (Debian's own or pyenv's, 3.11 or newer) and installs the build
# and test packages into it. Safe to run repeatedly: nothing present is
# installed again. With --build-tools it stops after the build packages
# (the test command installs the test packages while the fuzz build runs).
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$SECONDS

PY=${PYTHON:-python3}
"$PY" -c 'import sys; sys.exit(sys.version_info < (3, 11))' || {
  echo "setup: $("$PY" --version 2>&1) found; Python 3.11 or newer is needed" >&2
  exit 1
}

DEB_PACKAGES=(
  g++ pkg-config ccache
  libeigen3-dev libsuitesparse-dev libtbb-dev libfmt-dev libboost1.81-dev
  zlib1g-dev libcairo2-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libsdl2-dev libgtest-dev
  libopenblas0-openmp
  clang libclang-rt-14-dev  # libFuzzer and AddressSanitizer for the fuzz runs
  # Test-only: the viewer's end-to-end test runs it under a virtual X
  # server, drives it with synthetic keys and clicks and takes screenshots.
  xvfb xdotool x11-apps
)
# Debian's own Python needs its headers and venv module from packages; a
# pyenv Python carries both.
py_prefix=$("$PY" -c 'import sys; print(sys.base_prefix)')
if [ "$py_prefix" = /usr ]; then
  DEB_PACKAGES+=(python3-dev python3-venv)
fi

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The virtual environment of the checkout: pip installs are refused outside
# one on Debian's Python, and it keeps the project's packages apart.
if [ ! -x .venv/bin/python ]; then
  echo "setup: creating .venv from $("$PY" --version 2>&1)"
  "$PY" -m venv .venv
fi
VPY=.venv/bin/python
# Build packages (Debian's cmake 3.25 is older than the 3.26 the build needs)
# and the test packages; the peers (scipy, meshio, vtk) serve as test oracles,
# Pillow decodes the PNG figures the plot tests probe.
PY_PACKAGES=(pip scikit-build-core cmake ninja)
if [ "${1:-}" != "--build-tools" ]; then
  PY_PACKAGES+=(pytest numpy scipy meshio vtk pillow)
fi
# One interpreter asks for all of them (a `pip show` per package took half
# a second of processor time each).
mapfile -t py_missing < <("$VPY" - "${PY_PACKAGES[@]}" <<'PYEOF'
import importlib.metadata as metadata
import sys

for name in sys.argv[1:]:
    try:
        metadata.distribution(name)
    except metadata.PackageNotFoundError:
        print(name)
PYEOF
)
# Without compiling the packages' modules to bytecode beside them (half of
# the installation's processor time, 17.6 -> 8.9 s for the test packages):
# the test command sets PYTHONPYCACHEPREFIX, and with it set Python reads
# and writes bytecode only under that prefix, never beside the sources,
# so those files were never read there; elsewhere a module is compiled on
# its first import.
if ((${#py_missing[@]})); then
  echo "setup: pip installing ${py_missing[*]}"
  "$VPY" -m pip install -q --no-compile --disable-pip-version-check "${py_missing[@]}"
fi
echo "setup: done in $((SECONDS - t0)) s"
