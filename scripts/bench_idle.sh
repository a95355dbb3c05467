#!/usr/bin/env bash
# Idle-loop elision on the translated spin_wait program (testroms/spin): headless sessions with
# elision off and on. Prints frames per second of each, their ratio, the "[idle]" report of the run
# with elision on, and whether both runs left the same final picture. Every session starts from a
# fresh copy of the image in a private folder. Not a test.
#
#   scripts/bench_idle.sh [build-dir] [frames]   (defaults: build, 3000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
frames=${2:-3000}
driver=$build/tests/session/kwy_spin_wait_driver
bios=$build/testroms/kwy_bios.bin
image=$build/testroms/spin_wait.gba
for f in "$driver" "$bios" "$image"; do
  [[ -e $f ]] || { echo "missing $f (build kwy_spin_wait_driver first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run <label> <elision switch>: one session; leaves user CPU seconds in $work/<label>.time, the
# console in $work/<label>.out and the picture in $work/<label>.png.
run() {
  local label=$1 switch=$2 dir=$work/$1
  mkdir -p "$dir"
  cp "$image" "$dir/game.gba"
  if ! (cd "$dir" && HOME=$dir /usr/bin/time -f '%U' -o "$work/$label.time" env CORVEX_IDLE_ELISION="$switch" \
    "$driver" --bios "$bios" --rom game.gba --rom-sha1 "$(head -c 40 "$image.sha1")" --frames "$frames" \
    --dump-png "$work/$label.png" >"$work/$label.out" 2>&1); then
    cat "$work/$label.out" >&2
    echo "session failed: CORVEX_IDLE_ELISION=$switch" >&2
    exit 1
  fi
}

fps() {
  awk -v f="$frames" -v t="$(tail -n 1 "$work/$1.time")" 'BEGIN { if (t <= 0) t = 0.001; printf "%.0f", f / t }'
}

run off 0
run on 1
off=$(fps off)
on=$(fps on)
echo "spin_wait frames=$frames elision_off frames_per_second=$off"
echo "spin_wait frames=$frames elision_on  frames_per_second=$on"
awk -v a="$on" -v b="$off" 'BEGIN { printf "ratio on/off=%.2f\n", a / b }'
grep '^\[idle\]' "$work/on.out" || echo "[idle] no report (nothing elided)"
if cmp -s "$work/off.png" "$work/on.png"; then echo "pictures identical"; else echo "pictures DIFFER"; fi
