#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run.
# Safe to run again: packages already present are left as they are.
# Its last line says what it did: "all packages present", or how many packages
# were installed (apt adds what the missing ones need).
#
# Sourced, it only defines its functions (missing_packages, installed_packages,
# install_summary), so that they can be tried without installing anything.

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

# The given packages that are not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# Every installed package, one a line, sorted.
installed_packages() {
  dpkg-query -W -f='${Status} ${Package}\n' 2>/dev/null | awk '$1 == "install" && $3 == "installed" { print $4 }' | sort
}

# The last line, from the packages installed before and after the run (each
# one a line, sorted) and the asked-for packages still missing after it; status
# 1 when one is.
install_summary() {
  local before="$1" after="$2"; shift 2
  local added noun=packages
  added="$(comm -13 <(printf '%s\n' "$before" | sed '/^$/d') <(printf '%s\n' "$after" | sed '/^$/d') | wc -l)"
  [ "$added" -eq 1 ] && noun=package
  if [ "$#" -gt 0 ]; then
    echo "install-deps: installed $added $noun; still missing: $*"
    return 1
  elif [ "$added" -eq 0 ]; then
    echo "install-deps: all packages present"
  else
    echo "install-deps: installed $added $noun"
  fi
}

[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
set -euo pipefail

mapfile -t missing < <(missing_packages "${PACKAGES[@]}")
if [ ${#missing[@]} -eq 0 ]; then
  install_summary "" ""
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
before="$(installed_packages)"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
after="$(installed_packages)"
mapfile -t still < <(missing_packages "${missing[@]}")
install_summary "$before" "$after" "${still[@]}"
