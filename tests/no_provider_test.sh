#!/usr/bin/env bash
# A binary built without any provider, in any session: the recorder ends at
# once with status 1 and the one message, and --windows prints an empty
# array with status 0. $1 is the binary.
set -uo pipefail
tool=$1
failed=0
check() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s: expected [%s], got [%s]\n' "$1" "$2" "$3"; failed=1
  fi
}
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for display in "${DISPLAY:-}" ":0" ""; do
  out=$(DISPLAY=$display timeout 10 "$tool" </dev/null 2>"$err"); status=$?
  check "recorder status (DISPLAY=$display)" 1 "$status"
  check "recorder output (DISPLAY=$display)" "" "$out"
  check "recorder message (DISPLAY=$display)" "trelk-mouse: the system gave no monitor" "$(cat "$err")"
  out=$(DISPLAY=$display timeout 10 "$tool" --windows </dev/null 2>"$err"); status=$?
  check "--windows status (DISPLAY=$display)" 0 "$status"
  check "--windows output (DISPLAY=$display)" "[]" "$out"
  check "--windows message (DISPLAY=$display)" "" "$(cat "$err")"
done
# Nothing of X's is linked in.
if readelf -d "$tool" | grep -q 'libxcb'; then
  echo "FAIL: the binary needs libxcb"; failed=1
fi
[ $failed -eq 0 ] && echo "no provider: recorder status 1 with the message, --windows []"
exit $failed
