#!/usr/bin/env bash
# End-to-end figures of the real binary beside its peers, in one run:
# click-to-line latency (at rest and in motion), CPU per 1000 motion events
# at 1000 Hz, the cost of 10 s without input, peak memory and exec to the
# first line, each beside `xinput test-xi2 --root` on one private Xvfb (and
# the CPU beside bench_record_floor, a RECORD client that does nothing but
# wake for each event); then
# --windows with 1000 windows beside `wmctrl -lpG`, from bench/windows.sh
# (openbox on an Xvfb of its own); CPU and wake-ups per thread at five
# motion rates from bench/rates.sh, beside the bare reader and the same
# reader throttled as the tool's moves are (TRELK_BENCH_BASELINE adds
# another build of the tool to that table); then each kind of record from an XTest
# injector that only flushes (never waits for a reply), and on the input rig
# (a real Xorg reading an emulated evdev mouse, tests/input_rig.h; needs
# root) with no window manager, over openbox's root and over an xterm, each
# beside xinput where xinput sees the event. The measuring is done by
# build/bench_probe (bench/probe.cc) and build/bench_rig_probe
# (bench/rig_probe.cc); this script runs each figure ROUNDS times (5 by default)
# and prints the median of the rounds with the ratio to the peer. Figures,
# not tests: nothing here passes or fails on the clock.
#
#   bench/e2e.sh                 builds into build/ and prints the table
#   ROUNDS=5 IDLE=10 WINDOWS=1000 bench/e2e.sh
#   TRELK_BENCH_TOOL=/path/to/trelk-mouse bench/e2e.sh
#                                the same figures of another build of the tool
#   TRELK_BENCH_BASELINE=/path/to/old/trelk-mouse bench/e2e.sh
#                                that build too, in the same rounds: its
#                                latency of each kind of record (flush-only
#                                and on the rig) in a table of its own, and
#                                its CPU in the rates table
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
idle=${IDLE:-10}
windows=${WINDOWS:-1000}

"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tool=${TRELK_BENCH_TOOL:-$top/build/trelk-mouse}
baseline=${TRELK_BENCH_BASELINE:-}
probe=$top/build/bench_probe
rigprobe=$top/build/bench_rig_probe
floor=$top/build/bench_record_floor

# shellcheck source=bench/xvfb.sh
. "$top/bench/xvfb.sh"
startXvfb e2e.sh

# Each probe run appends "key value" lines to the file of its subject.
measure() {  # file, probe arguments...
  local file=$1
  shift
  "$probe" "$@" >>"$file"
}

# What xinput prints for each kind of record.
xinputKinds=(--press '(ButtonPress)' --release '(ButtonRelease)' --wheel 'detail: 5' --move '(Motion)')

echo "measuring on $DISPLAY: $rounds rounds of ${idle} s idle, 1000 moves at 1000 Hz," \
  "200 clicks at rest and 100 in motion" >&2
for round in $(seq "$rounds"); do
  echo "  round $round (at ${SECONDS} s)" >&2
  measure "$work/tool" session --idle "$idle" -- "$tool"
  measure "$work/xinput" session --idle "$idle" --press ButtonPress --release ButtonRelease \
    -- xinput test-xi2 --root
  measure "$work/floor" session --idle 0 --clicks 20 --moving-clicks 10 \
    --press press --release release -- "$floor"
  measure "$work/tool" startup 50 -- "$tool"
  measure "$work/xinput" startup 50 -- xinput test-xi2 --root
  measure "$work/tool" kinds --rounds 50 -- "$tool"
  [ -n "$baseline" ] && measure "$work/baseline" kinds --rounds 50 -- "$baseline"
  measure "$work/xinput" kinds --rounds 50 "${xinputKinds[@]}" -- xinput test-xi2 --root
  for scene in bare root xterm; do
    "$rigprobe" --scene "$scene" --rounds 30 -- "$tool" | sed "s/^rig_/rig_${scene}_/" >>"$work/tool"
    if [ -n "$baseline" ]; then
      "$rigprobe" --scene "$scene" --rounds 30 -- "$baseline" |
        sed "s/^rig_/rig_${scene}_/" >>"$work/baseline"
    fi
    [ "$scene" = xterm ] && continue  # xinput on the root sees no press over an xterm
    "$rigprobe" --scene "$scene" --rounds 30 "${xinputKinds[@]}" -- xinput test-xi2 --root |
      sed "s/^rig_/rig_${scene}_/" >>"$work/xinput"
  done
done

# The window list, by the window-list benchmark.
echo "  $windows windows under openbox, bench/windows.sh (at ${SECONDS} s)" >&2
WINDOWS=$windows ROUNDS=7 "$top/bench/windows.sh" >"$work/windows"
echo "  motion at five rates, bench/rates.sh (at ${SECONDS} s)" >&2
TRELK_BENCH_BUILT=1 TRELK_BENCH_TOOL=$tool ROUNDS=$rounds "$top/bench/rates.sh" >"$work/rates"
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
row() { printf '| %-46s | %-17s | %-24s | %-5s | %-24s |\n' "$@"; }

cpus=$(nproc)
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
machine="a machine"
grep -qw hypervisor /proc/cpuinfo && machine="a virtual machine"
echo
echo "trelk-mouse beside its peers on $machine with $cpus CPUs ($model), Linux $(uname -r)," \
  "Xvfb $DISPLAY; medians of $rounds rounds"
echo
row "figure" "trelk-mouse" "peer" "ratio" "target"
row "$(printf -- "-%.0s" $(seq 46))" "$(printf -- "-%.0s" $(seq 17))" "$(printf -- "-%.0s" $(seq 24))" "-----" "$(printf -- "-%.0s" $(seq 24))"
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
  "$(ratio "$(t motion_cpu_ms)" "$(x motion_cpu_ms)")" "<= 0.5 of xinput"
row "  a bare RECORD reader woken per event" \
  "-" "$(fmt "$(median "$work/floor" motion_cpu_ms)" 1) bench_record_floor" \
  "$(ratio "$(t motion_cpu_ms)" "$(median "$work/floor" motion_cpu_ms)")" ""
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
# Latency of each kind: flush-only XTest on Xvfb, then the rig's scenes.
kindrow() {  # label, key prefix
  local k=$2 tp tn xp xn
  tp=$(t "${k}_p50_ms"); tn=$(t "${k}_p99_ms"); xp=$(x "${k}_p50_ms"); xn=$(x "${k}_p99_ms")
  if [ "$xp" = nan ]; then
    row "$1" "$(fmt "$tp") / $(fmt "$tn")" "-" "-" ""
  else
    row "$1" "$(fmt "$tp") / $(fmt "$tn")" "$(fmt "$xp") / $(fmt "$xn") xinput" "$(ratio "$tn" "$xn")" ""
  fi
}
for kind in press release wheel move; do
  kindrow "flush-only XTest, $kind, p50 / p99 (ms)" "flush_$kind"
done
for scene in bare root xterm; do
  case $scene in bare) where="rig, no manager" ;; root) where="rig, openbox root" ;; xterm) where="rig, over an xterm" ;; esac
  for kind in press release wheel move; do
    kindrow "$where, $kind, p50 / p99 (ms)" "rig_${scene}_$kind"
  done
done
tw=$(awk '$1 == "trelk-mouse" && $2 == "--windows" { print $3 }' "$work/windows")
ww=$(awk '$1 == "wmctrl" && $2 == "-lpG" { print $3 }' "$work/windows")
row "$windows windows under openbox, median (ms)" \
  "$(fmt "$tw") --windows" "$(fmt "$ww") wmctrl -lpG" "$(ratio "$tw" "$ww")" "<= 0.1 of wmctrl"
if [ -n "$baseline" ]; then
  b() { median "$work/baseline" "$1"; }
  pair() { echo "$(fmt "$($1 "${2}_p50_ms")") / $(fmt "$($1 "${2}_p99_ms")")"; }
  echo
  echo "Each kind of record beside the baseline ($baseline), p50 / p99 (ms), same rounds"
  echo
  echo "| record | trelk-mouse | baseline | xinput | p50 tool / xinput |"
  echo "|---|---|---|---|---|"
  for where in flush rig_bare rig_root rig_xterm; do
    for kind in press release wheel move; do
      k=${where}_$kind
      xs="-"
      [ "$(x "${k}_p50_ms")" != nan ] && xs=$(pair x "$k")
      echo "| ${where/_/ } $kind | $(pair t "$k") | $(pair b "$k") | $xs | $(ratio "$(t "${k}_p50_ms")" "$(x "${k}_p50_ms")") |"
    done
  done
fi
echo
head -n1 "$work/windows"
cat "$work/rates"
