#!/usr/bin/env bash
# Measures how much a shift between two slices costs the angle Swivelfit
# finds: two-slice archives of 832 x 624 pixels, the second turned by 0.005 rad
# and shifted by 0, 1, 2, 3 and 5 pixels along x and then along y, each with
# four textures and the shift both ways, registered by the real program.
# With VLN_SHIFT_ROAD=1 it then runs the whole road on experiments of the same
# size (vln-make-experiment with stage errors, vln-import, Seamweld, Swivelfit),
# the shift planted by the centre of the turn, one direction per axis.
# Takes a few minutes; not part of CTest. Usage:
#   scripts/measure-swivelfit-shift.sh [build-dir] [measure options]   (default build-bench)
# Options: --shifts 0,1,2,3,5,10  --period 8 (a finer texture)  --seeds 1-4
#          --angle 0.005  --scale 0.37  --swivelfit PATH
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLN_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 3 --target measure_swivelfit_shift Swivelfit Seamweld vln-import vln-make-experiment
bin="$build/bin"
"$bin/measure_swivelfit_shift" "$@"

[ -n "${VLN_SHIFT_ROAD:-}" ] || exit 0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
angle=0.005
degrees="$(awk -v a="$angle" 'BEGIN { printf "%.9f", a * 180 / 3.141592653589793 }')"
echo "# The whole road: 4 x 4 tiles of 256 x 192 px (832 x 624), 0.5 um/px, stage error 1.5 um,"
echo "# turn $angle rad; a shift of +s along x or -s along y (the centre of the turn must lie at"
echo "# positive pixels), seeds 1-4"
echo "axis shift_px largest_rad"
for axis in x y; do
  for s in 0 1 2 3 5; do
    largest=0
    for seed in 1 2 3 4; do
      # A turn by a about c + d is the turn about the mosaic centre c and the
      # shift (I - R(a)) d; d = (I - R(a))^-1 t.
      read -r cx cy < <(awk -v ax="$axis" -v s="$s" -v A="$angle" 'BEGIN { a = 1 - cos(A); b = sin(A);
        det = a * a + b * b; tx = (ax == "x") ? s : 0; ty = (ax == "y") ? -s : 0;
        printf "%.6f %.6f\n", 416 + (a * tx - b * ty) / det, 312 + (b * tx + a * ty) / det }')
      rm -rf "$work/run"; mkdir -p "$work/run"
      "$bin/vln-make-experiment" -o "$work/run/exp" --slices 1,2 --grid 4x4 --tile 256x192 --overlap 64x48 \
        --scale 0.5x0.5 --origin 1000,2000 --stage-error 1.5 --rotate "2:$degrees" --rotation-centre "$cx,$cy" \
        --seed "$seed" >/dev/null
      "$bin/vln-import" -f "$work/run/exp/experiment.vlr" -o "$work/run/a.h5" >/dev/null
      "$bin/Seamweld" -i "$work/run/a.h5" -r "Zeiss Image" -s 1 -e 2 -t 2 -R "$work/run/sw.dat" >/dev/null
      "$bin/Swivelfit" -i "$work/run/a.h5" -r "Zeiss Image" -s 1 -e 2 -t 1 -R "$work/run/sv.dat" \
        -l "$work/run/sv.log" >/dev/null || true
      found="$(awk '/ rads/ { for (i = 1; i <= NF; ++i) if ($i == "@") a = $(i + 1) } END { print a }' "$work/run/sv.log")"
      largest="$(awk -v f="$found" -v A="$angle" -v m="$largest" 'BEGIN {
        if (f == "" || m == "not-aligned") { print "not-aligned"; exit }
        e = f - A; if (e < 0) e = -e; print (e > m) ? e : m }')"
    done
    echo "$axis $s $largest"
  done
done
