#!/usr/bin/env bash
# Measures how close Swivelfit brings the turns of stacks cut from photographs
# of Debian's python3-skimage that no test uses (taken from the installed
# package or, without it, from its .deb unpacked here, converted to grey PGM
# with python3-pil and enlarged to at least 1000 x 800): stacks of 10 slices
# of 3 x 3 tiles of 320 x 240 (20 % overlap, 0.37 um per pixel), each slice
# turned against the one before by a random angle of up to 0.01 rad, a
# Gaussian stage error of 3 px, imported, stitched by the real Seamweld and
# registered by the real Swivelfit (Benchmarks/Swivelfit/measure_swivelfit_photos.cpp).
#   1. tiles cut at whole and at fractional positions, camera noise 0, 2, 5, 10;
#   2. every slice shifted against the one before by s px along one axis and
#      up to s along the other, s = 1, 2, 3, 5, 10, 20, noise 2, fractional cut.
# One line per stack, then the largest error per setting over the photographs.
# With VLN_SHIFT_TEXTURE=1 it also runs the older measure on generated
# two-slice archives of a texture (measure_swivelfit_shift). Runs one stack
# per core; takes 10 to 20 minutes on a few cores; not part of CTest. Usage:
#   scripts/measure-swivelfit-shift.sh [build-dir]   (default build-bench)
# VLN_SHIFT_PHOTOS names other photographs of the package (file names).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-bench}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLN_BENCHMARKS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs" --target measure_swivelfit_photos measure_swivelfit_shift Swivelfit Seamweld vln-import
bin="$build/bin"

if ! /usr/bin/python3 -c "import PIL" 2>/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends python3-pil >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
data=/usr/lib/python3/dist-packages/skimage/data
if [ ! -d "$data" ]; then
  (cd "$work" && apt-get download python3-skimage >/dev/null 2>&1 && dpkg -x python3-skimage_*.deb skimage)
  data="$work/skimage/usr/lib/python3/dist-packages/skimage/data"
fi
photos="${VLN_SHIFT_PHOTOS:-grass.png brick.png coffee.png rocket.jpg}"
/usr/bin/python3 - "$data" "$work" $photos <<'PY'
import sys
from PIL import Image
data, out = sys.argv[1], sys.argv[2]
for name in sys.argv[3:]:
    im = Image.open(data + "/" + name).convert("L")
    while im.width < 1000 or im.height < 800:
        im = im.resize((im.width * 2, im.height * 2), Image.BICUBIC)
    im.save(out + "/" + name.split(".")[0] + ".pgm")
    print("# %s: %d x %d" % (name, im.width, im.height))
PY

measure="$bin/measure_swivelfit_photos"
export measure
"$measure" --header
# One seed per photograph and setting, the same on every run.
{
  for source in "$work"/*.pgm; do
    for cut in whole fractional; do
      for noise in 0 2 5 10; do echo "$source $cut $noise 0"; done
    done
    for shift in 1 2 3 5 10 20; do echo "$source fractional 2 $shift"; done
  done
} | xargs -P "$jobs" -L 1 bash -c '
  name="$(basename "$1")"
  seed=$(( ${#name} * 7 + $3 * 3 + $4 + 1 ))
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
