#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz and prints, per target, the executions and what they found.
#
#   scripts/fuzz.sh <build-dir> [target|target,target,...|all] [runs]
#
# <build-dir> is a KWY_FUZZ build tree (configured here with clang when it does not exist yet); the
# targets are built before they run. `runs` defaults to 1,000,000 executions per target. Targets run
# FUZZ_JOBS at a time (default 4). The seeds in tests/fuzz/corpus/<target>/ are read, never written:
# new inputs go to <build-dir>/fuzz/<target>/corpus/ and failing inputs to <build-dir>/fuzz/<target>/
# (copy one into tests/fuzz/crashes/<target>/ once its fault is mended, so the replay test keeps it).
# Exit status 1 when any target found a crash, a leak, a time-out or a sanitizer report.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: scripts/fuzz.sh <build-dir> [target|target,target,...|all] [runs]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
wanted=${2:-all}
runs=${3:-1000000}
jobs=${FUZZ_JOBS:-4}

all_targets=$(sed -n 's/^ *{"\([a-z0-9_]*\)", fuzz_[a-z0-9_]*},$/\1/p' "$source_dir/tests/fuzz/fuzz_targets.h")
if [ "$wanted" = all ]; then
  targets=$all_targets
else
  targets=${wanted//,/ }
  for name in $targets; do
    if ! grep -qx "$name" <<<"$all_targets"; then
      echo "fuzz.sh: unknown target '$name'; targets: $(echo $all_targets)" >&2
      exit 2
    fi
  done
fi

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKWY_FUZZ=ON -DKWY_BENCHMARKS=OFF
fi
build_dir=$(cd "$build_dir" && pwd)
cmake --build "$build_dir" --target $(printf 'fuzz_%s ' $targets)

# One target: its log, then one summary line.
run_target() {
  local name=$1
  local work="$build_dir/fuzz/$name"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
  mkdir -p "$work/corpus"
  # Entries that read files get each input as a file in a private folder under TMPDIR; a memory
  # file system keeps that from dominating the run.
  local scratch_parent="$work"
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_parent=/dev/shm; fi
  local status=0
  # The entries' own messages are muted (close_fd_mask); libFuzzer and the sanitizers still report.
  TMPDIR="$scratch_parent" "$build_dir/tests/fuzz/fuzz_$name" "$work/corpus" "$source_dir/tests/fuzz/corpus/$name" \
    -runs="$runs" -timeout=30 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/" \
    >"$work/log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  local crashes leaks timeouts reports
  crashes=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'oom-*' \) | wc -l)
  leaks=$(find "$work" -maxdepth 1 -name 'leak-*' | wc -l)
  timeouts=$(find "$work" -maxdepth 1 -name 'timeout-*' | wc -l)
  reports=$(grep -cE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:' "$work/log" || true)
  local verdict=ok
  if [ "$status" -ne 0 ] || [ $((crashes + leaks + timeouts + reports)) -ne 0 ]; then verdict=FAILED; fi
  printf '%-18s executions=%s crashes=%d leaks=%d timeouts=%d sanitizer_reports=%d %s (log: %s)\n' \
    "$name" "${executions:-?}" "$crashes" "$leaks" "$timeouts" "$reports" "$verdict" "$work/log"
  [ "$verdict" = ok ]
}

failed=0
running=0
for name in $targets; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
