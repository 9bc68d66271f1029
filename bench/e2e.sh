#!/usr/bin/env bash
# End-to-end figures of the real binary beside its peers, on one private Xvfb
# in one run: click-to-line latency, CPU per 1000 motion events at 1000 Hz,
# the cost of 10 s without input, peak memory, exec to the first line, and
# (under openbox) --windows with 1000 windows against `wmctrl -lpG`.
# Measuring is done by build/bench_probe (bench/probe.cc); this script starts
# the servers, runs each figure ROUNDS times (3 by default) and prints the
# median of the rounds with the ratio to the peer. Figures, not tests: nothing
# here passes or fails on the clock.
#
#   bench/e2e.sh                 builds into build/ and prints the table
#   ROUNDS=5 IDLE=10 WINDOWS=1000 bench/e2e.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-3}
idle=${IDLE:-10}
windows=${WINDOWS:-1000}

"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tool=$top/build/trelk-mouse
probe=$top/build/bench_probe

work=$(mktemp -d)
cleanup() {
  { exec 5>&-; } 2>/dev/null || true
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null || true
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$work/display" &
xvfb=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "e2e.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# Each probe run appends "key value" lines to the file of its subject.
measure() {  # file, probe arguments...
  local file=$1
  shift
  "$probe" "$@" >>"$file"
}

echo "measuring on $DISPLAY: $rounds rounds of ${idle} s idle, 1000 moves at 1000 Hz," \
  "200 clicks at rest and 200 in motion" >&2
for round in $(seq "$rounds"); do
  echo "  round $round (at ${SECONDS} s)" >&2
  measure "$work/tool" session --idle "$idle" -- "$tool"
  measure "$work/xinput" session --idle "$idle" --press ButtonPress --release ButtonRelease \
    -- xinput test-xi2 --root
  measure "$work/tool" startup 50 -- "$tool"
  measure "$work/xinput" startup 50 -- xinput test-xi2 --root
done

# The window list, under a window manager.
echo "  $windows windows under openbox (at ${SECONDS} s)" >&2
openbox >/dev/null 2>&1 &
wm=$!
mkfifo "$work/hold"
"$probe" windows "$windows" <"$work/hold" >"$work/ready" &
holder=$!
exec 5>"$work/hold"  # the windows stay while this is open
for _ in $(seq 1200); do grep -q ready "$work/ready" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/ready" || { echo "e2e.sh: the windows were never all managed" >&2; exit 1; }
for round in $(seq "$rounds"); do
  measure "$work/tool-windows" elapsed 10 -- "$tool" --windows
  measure "$work/wmctrl" elapsed 10 -- wmctrl -lpG
done
exec 5>&-
echo "  done (at ${SECONDS} s)" >&2

# The median over the rounds of one key in one file.
median() {  # file, key
  awk -v key="$2" '$1 == key { v[n++] = $2 }
    END { if (!n) { print "nan"; exit }
          for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
          print (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2 }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
fmt() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }

t() { median "$work/tool" "$1"; }
x() { median "$work/xinput" "$1"; }
row() { printf '| %-46s | %-17s | %-20s | %-5s | %-24s |\n' "$@"; }

cpus=$(nproc)
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "trelk-mouse beside its peers: $cpus CPUs ($model), Xvfb $DISPLAY, median of $rounds rounds"
echo
row "figure" "trelk-mouse" "peer" "ratio" "target"
row "$(printf -- "-%.0s" $(seq 46))" "$(printf -- "-%.0s" $(seq 17))" "$(printf -- "-%.0s" $(seq 20))" "-----" "$(printf -- "-%.0s" $(seq 24))"
row "click to line at the parent, p50 / p99 (ms)" \
  "$(fmt "$(t latency_p50_ms)") / $(fmt "$(t latency_p99_ms)")" \
  "$(fmt "$(x latency_p50_ms)") / $(fmt "$(x latency_p99_ms)") xinput" \
  "$(ratio "$(t latency_p99_ms)" "$(x latency_p99_ms)")" "p99 <= xinput's"
row "  the same in motion at 1000 Hz" \
  "$(fmt "$(t moving_latency_p50_ms)") / $(fmt "$(t moving_latency_p99_ms)")" \
  "$(fmt "$(x moving_latency_p50_ms)") / $(fmt "$(x moving_latency_p99_ms)") xinput" \
  "$(ratio "$(t moving_latency_p99_ms)" "$(x moving_latency_p99_ms)")" "p99 <= xinput's"
row "CPU per 1000 motion events at 1000 Hz (ms)" \
  "$(fmt "$(t motion_cpu_ms)" 1)" "$(fmt "$(x motion_cpu_ms)" 1) xinput" \
  "$(ratio "$(t motion_cpu_ms)" "$(x motion_cpu_ms)")" "<= 10 ms (0.1 of xinput)"
row "  context switches per 1000 motion events" \
  "$(fmt "$(t motion_switches)" 0)" "$(fmt "$(x motion_switches)" 0) xinput" \
  "$(ratio "$(t motion_switches)" "$(x motion_switches)")" ""
row "${idle} s without input: CPU ticks / switches" \
  "$(fmt "$(t idle_ticks)" 0) / $(fmt "$(t idle_switches)" 0)" \
  "$(fmt "$(x idle_ticks)" 0) / $(fmt "$(x idle_switches)" 0) xinput" "-" "0 / 0"
row "peak resident memory, VmHWM (MB)" \
  "$(fmt "$(awk -v k="$(t peak_rss_kb)" 'BEGIN { print k / 1024 }')")" \
  "$(fmt "$(awk -v k="$(x peak_rss_kb)" 'BEGIN { print k / 1024 }')") xinput" \
  "$(ratio "$(t peak_rss_kb)" "$(x peak_rss_kb)")" "<= 3 MB"
row "exec to the first line, p50 (ms)" \
  "$(fmt "$(t start_p50_ms)")" "$(fmt "$(x start_p50_ms)") xinput" \
  "$(ratio "$(t start_p50_ms)" "$(x start_p50_ms)")" "<= 5 ms"
tw=$(median "$work/tool-windows" elapsed_p50_ms)
ww=$(median "$work/wmctrl" elapsed_p50_ms)
row "$windows windows under openbox, exec to exit (ms)" \
  "$(fmt "$tw") --windows" "$(fmt "$ww") wmctrl -lpG" "$(ratio "$tw" "$ww")" "<= 0.1 of wmctrl"
echo
echo "output sizes: --windows $(fmt "$(median "$work/tool-windows" output_bytes)" 0) bytes," \
  "wmctrl -lpG $(fmt "$(median "$work/wmctrl" output_bytes)" 0) bytes"
