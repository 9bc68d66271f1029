# Sourced by the bench scripts: startXvfb NAME starts a private Xvfb on a
# free display, with its display number written into $work/display, keeps
# its pid in $xvfb (the caller's cleanup kills it) and exports DISPLAY.
startXvfb() {  # the calling script's name, for the message
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$work/display" &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "$1: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}
