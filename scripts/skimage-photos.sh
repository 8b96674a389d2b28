#!/usr/bin/env bash
# Converts photographs of Debian's python3-skimage to grey binary PGM for the
# measurement scripts: taken from the installed package or, without it, from
# its .deb fetched with apt-get and unpacked into the output folder; converted
# with python3-pil (installed when missing), each enlarged by doubling until it
# is at least the given size. Prints one line per photograph: its size, grey
# mean and spread. Usage:
#   scripts/skimage-photos.sh OUT-DIR MIN-WIDTH MIN-HEIGHT NAME...   (file names of the package)
set -euo pipefail
out="$1" minWidth="$2" minHeight="$3"
shift 3
if ! /usr/bin/python3 -c "import PIL" 2>/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends python3-pil >/dev/null
fi
data=/usr/lib/python3/dist-packages/skimage/data
if [ ! -d "$data" ]; then
  (cd "$out" && apt-get download python3-skimage >/dev/null 2>&1 && dpkg -x python3-skimage_*.deb skimage)
  data="$out/skimage/usr/lib/python3/dist-packages/skimage/data"
fi
/usr/bin/python3 - "$data" "$out" "$minWidth" "$minHeight" "$@" <<'PY'
import sys
from PIL import Image, ImageStat
data, out, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for name in sys.argv[5:]:
    im = Image.open(data + "/" + name).convert("L")
    while im.width < width or im.height < height:
        im = im.resize((im.width * 2, im.height * 2), Image.BICUBIC)
    im.save(out + "/" + name.split(".")[0] + ".pgm")
    print("# %s: %d x %d, grey mean %.1f, spread %.1f" % (name, im.width, im.height,
          ImageStat.Stat(im).mean[0], ImageStat.Stat(im).stddev[0]))
PY
