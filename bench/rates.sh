#!/usr/bin/env bash
# CPU and wake-ups per 1000 motion events at the rates mice report (125, 500,
# 1000, 4000 and 8000 Hz), the main thread apart from the tool's others,
# beside bench_record_floor (a RECORD client that only wakes for each event),
# the same with --throttled (which also writes the tool's move lines at the
# tool's times: the least any recorder that writes them can cost) and
# `xinput test-xi2 --root`, on one private Xvfb; with
# TRELK_BENCH_BASELINE, another build of the tool beside them in the same
# rounds. Each rate is SECONDS of XTest moves (2 by default, at least 250
# moves); the subjects take turns within each of ROUNDS rounds (3 by
# default) and the table gives the medians. bench/e2e.sh prints it too.
# Wake-ups are the times a thread was put on a CPU (schedstat's third
# field). Figures, not tests.
#
#   bench/rates.sh
#   ROUNDS=5 SECONDS_PER_RATE=4 TRELK_BENCH_BASELINE=/tmp/old/trelk-mouse bench/rates.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_RATE:-2}
rates=${RATES:-125 500 1000 4000 8000}

if [ -z "${TRELK_BENCH_BUILT:-}" ]; then
  "$top/scripts/deps.sh"
  "$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
tool=${TRELK_BENCH_TOOL:-$top/build/trelk-mouse}
baseline=${TRELK_BENCH_BASELINE:-}
probe=$top/build/bench_probe
floor=$top/build/bench_record_floor

# shellcheck source=bench/xvfb.sh
. "$top/bench/xvfb.sh"
startXvfb rates.sh

subjects=(tool floor throttled xinput)
[ -n "$baseline" ] && subjects=(tool baseline floor throttled xinput)
command() {  # subject
  case $1 in
    tool) echo "$tool" ;;
    baseline) echo "$baseline" ;;
    floor) echo "$floor" ;;
    throttled) echo "$floor --throttled" ;;
    xinput) echo "xinput test-xi2 --root" ;;
  esac
}

echo "rates.sh on $DISPLAY: $rounds rounds of ${seconds} s at each of $rates Hz" >&2
for round in $(seq "$rounds"); do
  echo "  round $round (at ${SECONDS} s)" >&2
  for hz in $rates; do
    moves=$(( hz * seconds < 250 ? 250 : hz * seconds ))
    for subject in "${subjects[@]}"; do
      # shellcheck disable=SC2046
      "$probe" motion --hz "$hz" --moves "$moves" -- $(command "$subject") |
        sed "s/^/$hz /" >>"$work/$subject"
    done
  done
done

median() {  # file, rate, key
  awk -v hz="$2" -v key="$3" '$1 == hz && $2 == key { v[n++] = $3 }
    END { if (!n) { print "nan"; exit }
          for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
          print (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2 }' "$1"
}
fmt() { awk -v v="$1" -v d="${2:-1}" 'BEGIN { printf "%.*f", d, v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
m() { median "$work/$1" "$2" "$3"; }
# CPU ms: total (main + other threads); wake-ups: main + other threads.
cpu() { echo "$(fmt "$(m "$1" "$2" motion_cpu_ms)") ($(fmt "$(m "$1" "$2" motion_main_cpu_ms)") + $(fmt "$(m "$1" "$2" motion_other_cpu_ms)"))"; }
wakes() { echo "$(fmt "$(m "$1" "$2" motion_main_wakes)" 0) + $(fmt "$(m "$1" "$2" motion_other_wakes)" 0)"; }

echo
echo "Per 1000 motion events, medians of $rounds rounds; CPU ms as total (main thread + the others)," \
  "wake-ups as main + others"
echo
header="| rate (reached) | trelk-mouse CPU | wake-ups |"
rule="|---|---|---|"
if [ -n "$baseline" ]; then
  header+=" baseline CPU | wake-ups |"
  rule+="---|---|"
fi
header+=" bare reader CPU | wake-ups | throttled reader CPU | wake-ups | xinput CPU | tool / reader |"
rule+="---|---|---|---|---|---|"
[ -n "$baseline" ] && { header+=" baseline / reader |"; rule+="---|"; }
header+=" tool / throttled |"
rule+="---|"
[ -n "$baseline" ] && { header+=" baseline / throttled |"; rule+="---|"; }
echo "$header"
echo "$rule"
for hz in $rates; do
  line="| $hz Hz ($(fmt "$(m tool "$hz" motion_hz_reached)" 0)) | $(cpu tool "$hz") | $(wakes tool "$hz") |"
  [ -n "$baseline" ] && line+=" $(cpu baseline "$hz") | $(wakes baseline "$hz") |"
  line+=" $(fmt "$(m floor "$hz" motion_cpu_ms)") | $(wakes floor "$hz") |"
  line+=" $(fmt "$(m throttled "$hz" motion_cpu_ms)") | $(wakes throttled "$hz") |"
  line+=" $(fmt "$(m xinput "$hz" motion_cpu_ms)") |"
  line+=" $(ratio "$(m tool "$hz" motion_cpu_ms)" "$(m floor "$hz" motion_cpu_ms)") |"
  [ -n "$baseline" ] && line+=" $(ratio "$(m baseline "$hz" motion_cpu_ms)" "$(m floor "$hz" motion_cpu_ms)") |"
  line+=" $(ratio "$(m tool "$hz" motion_cpu_ms)" "$(m throttled "$hz" motion_cpu_ms)") |"
  [ -n "$baseline" ] && line+=" $(ratio "$(m baseline "$hz" motion_cpu_ms)" "$(m throttled "$hz" motion_cpu_ms)") |"
  echo "$line"
done
