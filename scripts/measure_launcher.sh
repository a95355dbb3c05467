#!/usr/bin/env bash
# Measures the launcher under a private 1920x1080 Xvfb: the time from starting KWYRecomp to the end of
# a run that captures its first frame (KWY_LAUNCHER_CAPTURE; teardown included, so an upper bound),
# over five runs with a temporary HOME, then the cost of one Home frame (bench/launcher).
# A measurement, not a test: real time on a shared machine varies.
#
# Usage: scripts/measure_launcher.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/private_xvfb.sh
build=${1:-build}
product="$build/game/KWYRecomp"
bench="$build/bench/launcher/launcher_bench"
[ -x "$product" ] || { echo "measure_launcher: build $product first" >&2; exit 1; }

work=$(mktemp -d "$PWD/$build/launcher_measure.XXXXXX")
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; true; }
trap cleanup EXIT
start_private_xvfb 1920x1080x24 measure_launcher

# Home needs valid files: the stand-in game and our BIOS, remembered in "launcher.ini".
cp "$build/testroms/standin.gba" "$work/game.gba"
cp "$build/testroms/kwy_bios.bin" "$work/bios.bin"
mkdir -p "$work/config/KWYRecompiled"
printf 'rom=%s\nbios=%s\n' "$work/game.gba" "$work/bios.bin" > "$work/config/KWYRecompiled/launcher.ini"

for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  env -i HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" PATH=/usr/bin:/bin \
    DISPLAY="$display" KWY_LAUNCHER_CAPTURE="$work/first.bmp" "$product" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  [ -s "$work/first.bmp" ] || { echo "measure_launcher: no capture written" >&2; exit 1; }
  rm -f "$work/first.bmp"
  echo "run $run: start to first captured frame (and exit) $(( (end - start) / 1000000 )) ms"
done

if [ -x "$bench" ]; then
  env DISPLAY="$display" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" "$bench"
else
  echo "measure_launcher: $bench not built (KWY_BENCHMARKS=ON), no frame time" >&2
fi
