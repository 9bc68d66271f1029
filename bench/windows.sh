#!/usr/bin/env bash
# Figures for --windows with many windows: opens WINDOWS windows (1000 by
# default, from 10 processes) under openbox on a private Xvfb, and HIDDEN
# further top-level windows that are never mapped (0 by default, from one
# more process, as toolkits keep hidden helper windows: a desktop with tens
# of thousands of top-level windows without the minutes openbox would take
# to manage that many), then times `trelk-mouse --windows` and `wmctrl -lpG`
# on the same display, ROUNDS times each (7 by default, after one warm-up
# run), and prints the medians and their ratio. Figures only: nothing here
# passes or fails on the clock.
#
#   bench/windows.sh
#   WINDOWS=2000 ROUNDS=11 bench/windows.sh
#   HIDDEN=69000 bench/windows.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
windows=${WINDOWS:-1000}
hidden=${HIDDEN:-0}
rounds=${ROUNDS:-7}
processes=10

"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tool=${TRELK_BENCH_TOOL:-$top/build/trelk-mouse}
client=$top/build/window_client

holders=()
cleanupMore() {
  for fd in "${fds[@]:-}"; do [ -n "$fd" ] && eval "exec $fd>&-" 2>/dev/null || true; done
  for p in "${holders[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
}

# shellcheck source=bench/xvfb.sh
. "$top/bench/xvfb.sh"
startXvfb windows.sh
openbox >/dev/null 2>&1 &
wm=$!

# openbox names itself before it is ready and drops windows mapped before
# then: open a probe window until one is managed.
managed() { wmctrl -l 2>/dev/null | wc -l; }
ready=""
for _ in $(seq 40); do
  mkfifo "$work/probe"
  "$client" --window class=Probe <"$work/probe" >/dev/null &
  probe=$!
  exec 8>"$work/probe"
  for _ in $(seq 20); do [ "$(managed)" -ge 1 ] && ready=1 && break; sleep 0.05; done
  exec 8>&-
  wait "$probe" 2>/dev/null || true
  rm -f "$work/probe"
  [ -n "$ready" ] && break
done
[ -n "$ready" ] || { echo "windows.sh: openbox did not start managing windows" >&2; exit 1; }
for _ in $(seq 100); do [ "$(managed)" -eq 0 ] && break; sleep 0.05; done

# The windows: `processes` clients, each holding its share until its input
# closes.
fds=()
per=$(( windows / processes ))
for i in $(seq "$processes"); do
  n=$per
  [ "$i" -eq "$processes" ] && n=$(( windows - per * (processes - 1) ))
  mkfifo "$work/in$i"
  "$client" --repeat "$n" --window "class=Bench$i" pid=self machine=self geometry=160x90+20+20 \
    <"$work/in$i" >/dev/null &
  holders+=($!)
  fd=$(( 10 + i ))
  eval "exec $fd>\"\$work/in$i\""
  fds+=("$fd")
done
for _ in $(seq 1200); do [ "$(managed)" -ge "$windows" ] && break; sleep 0.1; done
got=$(managed)
[ "$got" -ge "$windows" ] || { echo "windows.sh: openbox manages $got of $windows windows" >&2; exit 1; }
if [ "$hidden" -gt 0 ]; then
  mkfifo "$work/hidden" "$work/hidden-out"
  "$client" --repeat "$hidden" --window class=Hidden pid=self unmapped \
    <"$work/hidden" >"$work/hidden-out" &
  holders+=($!)
  exec 9>"$work/hidden"
  fds+=(9)
  grep -q '^ready$' "$work/hidden-out"
fi

# A listing that gives [] lists none (grep finds nothing).
listed=$("$tool" --windows | { grep -o '"id":' || true; } | wc -l)
wmctrl -lpG >/dev/null

# Milliseconds taken by the command, from bash's microsecond clock.
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v s="${start/./}" -v e="${end/./}" 'BEGIN { printf "%.3f\n", (e - s) / 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours=()
theirs=()
for _ in $(seq "$rounds"); do
  ours+=("$(elapsed "$tool" --windows)")
  theirs+=("$(elapsed wmctrl -lpG)")
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)

printf 'windows managed by openbox: %d (from %d processes); hidden top-level windows: %d; listed by --windows: %d\n' \
  "$got" "$processes" "$hidden" "$listed"
printf '%-24s %12s   %s\n' "command" "median ms" "runs (ms)"
printf '%-24s %12s   %s\n' "trelk-mouse --windows" "$m_ours" "${ours[*]}"
printf '%-24s %12s   %s\n' "wmctrl -lpG" "$m_theirs" "${theirs[*]}"
awk -v a="$m_theirs" -v b="$m_ours" 'BEGIN { printf "ratio wmctrl / trelk-mouse: %.1f\n", a / b }'
