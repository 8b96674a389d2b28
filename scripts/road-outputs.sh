#!/usr/bin/env bash
# Runs the whole road (import, Seamweld, Swivelfit, Panoprint, Segmora) on a
# few experiments of photographs and of the generated texture, with camera
# noise, exposure differences, shading, stage errors, pixels that are not
# square and (on the texture) turned slices, at -t 1 and at -t 4, and keeps what every step
# stored: the restart files, the archive's attributes (h5dump -A), the
# exported TIFFs and a label image. Given a second folder of an earlier run it
# compares the two file by file, byte for byte, and ends non-zero on any
# difference: a change that only tidies the code must leave them identical.
#
#   scripts/road-outputs.sh BIN-DIR OUT-DIR [EARLIER-OUT-DIR]
#
# BIN-DIR holds the programs (a Release build's bin/). The photographs are
# Debian's python3-skimage pictures (scripts/skimage-photos.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(cd "$1" && pwd)"
out="$2"
earlier="${3:-}"
record="Zeiss Image"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# A work folder whose name is always as long, so that the paths the archive
# stores keep their length and are set aside by one substitution.
work="$(mktemp -d /tmp/road-outputs.XXXXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos"
"$here/scripts/skimage-photos.sh" "$work/photos" 1000 800 grass.png rocket.jpg coffee.png brick.png >/dev/null

# name | slices | make-experiment options
cases=(
  "texture|5|--grid 4x3 --tile 200x160 --overlap 40x32 --scale 0.37x0.41 --origin 1013.37,2071.9 --stage-sigma 1.5 --noise 3 --exposure 0.05 --shading 0.1 --rotate 2:0.3 --rotate 3:-0.2 --rotate 4:0.1 --rotate 5:0.25 --seed 5"
  "fractional|4|--grid 3x3 --tile 220x170 --overlap 44x34 --scale 0.37x0.37 --stage-sigma 2 --noise 2 --exposure 0.04 --fractional-tiles --seed 9"
  "grass|4|--source $work/photos/grass.pgm --grid 3x3 --tile 256x192 --overlap 52x40 --scale 0.37x0.37 --stage-error 1.2 --noise 5 --exposure 0.08 --shading 0.15 --seed 3"
  "rocket|4|--source $work/photos/rocket.pgm --grid 3x2 --tile 300x220 --overlap 60x44 --scale 0.5x0.45 --stage-sigma 2 --noise 2 --exposure 0.03 --seed 7"
  "coffee|4|--source $work/photos/coffee.pgm --grid 3x3 --tile 240x180 --overlap 48x36 --scale 0.37x0.37 --stage-sigma 2.5 --noise 10 --shading 0.2 --seed 11"
  "brick|4|--source $work/photos/brick.pgm --grid 3x3 --tile 240x180 --overlap 48x36 --scale 0.41x0.37 --stage-sigma 1 --noise 4 --exposure 0.06 --shading 0.1 --seed 2"
)

run() { # log, command...
  local log="$1"; shift
  "$@" >"$log" 2>&1 || echo "exit $?" >>"$log"
}

for c in "${cases[@]}"; do
  IFS='|' read -r name slices opts <<<"$c"
  d="$out/$name"
  rm -rf "$d" && mkdir -p "$d"
  # shellcheck disable=SC2086
  "$bin/vln-make-experiment" -o "$work/$name" --slices "$(seq -s, 1 "$slices")" $opts >"$d/make.out" 2>&1 || { cat "$d/make.out" >&2; exit 1; }
  rm -f "$d/make.out"
  "$bin/vln-import" -f "$work/$name/experiment.vlr" -o "$work/$name.h5" >"$d/import.out" 2>&1
  for t in 1 4; do
    a="$work/$name-t$t.h5"
    cp "$work/$name.h5" "$a"
    run "$d/seamweld-t$t.out" "$bin/Seamweld" -i "$a" -r "$record" -s 1 -e "$slices" -t "$t" -R "$d/seamweld-t$t.restart"
    run "$d/swivelfit-t$t.out" "$bin/Swivelfit" -i "$a" -r "$record" -s 1 -e "$slices" -t "$t" -R "$d/swivelfit-t$t.restart"
    h5dump -A "$a" >"$d/archive-t$t.attributes" 2>&1 || true
    mkdir -p "$d/export-t$t"
    run "$d/panoprint-t$t.out" "$bin/Panoprint" -i "$a" -r "$record" -s 1 -e "$slices" -o "$d/export-t$t/slice"
  done
  run "$d/panoprint-voi.out" "$bin/Panoprint" -i "$work/$name-t1.h5" -r "$record" -s 2 -e 3 -o "$d/export-t1/voi" \
    --voiOrigin -x 1010 -y 2010 --voiSize -w 60 -h 40
  run "$d/segmora.out" "$bin/Segmora" -i "$d/export-t1/slice2.tif" -o "$d/labels.tif" -c 3 -e 5 -m 3 -b 0.5 -g 0
  # Times and the folders' names are set aside; the programs' words are sorted
  # (workers finish in any order). Everything else is compared as it stands.
  for f in "$d"/*.out "$d"/*.attributes; do
    sed -E -e "s#$work#WORK#g; s#$out#OUT#g" -e 's/^\[[0-9: ]+\] //; s#[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}#TIME#g' \
      -e 's/[0-9.]+ ?(s|seconds|ms)\b/T/g' "$f" | grep -v -i -E 'elapsed|took' >"$f.words" || true
    case "$f" in *.out) LC_ALL=C sort "$f.words" -o "$f.words" ;; esac
    rm -f "$f"
  done
  find "$d" -name '*.tif' -print0 | xargs -0 -r /usr/bin/python3 -c '
import re, sys
for p in sys.argv[1:]:
    b = open(p, "rb").read()
    open(p, "wb").write(re.sub(rb"[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}", b"0000:00:00 00:00:00", b))'
done
echo "road-outputs: $(find "$out" -type f | wc -l) files in $out"

if [ -n "$earlier" ]; then
  differ=0
  while IFS= read -r f; do
    rel="${f#"$earlier"/}"
    if [ ! -f "$out/$rel" ]; then echo "missing: $rel"; differ=$((differ + 1))
    elif ! cmp -s "$f" "$out/$rel"; then echo "differs: $rel"; differ=$((differ + 1)); fi
  done < <(find "$earlier" -type f | sort)
  while IFS= read -r f; do
    rel="${f#"$out"/}"
    [ -f "$earlier/$rel" ] || { echo "new: $rel"; differ=$((differ + 1)); }
  done < <(find "$out" -type f | sort)
  if [ "$differ" -eq 0 ]; then echo "road-outputs: identical to $earlier"; else echo "road-outputs: $differ files differ from $earlier"; exit 1; fi
fi
