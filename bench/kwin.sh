#!/usr/bin/env bash
# The tool's figures on KDE Plasma's Wayland session (a headless KWin with an
# emulated mouse beside it, bench/kwin_probe.cc; needs root) beside the X11
# provider's on a private Xvfb in the same run (bench/probe.cc): CPU per 1000
# motion events at 1000 Hz, 10 s without input, and on KWin the latency from
# a position sent to KWin, and from a press written into the mouse, to the
# line at the parent. ROUNDS rounds (3 by default), medians printed. Figures,
# not tests.
#
#   bench/kwin.sh                builds into build/ and prints the table
#   ROUNDS=5 IDLE=10 bench/kwin.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-3}
idle=${IDLE:-10}

"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tool=$top/build/trelk-mouse

# shellcheck source=bench/xvfb.sh
. "$top/bench/xvfb.sh"
startXvfb kwin.sh

for round in $(seq "$rounds"); do
  echo "  round $round (at ${SECONDS} s)" >&2
  "$top/build/bench_probe" session --idle "$idle" \
    --clicks 20 --moving-clicks 10 -- "$tool" >>"$work/x11"
  # The KWin session brings its own Wayland display; the tool there names no X server.
  env -u DISPLAY "$top/build/platform/kwin/bench_kwin_probe" --idle "$idle" --rounds 200 -- "$tool" >>"$work/kwin"
done

median() {  # file, key
  awk -v key="$2" '$1 == key { v[n++] = $2 }
    END { if (!n) { print "nan"; exit }
          for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
          print (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2 }' "$1"
}
k() { median "$work/kwin" "$1"; }
x() { median "$work/x11" "$1"; }
row() { printf '| %-44s | %-17s | %-17s |\n' "$@"; }
fmt() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }

echo
echo "trelk-mouse on headless KWin $(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null) and on Xvfb," \
  "$(nproc) CPUs, medians of $rounds rounds"
echo
row "figure" "KWin" "X11 (Xvfb)"
row "$(printf -- "-%.0s" $(seq 44))" "$(printf -- "-%.0s" $(seq 17))" "$(printf -- "-%.0s" $(seq 17))"
row "CPU per 1000 motion events at 1000 Hz (ms)" "$(fmt "$(k kwin_motion_cpu_ms)" 1)" \
  "$(fmt "$(x motion_cpu_ms)" 1)"
row "  context switches per 1000 motion events" "$(fmt "$(k kwin_motion_switches)" 0)" \
  "$(fmt "$(x motion_switches)" 0)"
row "${idle} s without input: CPU ticks / switches" \
  "$(fmt "$(k kwin_idle_ticks)" 0) / $(fmt "$(k kwin_idle_switches)" 0)" \
  "$(fmt "$(x idle_ticks)" 0) / $(fmt "$(x idle_switches)" 0)"
row "position sent to KWin to line, p50 / p99 (ms)" \
  "$(fmt "$(k kwin_position_p50_ms)") / $(fmt "$(k kwin_position_p99_ms)")" "-"
row "press written to line, p50 / p99 (ms)" \
  "$(fmt "$(k kwin_press_p50_ms)") / $(fmt "$(k kwin_press_p99_ms)")" \
  "$(fmt "$(x latency_p50_ms)") / $(fmt "$(x latency_p99_ms)") (XTest)"
