#!/usr/bin/env bash
# make_link_layouts.sh DIR COUNT
#   COUNT fresh copies of one small installation, in DIR/pool/0 .. COUNT-1,
#   with the symbolic and hard links that a Windows program under Wine cannot
#   make for itself. Each test takes a copy of its own (DIR/claimed).
# make_link_layouts.sh --check DIR
#   Fails unless the outside/ folder of every copy is as it was made, whatever
#   the tests did in tree/: seen from Linux, where links are links.
set -euo pipefail

make_one() {
  local l="$1"
  mkdir -p "$l/outside/dir" "$l/tree/dir"
  printf 'outside secret\n' > "$l/outside/secret.txt"
  printf 'outside inner\n' > "$l/outside/dir/inner.txt"
  chmod 0644 "$l/outside/secret.txt" "$l/outside/dir/inner.txt"
  printf 'plain\n' > "$l/tree/plain.txt"
  printf 'read only\n' > "$l/tree/readonly.txt"
  chmod 0444 "$l/tree/readonly.txt"
  printf 'inside inner\n' > "$l/tree/dir/inner.txt"
  ln "$l/outside/secret.txt" "$l/tree/hardlink"
  ln -s ../outside/secret.txt "$l/tree/filelink"
  ln -s ../outside/dir "$l/tree/dirlink"
  ln -s ../outside/missing "$l/tree/dangling"
  mkfifo "$l/tree/pipe"
  # One of the engine's own names in each form, a folder each.
  mkdir -p "$l/tree/tmp-file" "$l/tree/tmp-dir/a.vtnew~" "$l/tree/tmp-link" "$l/tree/tmp-dangling"
  printf 'stale\n' > "$l/tree/tmp-file/a.vtold~"
  ln -s ../../outside/secret.txt "$l/tree/tmp-link/a.vtrun~"
  ln -s ../../outside/missing "$l/tree/tmp-dangling/a.vtbak~"
}

check_one() {
  local l="$1" listing
  listing="$(cd "$l/outside" && find . -printf '%p %y %m\n' | sort | tr '\n' ';')"
  [ "$listing" = ". d 755;./dir d 755;./dir/inner.txt f 644;./secret.txt f 644;" ] ||
    { echo "$l/outside changed: $listing"; return 1; }
  [ "$(cat "$l/outside/secret.txt")" = "outside secret" ] || { echo "$l/outside/secret.txt changed"; return 1; }
  [ "$(cat "$l/outside/dir/inner.txt")" = "outside inner" ] || { echo "$l/outside/dir/inner.txt changed"; return 1; }
}

if [ "${1:-}" = "--check" ]; then
  dir="$2"
  status=0
  checked=0
  for l in "$dir"/pool/* "$dir"/claimed/*; do
    [ -d "$l" ] || continue
    check_one "$l" || status=1
    checked=$((checked + 1))
  done
  echo "$checked copies checked"
  exit $status
fi

dir="$1"
count="$2"
umask 022
# Copies left by an earlier run may hold read-only files and folders.
[ -d "$dir" ] && chmod -R u+w "$dir"
rm -rf "$dir"
mkdir -p "$dir/pool" "$dir/claimed"
for i in $(seq 0 $((count - 1))); do
  make_one "$dir/pool/$i"
done
echo "$count copies in $dir/pool"
