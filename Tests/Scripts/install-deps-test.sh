#!/usr/bin/env bash
# install-deps.sh run against stand-ins for dpkg-query, apt-get and sudo: its
# last line says what it did, which is what the sample run shows for its
# package step. Nothing is installed.
set -uo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
expect() {
  local what="$1" want="$2" got="$3"
  if [ "$want" != "$got" ]; then
    echo "FAIL $what: wanted '$want', got '$got'"
    failures=$((failures + 1))
  fi
}

# The stand-ins keep the installed packages in one file; an install adds the
# packages asked for and, as apt does, what they need ("<name>-dep1", "-dep2").
mkdir -p "$work/bin"
state="$work/installed"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
format="$2"; shift 2
if [ "$#" -eq 0 ]; then
  while read -r p; do echo "install ok installed $p"; done < "$VLN_STUB_STATE"
  exit 0
fi
grep -qx "$1" "$VLN_STUB_STATE" && { printf 'install ok installed'; exit 0; }
exit 1
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
[ "$1" = install ] || exit 0
for p in "$@"; do
  case "$p" in -*|install|"$VLN_STUB_UNINSTALLABLE") continue ;; esac
  for q in "$p" "$p-dep1" "$p-dep2"; do grep -qx -- "$q" "$VLN_STUB_STATE" || echo "$q" >> "$VLN_STUB_STATE"; done
done
echo "Processing triggers for libc-bin (2.36-9+deb12u14) ..."
STUB
printf '#!/usr/bin/env bash\nexec "$@"\n' > "$work/bin/sudo"
chmod +x "$work/bin/"*
export VLN_STUB_STATE="$state" VLN_STUB_UNINSTALLABLE=""

# Every package the script asks for, from its own list.
mapfile -t wanted < <(bash -c 'source "$1"; printf "%s\n" "${PACKAGES[@]}"' _ "$script")
[ "${#wanted[@]}" -gt 10 ] || { echo "FAIL: the package list was not read (${#wanted[@]})"; exit 1; }

run() { PATH="$work/bin:$PATH" bash "$script" > "$work/out" 2>&1; echo $?; }

# A fresh machine: everything missing, 3 packages installed for each.
printf 'coreutils\n' > "$state"
status="$(run)"
expect "status on a fresh machine" 0 "$status"
expect "last line on a fresh machine" "install-deps: installed $((3 * ${#wanted[@]})) packages" "$(tail -n 1 "$work/out")"

# The next run: nothing missing.
status="$(run)"
expect "status with nothing missing" 0 "$status"
expect "last line with nothing missing" "install-deps: all packages present" "$(tail -n 1 "$work/out")"

# Two packages missing, one of which apt does not install: named, status 1.
grep -vx -e "${wanted[0]}" -e "${wanted[1]}" "$state" > "$state.new" && mv "$state.new" "$state"
VLN_STUB_UNINSTALLABLE="${wanted[1]}"
status="$(run)"
expect "status with a package apt did not install" 1 "$status"
expect "last line with a package apt did not install" \
  "install-deps: installed 1 package; still missing: ${wanted[1]}" "$(tail -n 1 "$work/out")"

[ "$failures" -eq 0 ] && echo "install-deps summary: all cases passed"
exit "$failures"
