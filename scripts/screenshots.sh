#!/usr/bin/env bash
# Builds the window programs' screenshot drivers and runs each under a virtual
# X server; every driver writes one PNG per window state into the folder
# (default: screenshots/). Test tooling: look at the pictures.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
out="$(realpath -m "${1:-$here/screenshots}")"
bash scripts/install-deps.sh
jobs="$(nproc 2>/dev/null || echo 2)"
build="${VLN_SHOTS_BUILD_DIR:-$here/build-shots}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > /dev/null
cmake --build "$build" -j "$jobs" --target screenshots
mkdir -p "$out"
status=0
for driver in "$build"/screenshot-drivers/*; do
  [ -x "$driver" ] || continue
  echo "== $(basename "$driver")"
  QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1600x1200x24" "$driver" "$out" || status=1
done
echo "screenshots in $out"
exit $status
