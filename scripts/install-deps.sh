#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libinsighttoolkit5-dev libfftw3-dev
  libboost-program-options-dev libboost-thread-dev libboost-system-dev
  libhdf5-dev hdf5-tools
  libtiff-dev libtiff-tools
  libexpat1-dev
  qtbase5-dev qt5-image-formats-plugins
  xvfb xauth fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  libgdcm-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
