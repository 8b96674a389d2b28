#!/usr/bin/env bash
# Installs what is missing, builds the optimised benchmarks and prints one
# table of every measured figure with its target and whether it is met.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
jobs="$(nproc 2>/dev/null || echo 2)"
build="${VLN_BENCH_BUILD_DIR:-$here/build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLN_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs"

results="$(mktemp)"
one="$(mktemp)"
trap 'rm -f "$results" "$one"' EXIT
status=0
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  name="$(basename "$b")"
  echo "== $name" >&2
  rc=0
  "$b" > "$one" 2>&1 || rc=$?
  cat "$one" >&2
  grep '^RESULT' "$one" | sed "s/^RESULT/$name/" >> "$results" || true
  if [ "$rc" -ne 0 ]; then
    echo "$name failed (exit $rc)" >&2
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "run" "failed" "-" "not met" >> "$results"
    status=1
  fi
done
echo
python3 - "$results" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
head = ["benchmark", "figure", "measured", "target", "met"]
rows = [r + [""] * (5 - len(r)) for r in rows]
w = [max(len(x[i]) for x in rows + [head]) for i in range(5)]
line = lambda r: "| " + " | ".join(r[i].ljust(w[i]) for i in range(5)) + " |"
print(line(head))
print("|" + "|".join("-" * (w[i] + 2) for i in range(5)) + "|")
for r in rows:
    print(line(r))
PY
exit $status
