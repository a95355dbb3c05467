#!/usr/bin/env bash
# Headless sessions of the translated stand-in game: translated, then on the forced interpreter.
# Prints frames per second of each, their ratio and the peak resident memory. Not a test.
#
#   scripts/bench_session.sh [build-dir] [frames]     (defaults: build-session, 3000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-session}" && pwd)
frames=${2:-3000}
driver=$build/tests/session/kwy_session_driver
bios=$build/testroms/kwy_bios.bin
rom=$build/testroms/standin.gba
for f in "$driver" "$bios" "$rom"; do
  [[ -e $f ]] || { echo "missing $f (build kwy_session_driver first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$rom" "$work/game.gba"

# Runs one session; prints "seconds peak_kib". Start-up is measured with --frames 0 and taken off.
run() {
  local frames=$1
  shift
  if ! (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time" env "$@" "$driver" --bios "$bios" --rom game.gba \
    --frames "$frames" >"$work/out" 2>&1); then
    cat "$work/out" >&2
    echo "session failed: $*" >&2
    exit 1
  fi
  tail -n 1 "$work/time"
}

measure() {
  local label=$1
  shift
  read -r base _ < <(run 0 "$@")
  read -r total peak < <(run "$frames" "$@")
  local fps
  fps=$(awk -v f="$frames" -v t="$total" -v b="$base" 'BEGIN { d = t - b; if (d <= 0) d = 0.001; printf "%.0f", f / d }')
  printf '%-12s frames=%d run=%.2fs start-up=%.2fs frames_per_second=%s realtime=%.1fx peak_rss=%.1fMiB\n' \
    "$label" "$frames" "$total" "$base" "$fps" "$(awk -v f="$fps" 'BEGIN { printf "%.1f", f / 59.7275 }')" \
    "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
  echo "$fps" >"$work/fps_$label"
}

measure translated CORVEX_STRICT_STATIC=1
measure interpreter CORVEX_STRICT_STATIC=0 CORVEX_FORCE_INTERP=1
awk -v a="$(cat "$work/fps_translated")" -v b="$(cat "$work/fps_interpreter")" \
  'BEGIN { printf "ratio translated/interpreter=%.2f\n", a / b }'
