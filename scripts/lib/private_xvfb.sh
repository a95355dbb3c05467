# Sourced by the measurement scripts: starts an Xvfb of their own on a free display.
# start_private_xvfb <screen WxHxD> <script name>: sets $display and $xvfb_pid (the caller's exit
# trap stops the server), or exits with status 1 when no display number is free.
start_private_xvfb() {
  local screen=$1 name=$2 n
  display=""
  # A display number no other server holds (never the usual desktop displays).
  for n in $(seq $((300 + $$ % 500)) $((400 + $$ % 500))); do
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -terminate >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then display=":$n"; return 0; fi
    xvfb_pid=""
  done
  echo "$name: no free display for Xvfb" >&2
  exit 1
}
