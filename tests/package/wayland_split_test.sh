#!/usr/bin/env bash
# The two executables: trelk-mouse names none of the Wayland providers'
# libraries, so a start on X11 maps none of them; under a Wayland session it
# becomes trelk-mouse-wayland, which has them; and alone, without that one
# beside it, it still runs and explains the session it cannot serve.
#   wayland_split_test.sh TRELK_MOUSE TRELK_MOUSE_WAYLAND
set -euo pipefail
tool=$1 wayland=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
wayland_libs='^lib(systemd|pipewire|input|udev|gio|gobject|glib)'

grep -E "$wayland_libs" <<<"$(needed "$tool")" && fail "$tool names Wayland providers' libraries"
[ -x "$wayland" ] || fail "no $wayland"
needed "$wayland" | grep -q '^libsystemd' || fail "$wayland does not name libsystemd"

# The libraries the dynamic loader maps, as LD_DEBUG=files reports them; an
# unreachable Wayland socket and session bus, so that no provider serves.
loads() {
  env -u DISPLAY WAYLAND_DISPLAY=trelk-no-such-compositor DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
    LD_DEBUG=files "$@" 2>&1 >/dev/null </dev/null | sed -n 's/.*file=\([^ ]*\) .*needed by.*/\1/p'
}
grep -q '^libsystemd' <<<"$(loads "$tool" --windows)" || fail "under Wayland, $tool did not become $wayland"
x11=$(env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files "$tool" --windows 2>&1 >/dev/null </dev/null)
grep -E "file=$wayland_libs" <<<"$x11" && fail "without Wayland, $tool mapped the libraries above"

cp "$tool" "$work/trelk-mouse"
grep -E "$wayland_libs" <<<"$(loads "$work/trelk-mouse" --windows)" && fail "the lone copy mapped the libraries above"
out=$(env -u DISPLAY WAYLAND_DISPLAY=trelk-no-such-compositor "$work/trelk-mouse" --windows) \
  || fail "the lone copy failed --windows"
[ "$out" = "[]" ] || fail "the lone copy's --windows wrote: $out"
status=0
err=$(env -u DISPLAY WAYLAND_DISPLAY=trelk-no-such-compositor "$work/trelk-mouse" 2>&1 >/dev/null </dev/null) \
  || status=$?
[ "$status" = 1 ] || fail "the lone copy's recorder ended with $status"
grep -q "KWin" <<<"$err" && grep -q "the system gave no monitor" <<<"$err" \
  || fail "the lone copy's recorder wrote: $err"
echo "wayland split ok"
