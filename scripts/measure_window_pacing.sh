#!/usr/bin/env bash
# Measures the game window's pacing: plays the stand-in game in a window under a private Xvfb for 600
# frames with the present cadence dumped, prints the presents per second from the CSV's time column,
# and the CPU time per frame of the window run beside that of a headless run of the same frames.
# A measurement, not a test: real time on a shared machine varies.
#
# Usage: scripts/measure_window_pacing.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/private_xvfb.sh
build=${1:-build}
driver="$build/tests/session/kwy_session_driver"
frames=600
[ -x "$driver" ] || { echo "measure_window_pacing: build $driver first" >&2; exit 1; }

work="$build/window_pacing"
rm -rf "$work"
mkdir -p "$work"
cp "$build/testroms/standin.gba" "$work/game.gba"
cp "$build/testroms/kwy_bios.bin" "$work/bios.bin"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; true; }
trap cleanup EXIT
start_private_xvfb 1280x720x24 measure_window_pacing

cpu_seconds() {  # runs the driver in $work with the given arguments; prints user+system seconds
  local TIMEFORMAT="%U %S"
  { time (cd "$work" && rm -f game.sav && "$@" >/dev/null 2>>run.log); } 2>&1 | awk '{ print $1 + $2 }'
}

window_cpu=$(cpu_seconds env DISPLAY="$display" SDL_AUDIODRIVER=dummy CORVEX_PRESENT_CADENCE=1 \
  CORVEX_PRESENT_CADENCE_DUMP=cadence.csv "$PWD/$driver" --bios bios.bin --rom game.gba --window --frames $frames)
headless_cpu=$(cpu_seconds "$PWD/$driver" --bios bios.bin --rom game.gba --frames $frames)

awk -F, -v frames=$frames -v wcpu="$window_cpu" -v hcpu="$headless_cpu" '
  NR == 2 { first = $2 }
  NR > 1 { last = $2; rows++ }
  END {
    if (rows < 2 || last <= first) { print "measure_window_pacing: no cadence rows" > "/dev/stderr"; exit 1 }
    fps = (rows - 1) * 1000.0 / (last - first)
    printf "presents=%d span_ms=%.1f fps=%.4f (target 59.7275, off by %+.3f%%)\n", rows, last - first, fps,
           (fps / 59.7275 - 1) * 100
    printf "cpu_per_frame window=%.3f ms headless=%.3f ms (whole runs, start-up included)\n",
           wcpu * 1000 / frames, hcpu * 1000 / frames
  }' "$work/cadence.csv"
