#!/usr/bin/env bash
# Measures how the tile alignment tells a match from a miss and how close the
# pairs it accepts land: tile pairs cut from photographs of Debian's
# python3-skimage (microscopy-like and natural, low and high contrast; taken
# from the installed package or, without it, from its .deb unpacked here, and
# converted to grey PGM with python3-pil), tiles of 160 x 120 and 320 x 240,
# overlaps of 15 and 20 %, Gaussian stage errors of sigma 3, 5 and 8 pixels and
# Gaussian grey noise of 0, 2, 5 and 10 on every tile, cut at whole pixels of
# the photograph and again at fractional positions, registered in process as
# Seamweld registers them. One table row per setting (see
# Benchmarks/Seamweld/measure_seamweld_reach.cpp), then for each cut and for
# both the summary of scripts/summarize-tile-reach.py: false alarms by noise
# level and photograph, and the share of pairs that no registration, and no
# mean squares on smoothed overlaps, could place within the match limit. With
# VLN_REACH_PAIRS=DIR the per-pair lines are kept in DIR; with
# VLN_REACH_SWEEP=1 also the real programs on plain, resized and cropped
# archives. Runs one measurement per core; takes two minutes on eight cores,
# ten or more on two; not part of CTest. VLN_REACH_PHOTOS names other
# photographs of the package (file names, blank-separated), as those the
# match rules were not set on: coins.png grass.png brick.png astronaut.png
# coffee.png chelsea.png microaneurysms.png text.png page.png rocket.jpg
# retina.jpg. VLN_REACH_EXPOSURE and VLN_REACH_SHADING (comma-separated, default
# 0) give every tile a gain of its own from N(1, S) and an objective's shading
# 1 - F (r / r_corner)^2, every combination of the values measured;
# VLN_REACH_JOBS sets the measurements run at once (default one per core);
# VLN_REACH_REFINEMENT passes options of the refinement to every measurement
# (--interpolation linear|bspline|sinc, --narrow, --no-finer-run, --no-halves).
# Usage:
#   scripts/measure-tile-reach.sh [build-dir] [seeds]   (default build-rel, 1-6)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-rel}"
seeds="${2:-1-6}"
jobs="${VLN_REACH_JOBS:-$(nproc 2>/dev/null || echo 2)}"
exposures="${VLN_REACH_EXPOSURE:-0}"
shadings="${VLN_REACH_SHADING:-0}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLN_BENCHMARKS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs" --target measure_seamweld_reach
if [ -n "${VLN_REACH_SWEEP:-}" ]; then
  cmake --build "$build" -j "$jobs" --target EndToEndSeamweldMatchTests Seamweld vln-import
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Photographs smaller than a 3 x 2 mosaic of 320 x 240 tiles are enlarged.
photos="${VLN_REACH_PHOTOS:-moon.png camera.png hubble_deep_field.jpg cell.png ihc.png gravel.png}"
"$here/scripts/skimage-photos.sh" "$work" 864 444 $photos

measure="$build/bin/measure_seamweld_reach"
pairs="${VLN_REACH_PAIRS:-$work/pairs}"
mkdir -p "$pairs"
rm -f "$pairs"/*.pairs "$pairs"/*.rows
# Tiles cut at whole pixels of the photograph and at fractional positions, one
# measurement (photograph, tile size and cut) at a time on each core.
refinement="${VLN_REACH_REFINEMENT:-}"
export measure seeds pairs exposures shadings refinement
for cut in whole fractional; do
  for source in "$work"/*.pgm; do
    for tile in 160x120 320x240; do
      echo "$cut $source $tile"
    done
  done
done | xargs -P "$jobs" -L 1 bash -c '
  cut=$1 source=$2 tile=$3
  fractional=()
  [ "$cut" = fractional ] && fractional=(--subpixel)
  name="$(basename "$source" .pgm)_${tile}_$cut"
  "$measure" --source "$source" --tile "$tile" --overlap 0.15,0.2 --sigma 3,5,8 --noise 0,2,5,10 \
    --exposure "$exposures" --shading "$shadings" --seeds "$seeds" "${fractional[@]}" $refinement --no-header --pairs "$pairs/$name.pairs" > "$pairs/$name.rows" 2>/dev/null' _
for cut in whole fractional; do
  if [ "$cut" = whole ]; then echo "# tiles cut at whole pixels"; else echo "# tiles cut at fractional positions"; fi
  # The table's header, then its rows.
  "$measure" --source texture:8 --sigma "" 2>/dev/null
  cat "$pairs"/*_"$cut".rows
  echo
  /usr/bin/python3 "$here/scripts/summarize-tile-reach.py" "$pairs"/*_"$cut".pairs
  echo
done
echo "# both cuts"
/usr/bin/python3 "$here/scripts/summarize-tile-reach.py" "$pairs"/*.pairs

if [ -n "${VLN_REACH_SWEEP:-}" ]; then
  echo "# The real programs: plain, resized and cropped archives"
  (cd "$build" && VLN_REACH_SWEEP=1 VLN_BIN_DIR="$build/bin" ./tests/EndToEndSeamweldMatchTests \
     --gtest_filter='SeamweldStageErrors.SweepBySigmaPixelSizeAndImport' | grep -E "figure|Failure|OK|FAILED")
fi
