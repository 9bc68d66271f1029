# Sourced by the bench scripts: makes their scratch folder $work, removed at
# exit together with the Xvfb (a script with more to stop first defines
# cleanupMore before sourcing this); startXvfb NAME starts a private Xvfb on
# a free display, with its display number written into $work/display, keeps
# its pid in $xvfb and exports DISPLAY.
work=$(mktemp -d)
cleanup() {
  if declare -F cleanupMore >/dev/null; then cleanupMore; fi
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

startXvfb() {  # the calling script's name, for the message
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$work/display" &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "$1: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}
