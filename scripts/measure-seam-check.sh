#!/usr/bin/env bash
# Measures the seam check Swivelfit runs on every slice before it uses it
# (Benchmarks/Swivelfit/measure_seam_check.cpp): stacks of 10 slices of 3 x 3
# tiles of 320 x 240 cut from the photographs of Debian's python3-skimage that
# measure-swivelfit-shift.sh uses (grass, brick, coffee, rocket,
# motorcycle_left), a Gaussian stage error of 3 px, tiles cut at whole and at
# fractional positions, camera noise 0, 2, 5 and 10; imported and stitched by
# the real Seamweld. Per stack: the false alarms on the pairs Seamweld placed,
# the pairs it left off and how many are named, and each tile in turn moved by
# a stage error from where Seamweld put it, named or missed by how far it was
# moved. Then the sums over all stacks. One stack per job (VLN_SEAM_JOBS, default
# 3); a few minutes; not part of CTest. Usage:
#   scripts/measure-seam-check.sh [build-dir]   (default build-bench)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-bench}"
jobs="${VLN_SEAM_JOBS:-3}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLN_BENCHMARKS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs" --target measure_seam_check Seamweld vln-import
bin="$build/bin"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
photos="${VLN_SHIFT_PHOTOS:-grass.png brick.png coffee.png rocket.jpg motorcycle_left.png}"
"$here/scripts/skimage-photos.sh" "$work" 1000 800 $photos

measure="$bin/measure_seam_check"
export measure
"$measure" --header
{
  for source in "$work"/*.pgm; do
    for cut in whole fractional; do
      for noise in 0 2 5 10; do echo "$source $cut $noise"; done
    done
  done
} | xargs -P "$jobs" -L 1 bash -c '
  name="$(basename "$1")"
  seed=$(( ${#name} * 7 + $3 * 3 + 1 ))
  "$measure" --photo "$1" --cut "$2" --noise "$3" --slices 10 --seed "$seed" 2>/dev/null' _ |
  tee "$work/rows"
echo
echo "# sums: pairs, false alarms, pairs Seamweld left off and named, clean slices and named, slices with a pair left off and named; moved tiles named/of by distance"
awk '{ p += $4; f += $5; o += $6; n += $7; c += $8; cn += $9;
       for (k = 0; k < 5; ++k) { split($(11 + k), a, "/"); mn[k] += a[1]; mo[k] += a[2] }
       split($17, s, "="); split(s[2], t, "/"); sn += t[1]; so += t[2] }
     END { printf "pairs %d false %d off %d named %d clean-slices %d named %d sheared-slices %d named %d\n",
                  p, f, o, n, c, cn, so, sn;
           split("1.5-2 2-3 3-5 5+ below-1.5", b, " ");
           for (k = 0; k < 5; ++k) printf "moved %-10s %d/%d\n", b[k + 1], mn[k], mo[k] }' "$work/rows"
