#!/usr/bin/env bash
# Headless sessions, translated and on the forced interpreter, of the stand-in game and of the busy
# benchmark program (testroms/busy). Prints frames per second of each, their ratios, the busy
# program's guest instructions per frame, host nanoseconds per guest instruction and how much of its
# frame its work takes at most, and the peak resident memory. Every session starts from a fresh
# copy of its image (so from no battery save) in a private folder. Not a test.
#
#   scripts/bench_session.sh [build-dir] [frames] [busy-frames]   (defaults: build-session, 3000, 600)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-session}" && pwd)
frames=${2:-3000}
busy_frames=${3:-600}
bios=$build/testroms/kwy_bios.bin
for f in "$build/tests/session/kwy_session_driver" "$build/tests/session/kwy_busy_driver" "$bios" \
  "$build/testroms/standin.gba" "$build/testroms/busy.gba"; do
  [[ -e $f ]] || { echo "missing $f (build kwy_session_driver and kwy_busy_driver first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one session of <program> <image> for <frames> with the given environment, in a new folder with
# a fresh copy of the image. Prints "user_cpu_seconds peak_kib guest_instructions" (0 when not
# reported); CPU time rather than wall time, so a loaded machine disturbs the figures less.
run() {
  local driver=$1 image=$2 frames=$3
  shift 3
  local dir
  dir=$(mktemp -d -p "$work")
  cp "$image" "$dir/game.gba"
  local digest=()
  [[ $driver == *busy* ]] && digest=(--rom-sha1 "$(head -c 40 "$image.sha1")")
  if ! (cd "$dir" && /usr/bin/time -f '%U %M' -o "$dir/time" env "$@" "$driver" --bios "$bios" --rom game.gba \
    "${digest[@]}" --frames "$frames" >"$dir/out" 2>&1); then
    cat "$dir/out" >&2
    echo "session failed: $*" >&2
    exit 1
  fi
  local executed
  executed=$(sed -n 's/^guest_instructions=//p' "$dir/out")
  echo "$(tail -n 1 "$dir/time") ${executed:-0}"
}

# measure <label> <driver> <image> <frames> <env...>: start-up is measured with --frames 0 and taken
# off. Leaves frames/s, seconds and guest instructions of the measured frames in $work/<label>.
measure() {
  local label=$1 driver=$2 image=$3 frames=$4
  shift 4
  local base total peak base_insns insns
  read -r base _ base_insns < <(run "$driver" "$image" 0 "$@")
  read -r total peak insns < <(run "$driver" "$image" "$frames" "$@")
  local seconds fps
  seconds=$(awk -v t="$total" -v b="$base" 'BEGIN { d = t - b; if (d <= 0) d = 0.001; printf "%.3f", d }')
  fps=$(awk -v f="$frames" -v d="$seconds" 'BEGIN { printf "%.0f", f / d }')
  printf '%-20s frames=%d run=%.2fs start-up=%.2fs frames_per_second=%s realtime=%.1fx peak_rss=%.1fMiB\n' \
    "$label" "$frames" "$total" "$base" "$fps" "$(awk -v f="$fps" 'BEGIN { printf "%.1f", f / 59.7275 }')" \
    "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
  echo "$fps $seconds $((insns - base_insns))" >"$work/$label"
}

ratio() {
  awk -v a="$(cut -d' ' -f1 "$work/$1")" -v b="$(cut -d' ' -f1 "$work/$2")" \
    'BEGIN { printf "%.2f", a / b }'
}

game=$build/tests/session/kwy_session_driver
busy=$build/tests/session/kwy_busy_driver
measure standin_translated "$game" "$build/testroms/standin.gba" "$frames" CORVEX_STRICT_STATIC=1
measure standin_interpreter "$game" "$build/testroms/standin.gba" "$frames" CORVEX_STRICT_STATIC=0 CORVEX_FORCE_INTERP=1
echo "standin ratio translated/interpreter=$(ratio standin_translated standin_interpreter)"

measure busy_translated "$busy" "$build/testroms/busy.gba" "$busy_frames" CORVEX_STRICT_STATIC=1 \
  CORVEX_IWRAM_DUMP="$work/busy.iwram"
measure busy_interpreter "$busy" "$build/testroms/busy.gba" "$busy_frames" CORVEX_STRICT_STATIC=0 CORVEX_FORCE_INTERP=1
read -r _ translated_seconds _ <"$work/busy_translated"
read -r _ interpreted_seconds instructions <"$work/busy_interpreter"
awk -v n="$instructions" -v f="$busy_frames" -v t="$translated_seconds" -v i="$interpreted_seconds" \
  -v r="$(ratio busy_translated busy_interpreter)" 'BEGIN {
    printf "busy guest_instructions_per_frame=%.0f ns_per_guest_instruction translated=%.2f interpreter=%.2f ratio translated/interpreter=%s\n",
      n / f, t * 1e9 / n, i * 1e9 / n, r }'
# The program records the most lines of its 228-line frame that a frame's work took (0x03000010).
most_lines=$(od -A n -t u4 -j 16 -N 4 "$work/busy.iwram" | tr -d ' ')
awk -v l="$most_lines" 'BEGIN { printf "busy most_work_lines=%d of 228 (%.1f%% of the frame)\n", l, l * 100 / 228 }'
