#!/usr/bin/env bash
# Measures rewind: the cost of one capture (the session benchmark's rewind_capture case, with the
# size of a full history of 61 points) and the peak resident memory of a 60-second window session of
# the stand-in game with the game's rewind history (15 seconds, a point every 15 frames) beside the
# same session without one, under a private Xvfb. A measurement, not a test.
#
# Usage: scripts/measure_rewind.sh [build-dir]   (default: build; needs KWY_BENCHMARKS on)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/private_xvfb.sh
build=${1:-build}
driver="$build/tests/session/kwy_session_driver"
bench="$build/bench/session/session_bench"
frames=3584  # 60 seconds at 59.7275 frames per second
for program in "$driver" "$bench"; do
  [ -x "$program" ] || { echo "measure_rewind: build $program first" >&2; exit 1; }
done

"$bench" --benchmark_filter='save_state_bytes|rewind_capture' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true

work=$(mktemp -d "$PWD/$build/rewind_memory.XXXXXX")
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; true; }
trap cleanup EXIT
cp "$build/testroms/standin.gba" "$work/game.gba"
cp "$build/testroms/kwy_bios.bin" "$work/bios.bin"

start_private_xvfb 1280x720x24 measure_rewind

peak_kib() {  # one window session in $work with KWY_DRIVER_REWIND=$1; prints its peak resident KiB
  (cd "$work" && rm -f game.sav &&
   env HOME="$work" DISPLAY="$display" SDL_AUDIODRIVER=dummy KWY_DRIVER_REWIND="$1" \
     /usr/bin/time -f %M -o peak.txt "$OLDPWD/$driver" --bios bios.bin --rom game.gba --window \
     --frames $frames >/dev/null 2>>run.log)
  cat "$work/peak.txt"
}

with=$(peak_kib 1)
without=$(peak_kib 0)
awk -v with="$with" -v without="$without" 'BEGIN {
  printf "peak_rss with_rewind=%.1f MiB without=%.1f MiB difference=%.1f MiB (aim: under 48 MiB)\n",
         with / 1024, without / 1024, (with - without) / 1024 }'
