#!/usr/bin/env bash
# Imports a 3-slice experiment (an archive of 1.46 MB) onto real RAM disks
# (tmpfs) of 512 KB to 1.4 MB and prints one line per size: the exit status,
# how the run ended, the archive's "Slice" range and whether h5dump reads it.
# Needs root (it mounts); the tests use a disk that fills instead.
#   bash scripts/full-disk-import.sh [folder of the built programs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build-rel/bin}"
work="$(mktemp -d)"
disk="$work/disk"
mkdir -p "$disk"
cleanup() {
  mountpoint -q "$disk" && umount "$disk"
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/vln-make-experiment" -o "$work/exp" --slices 1,2,3 --grid 3x2 --tile 320x240 --overlap 40x30 \
  --scale 0.37x0.37 >/dev/null
printf 'size_KB\texit\tsignal\tending\trange\th5dump\n'
for kb in 512 576 640 704 768 832 896 960 1000 1024 1088 1152 1216 1280 1344 1400; do
  mount -t tmpfs -o "size=${kb}k" tmpfs "$disk"
  rc=0
  out="$("$bin/vln-import" -f "$work/exp/experiment.vlr" -o "$disk/a.h5" 2>&1)" || rc=$?
  signal=no
  [ "$rc" -gt 128 ] && signal="yes ($((rc - 128)))"
  ending=other
  case "$out" in
    *"keeps the slices imported before the failed write"*) ending=kept ;;
    *"could not be written whole and was removed"*) ending=removed ;;
    *"initialize the output file"*) ending=not-made ;;
    *"Import Complete."*) ending=complete ;;
  esac
  range="$(printf '%s\n' "$out" | grep -o 'range is [0-9]* to [0-9]*' | sed 's/range is //' || true)"
  dump=-
  if [ -e "$disk/a.h5" ]; then
    dump=no
    h5dump -H "$disk/a.h5" >/dev/null 2>&1 && dump=yes
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$kb" "$rc" "$signal" "$ending" "${range:--}" "$dump"
  umount "$disk"
done
