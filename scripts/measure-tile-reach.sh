#!/usr/bin/env bash
# Measures how far the tile alignment reaches and how well it tells a match
# from a miss: many tile pairs cut from the test texture and from photographs
# (scikit-image's sample images, converted to grey PGM with python3-pil), with
# Gaussian stage errors of sigma 2, 3, 5 and 10 pixels at 0.05 to 2.5 um per
# pixel, registered in process as Seamweld registers them; then, with
# VLN_REACH_SWEEP=1, the real programs on plain, resized and cropped archives.
# Takes a few minutes; not part of CTest. Usage:
#   scripts/measure-tile-reach.sh [build-dir]   (default build-rel)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-rel}"
jobs=3
cmake -S "$here" -B "$build" -DVLN_BENCHMARKS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs" --target measure_seamweld_reach EndToEndSeamweldTests Seamweld vln-import

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
data=/usr/lib/python3/dist-packages/skimage/data
# Photographs smaller than a 3 x 2 mosaic of 320 x 240 tiles are doubled in size.
/usr/bin/python3 - "$data" "$work" <<'PY'
import sys
from PIL import Image
data, out = sys.argv[1], sys.argv[2]
for name in ["camera.png", "gravel.png", "brick.png", "hubble_deep_field.jpg"]:
    im = Image.open(data + "/" + name).convert("L")
    if im.width < 832 or im.height < 432:
        im = im.resize((im.width * 2, im.height * 2), Image.BICUBIC)
    im.save(out + "/" + name.split(".")[0] + ".pgm")
PY

measure="$build/bin/measure_seamweld_reach"
common=(--sigma 2,3,5,10 --scale 0.05,0.37,0.5,2.5 --seeds 1-16 --steps 1 --search 32)
echo "# Step lengths of the optimizer alone (no coarse search), sigma 3 and 5 at 0.5 um/px"
for source in texture:8 "$work/camera.pgm" "$work/hubble_deep_field.pgm"; do
  "$measure" --source "$source" --sigma 3,5 --steps 1,2,4,8 --search 0 2>/dev/null
done
echo "# The engine's settings (coarse search of 32 px, steps of 1 px)"
for source in texture:8 texture:32 "$work"/*.pgm; do
  "$measure" --source "$source" "${common[@]}" 2>/dev/null
done
echo "# Camera noise of 4 grey levels on every tile"
"$measure" --source "$work/camera.pgm" "${common[@]}" --noise 4 2>/dev/null

if [ -n "${VLN_REACH_SWEEP:-}" ]; then
  echo "# The real programs: plain, resized and cropped archives"
  (cd "$build" && VLN_REACH_SWEEP=1 VLN_BIN_DIR="$build/bin" ./tests/EndToEndSeamweldTests \
     --gtest_filter='SeamweldStageErrors.SweepBySigmaPixelSizeAndImport' | grep -E "figure|Failure|OK|FAILED")
fi
