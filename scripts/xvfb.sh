# Sourced by the scripts: makes sure a display exists for Wine's windows.
# Keeps an existing DISPLAY; otherwise starts Xvfb on a free display number,
# exports DISPLAY and stops the server when the calling script exits.
start_virtual_display() {
  if [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fdfile" >/dev/null 2>&1 &
  ORVSFX_XVFB_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  if [ ! -s "$fdfile" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$fdfile")"
  rm -f "$fdfile"
  trap 'kill "$ORVSFX_XVFB_PID" 2>/dev/null || true' EXIT
}
