#!/usr/bin/env bash
# Measures how close Swivelfit brings the turns of stacks cut from photographs
# of Debian's python3-skimage that no test uses (taken from the installed
# package or, without it, from its .deb unpacked here, converted to grey PGM
# with python3-pil and enlarged to at least 1000 x 800): stacks of 10 slices
# of 3 x 3 tiles of 320 x 240 (20 % overlap, 0.37 um per pixel), each slice
# turned against the one before by a random angle of up to 0.01 rad, a
# Gaussian stage error of 3 px, imported, stitched by the real Seamweld and
# registered by the real Swivelfit, which reads Seamweld's restart file
# (Benchmarks/Swivelfit/measure_swivelfit_photos.cpp).
#   1. tiles cut at whole and at fractional positions, camera noise 0, 2, 5, 10;
#   2. every slice shifted against the one before by s px along one axis and
#      up to s along the other, s = 1, 2, 3, 5, 10, 20, noise 2, fractional cut.
# One line per stack, then the largest error per setting over the photographs.
# With VLN_SHIFT_TEXTURE=1 it also runs the older measure on generated
# two-slice archives of a texture (measure_swivelfit_shift). Runs one stack
# per core (VLN_SHIFT_JOBS sets how many at once), VLN_SHIFT_SEEDS stacks per
# photograph and setting (default 1); takes 10 to 20 minutes per seed on a few
# cores; not part of CTest. Usage:
#   scripts/measure-swivelfit-shift.sh [build-dir]   (default build-bench)
# VLN_SHIFT_PHOTOS names other photographs of the package (file names).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-bench}"
jobs="${VLN_SHIFT_JOBS:-$(nproc 2>/dev/null || echo 2)}"
seeds="${VLN_SHIFT_SEEDS:-1}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLN_BENCHMARKS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs" --target measure_swivelfit_photos measure_swivelfit_shift Swivelfit Seamweld vln-import
bin="$build/bin"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
photos="${VLN_SHIFT_PHOTOS:-grass.png brick.png coffee.png rocket.jpg motorcycle_left.png}"
"$here/scripts/skimage-photos.sh" "$work" 1000 800 $photos

measure="$bin/measure_swivelfit_photos"
export measure
"$measure" --header
# VLN_SHIFT_SEEDS stacks per photograph and setting, the same on every run.
{
  for source in "$work"/*.pgm; do
    for k in $(seq 0 $((seeds - 1))); do
      for cut in whole fractional; do
        for noise in 0 2 5 10; do echo "$source $cut $noise 0 $k"; done
      done
      for shift in 1 2 3 5 10 20; do echo "$source fractional 2 $shift $k"; done
    done
  done
} | xargs -P "$jobs" -L 1 bash -c '
  name="$(basename "$1")"
  seed=$(( ${#name} * 7 + $3 * 3 + $4 + 1 + $5 * 1000 ))
  "$measure" --photo "$1" --cut "$2" --noise "$3" --shift "$4" --slices 10 --seed "$seed" 2>/dev/null' _ |
  tee "$work/rows"
echo
echo "# largest error over the photographs (rad); pairs not aligned; runs whose Seamweld or Swivelfit did not end 0"
awk '{ key = $2 " noise " $3 " shift " $4; if (!(key in worst) || $5 > worst[key] || $5 == "nan") worst[key] = $5;
       missed[key] += $7; split($8, e, ","); if (e[2] != 0 || e[3] != 0) failed[key]++ }
     END { for (k in worst) printf "%-36s %-10s %d %d\n", k, worst[k], missed[k], failed[k] }' "$work/rows" | sort

[ -n "${VLN_SHIFT_TEXTURE:-}" ] || exit 0
echo
"$bin/measure_swivelfit_shift" --shifts 0,1,2,3,5,10
