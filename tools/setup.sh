#!/usr/bin/env bash
# Installs what the build and the tests need and is not present yet:
# Debian -dev packages (compilers' libraries, fonts for plots) and the
# Python packages of the build and the test suite. Safe to run repeatedly.
set -euo pipefail

DEB_PACKAGES=(
  g++ pkg-config ccache
  libeigen3-dev libsuitesparse-dev libtbb-dev libfmt-dev libboost1.81-dev
  zlib1g-dev libcairo2-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libsdl2-dev libgtest-dev
  libopenblas0-openmp
  clang libclang-rt-14-dev  # libFuzzer and AddressSanitizer for the archive-loader fuzz run
)
PY_PACKAGES=(pytest numpy scikit-build-core cmake ninja meshio)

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

py_missing=()
for p in "${PY_PACKAGES[@]}"; do
  python3 -m pip show -q "$p" >/dev/null 2>&1 || py_missing+=("$p")
done
if ((${#py_missing[@]})); then
  echo "setup: pip installing ${py_missing[*]}"
  python3 -m pip install -q "${py_missing[@]}"
fi
