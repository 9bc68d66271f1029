#!/usr/bin/env bash
# Builds trelk-mouse and records. On a desktop (DISPLAY set) it records you
# until you press Ctrl-D. Without DISPLAY it starts its own Xvfb, plays a short
# gesture through XTest (a move, a left click, a right click, a scroll and a
# drag) and shows the records it wrote.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tool=$top/build/trelk-mouse

if [ -n "${DISPLAY:-}" ]; then
  echo "recording on $DISPLAY; press Ctrl-D to stop" >&2
  exec "$tool"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${recorder:-}" ] && kill "$recorder" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 3>"$work/display" &
xvfb=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
echo "no DISPLAY: recording a scripted gesture on a private Xvfb ($DISPLAY)" >&2

mkfifo "$work/stdin"
"$tool" <"$work/stdin" &
recorder=$!
exec 4>"$work/stdin"   # the recorder runs while this stays open

sleep 0.3
xdotool mousemove 100 200
for i in $(seq 1 20); do xdotool mousemove_relative 5 2; sleep 0.01; done
xdotool click 1; sleep 0.05
xdotool click 3; sleep 0.05
xdotool click 4; sleep 0.05
xdotool click 5; sleep 0.05
xdotool mousedown 1
for i in $(seq 1 10); do xdotool mousemove_relative 8 0; sleep 0.02; done
xdotool mouseup 1
sleep 0.1

exec 4>&-              # closing its input stops the recorder
wait "$recorder"
recorder=""
