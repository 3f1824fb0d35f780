#!/usr/bin/env bash
# patchtool's seal commands as the release engineer uses them: a key pair,
# a release sealed and verified, then each change verify must name, and its
# exit status the result code. Usage: patchtool_seal.sh PATCHTOOL WORKDIR
set -u
tool="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/rel"
failures=0
expect() {  # expect STATUS WHAT COMMAND...
  local want="$1" what="$2"; shift 2
  "$@" >"$work/out" 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $what: exit $got, not $want"; cat "$work/out"; failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}
expect 0 "keygen makes a pair" "$tool" keygen "$work/k.key" "$work/k.pub"
expect 1 "keygen never writes over a key" "$tool" keygen "$work/k.key" "$work/k2.pub"
expect 0 "another pair" "$tool" keygen "$work/other.key" "$work/other.pub"
printf 'engine' >"$work/rel/PATCHW32.dll"
printf 'patch' >"$work/rel/k78b.rtp"
printf 'manifest' >"$work/rel/r8base.vtm"
expect 0 "seal" "$tool" seal "$work/rel" --key "$work/k.key" --release VantrellPatch-R8
expect 0 "verify with its public key" "$tool" verify "$work/rel" --public-key "$work/k.pub" --release VantrellPatch-R8
expect 0 "verify with the private key's file" "$tool" verify "$work/rel" --public-key "$work/k.key"
expect 56 "verify with another key" "$tool" verify "$work/rel" --public-key "$work/other.pub"
expect 57 "verify as another release" "$tool" verify "$work/rel" --public-key "$work/k.pub" --release VantrellPatch-R7
printf 'evil' >"$work/rel/evil.dll"
expect 58 "a file added" "$tool" verify "$work/rel" --public-key "$work/k.pub"
grep -q "^evil.dll is not in the seal$" "$work/out" || { echo "FAIL the added file is named"; failures=$((failures + 1)); }
rm "$work/rel/evil.dll"
printf 'Patch' >"$work/rel/k78b.rtp"
expect 58 "a file swapped" "$tool" verify "$work/rel" --public-key "$work/k.pub"
grep -q "^k78b.rtp differs from the seal$" "$work/out" || { echo "FAIL the swapped file is named"; failures=$((failures + 1)); }
printf 'patch' >"$work/rel/k78b.rtp"
rm "$work/rel/r8base.vtm"
expect 58 "a file removed" "$tool" verify "$work/rel" --public-key "$work/k.pub"
grep -q "^r8base.vtm is missing$" "$work/out" || { echo "FAIL the missing file is named"; failures=$((failures + 1)); }
rm "$work/rel/release.sig"
expect 20 "no seal" "$tool" verify "$work/rel" --public-key "$work/k.pub"
expect 1 "seal without a key" "$tool" seal "$work/rel"
expect 1 "seal with a public key only" "$tool" seal "$work/rel" --key "$work/k.pub"
echo "$failures failure(s)"
[ "$failures" = 0 ]
