#!/usr/bin/env bash
# Runs the whole road on a sample experiment, as a user would: installs what is
# missing, builds the optimised programs, generates a small experiment (a few
# slices of a tile grid with stage-position errors and slice rotations), imports
# it, aligns the tiles (Seamweld), registers the slice rotations (Swivelfit),
# exports aligned TIFF mosaics of a volume of interest (Panoprint) and segments
# one exported slice (Segmora). Everything it makes lands in one output folder.
#
#   bash scripts/run-sample.sh [output-folder]      (default ./sample-output)
#
# Environment: VLN_SAMPLE_BUILD_DIR names the build folder (default
# build-release); VLN_SAMPLE_SKIP_INSTALL=1 skips the package check.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out_arg="${1:-./sample-output}"
build="${VLN_SAMPLE_BUILD_DIR:-$here/build-release}"
marker_name=".vln-sample-output"
record="Zeiss Image"
slices=3

fail() { echo "run-sample: $*" >&2; exit 1; }

# The output folder is replaced only when this script made it (it carries the
# marker file); any other non-empty folder is left alone.
out_parent="$(dirname -- "$out_arg")"
mkdir -p -- "$out_parent"
out="$(cd -- "$out_parent" && pwd)/$(basename -- "$out_arg")"
case "$out" in
  /|"$HOME"|"$here") fail "refusing to use $out as the output folder" ;;
esac
if [ -e "$out" ] || [ -L "$out" ]; then
  if [ -L "$out" ] || [ ! -d "$out" ]; then
    fail "$out exists and is not a folder; name another output folder"
  elif [ -f "$out/$marker_name" ]; then
    rm -rf -- "$out"
  elif [ -n "$(ls -A -- "$out")" ]; then
    fail "$out exists and was not made by this script; name another output folder"
  fi
fi
mkdir -p -- "$out"
echo "sample output of scripts/run-sample.sh; the next run replaces this folder" > "$out/$marker_name"
mkdir -p "$out/logs" "$out/export" "$out/labels"

now() { date +%s.%N; }
step_start=""
begin() { step_start="$(now)"; }
# One line per step: its name, what it did and how long it took.
finish() {
  local name="$1"; shift
  awk -v a="$step_start" -v b="$(now)" -v n="$name" -v t="$*" 'BEGIN { printf "%-10s %s (%.1f s)\n", n, t, b - a }'
}
# Runs a step's command with its output in a log; shows the log's end on failure.
run_logged() {
  local log="$1"; shift
  if ! "$@" >"$log" 2>&1; then
    echo "run-sample: step failed: $*" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -gt 4 ] && jobs=4

begin
if [ "${VLN_SAMPLE_SKIP_INSTALL:-0}" = 1 ]; then
  finish "packages" "check skipped (VLN_SAMPLE_SKIP_INSTALL=1)"
else
  run_logged "$out/logs/install-deps.log" bash "$here/scripts/install-deps.sh"
  finish "packages" "$(tail -n 1 "$out/logs/install-deps.log")"
fi

begin
# A build folder configured before keeps its own settings (tests on or off).
configure=(-DCMAKE_BUILD_TYPE=Release)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DBUILD_TESTING=OFF)
run_logged "$out/logs/build.log" cmake -S "$here" -B "$build" "${configure[@]}"
run_logged "$out/logs/build.log.2" cmake --build "$build" -j "$jobs" \
  --target vln-make-experiment vln-import Seamweld Swivelfit Panoprint Segmora
cat "$out/logs/build.log.2" >> "$out/logs/build.log" && rm -f "$out/logs/build.log.2"
bin="$build/bin"
finish "build" "optimised programs in $bin"

# A 3 x 2 grid of 256 x 192 tiles (about 20 % overlap) per slice, stage errors of
# up to 3 pixels, and slice rotations well under the registration's 1 degree limit.
begin
run_logged "$out/logs/generate.log" "$bin/vln-make-experiment" -o "$out/experiment" \
  --slices 1,2,3 --grid 3x2 --tile 256x192 --overlap 48x40 --scale 0.5x0.5 --origin 1000,2000 \
  --stage-error 1.5 --rotate 2:0.3 --rotate 3:0.1 --seed 21
truth="$out/experiment/truth.txt"
field() { sed -n "s/^experiment .*[ ]$1=\([^ ]*\).*/\1/p" "$truth"; }
mw="$(field mosaicWidth)"; mh="$(field mosaicHeight)"
finish "generate" "$slices slices of 3 x 2 tiles ($mw x $mh pixels each) in experiment/, truth in experiment/truth.txt"

begin
run_logged "$out/logs/import.log" "$bin/vln-import" -f "$out/experiment/experiment.vlr" -o "$out/sample.h5"
finish "import" "experiment/experiment.vlr -> sample.h5 ($(du -h "$out/sample.h5" | cut -f1))"

begin
run_logged "$out/logs/seamweld.out" "$bin/Seamweld" -i "$out/sample.h5" -r "$record" -s 1 -e "$slices" \
  -t 2 -R "$out/logs/seamweld-restart.dat" -l "$out/logs/seamweld.log"
pairs=$(( ($(stat -c %s "$out/logs/seamweld-restart.dat") - 4) / 92 ))
finish "Seamweld" "aligned $pairs tile pairs of $slices slices, positions written into sample.h5"

begin
run_logged "$out/logs/swivelfit.out" "$bin/Swivelfit" -i "$out/sample.h5" -r "$record" -s 1 -e "$slices" \
  -t 2 -R "$out/logs/swivelfit-restart.dat" -l "$out/logs/swivelfit.log"
# "Slice N Rotation Values;" is followed by the line that ends "@ <angle> rads".
found="$(cat "$out/logs/swivelfit.log" "$out/logs/swivelfit.out" 2>/dev/null | awk '
  /Slice [0-9-]+ Rotation Values;/ { for (i = 1; i <= NF; ++i) if ($i == "Slice") s = $(i + 1) }
  / rads/ && s != "" { for (i = 1; i <= NF; ++i) if ($i == "@") a[s] = $(i + 1); s = "" }
  END { n = 0; for (k in a) keys[++n] = k + 0
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (keys[j] < keys[i]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
        for (i = 1; i <= n; ++i) printf "%sslice %d %s", (i > 1 ? ", " : ""), keys[i], a[keys[i]] }')"
planted="$(awk '/^slice / && !/relativeAngleRadians=0 / { for (i = 2; i <= NF; ++i) { split($i, kv, "=");
  if (kv[1] == "number") n = kv[2]; if (kv[1] == "relativeAngleRadians") r = kv[2] }
  if (n != 1) printf "%sslice %d %.6g", (c++ ? ", " : ""), n, r }' "$truth")"
finish "Swivelfit" "rotation against the slice before (rad): ${found:-none found}; planted: ${planted}"

# Volume of interest: the mosaic without a margin of 56 x 32 pixels, in microns.
begin
voi_x=1028; voi_y=2016
voi_w="$(awk -v m="$mw" 'BEGIN { print (m - 112) * 0.5 }')"; voi_h="$(awk -v m="$mh" 'BEGIN { print (m - 64) * 0.5 }')"
run_logged "$out/logs/panoprint.out" "$bin/Panoprint" -i "$out/sample.h5" -r "$record" -s 1 -e "$slices" \
  -o "$out/export/slice" --voiOrigin -x "$voi_x" -y "$voi_y" --voiSize -w "$voi_w" -h "$voi_h" \
  -l "$out/logs/panoprint.log"
exported="$(ls "$out/export" | grep -c '\.tif$' || true)"
[ "$exported" -eq "$slices" ] || fail "Panoprint wrote $exported of $slices images; see $out/logs/panoprint.log"
finish "Panoprint" "exported $exported aligned slices, volume of interest ($voi_x, $voi_y) size $voi_w x $voi_h microns, to export/"

begin
run_logged "$out/logs/segmora.out" "$bin/Segmora" -i "$out/export/slice2.tif" -o "$out/labels/slice2_labels.tif" \
  -c 3 -e 10 -m 5 -b 0.5 -g 0 -l "$out/logs/segmora.log"
[ -f "$out/labels/slice2_labels.tif" ] || fail "Segmora wrote no label image; see $out/logs/segmora.log"
finish "Segmora" "3-phase label image of export/slice2.tif -> labels/ ($(ls "$out/labels" | tr '\n' ' '))"

echo "run-sample: done; archive, logs, exported TIFFs and label images are in $out"
