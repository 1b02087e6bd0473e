#!/usr/bin/env bash
# Times the full check of the update planning (ruvo-full-check-bench, release build) over a
# synthetic folder of 2,000 files (2 GB in all, about 1 MB each) against
# two peers over the same files: `openssl dgst -sha256` one after another, and the same on
# eight processes (`xargs -P8`); several runs each from the page cache, median wall times.
# Last lines, with the goals on a quiet 8-core machine (no loss against what the check did
# before the hasher read ahead: 8.95 and 1.54):
#   "ratio R": the one-after-another peer's time / ours (goal: >= 8);
#   "ratio_parallel R": the eight-process peer's time / ours (goal: >= 1.5).
# Environment: RUNS (default 5), BENCH_DIR (where the folder is made; default a temporary
# folder, removed at the end), THREADS (the check's thread count; default the program's).
# Figures from a loaded machine are not comparable: state the load.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/common.sh"
count=2000
size=1000000

command -v openssl >/dev/null || { echo "full_check.sh: openssl is missing (run scripts/setup)" >&2; exit 1; }
bash "$here/scripts/quiet-build" release ruvo-full-check-bench
bench="$here/build/release/bench/ruvo-full-check-bench"

bench_world
trap 'rm -rf "$world" ${own_dir:+"$own_dir"}' EXIT

gta="$BENCH_DIR/fullcheck"
list="$BENCH_DIR/fullcheck.list"
if [ ! -f "$list" ] || [ "$(wc -l < "$list")" != "$count" ]; then
  mkdir -p "$gta/data"
  : > "$list"
  for ((i = 0; i < count; i++)); do
    name=$(printf 'data/f%04d.bin' "$i")
    head -c "$size" /dev/urandom > "$gta/$name"
    echo "$name $size $(sha256sum "$gta/$name" | cut -d' ' -f1)" >> "$list"
  done
fi
files=()
while read -r name _ _; do files+=("$gta/$name"); done < "$list"
cat "${files[@]}" > /dev/null  # into the page cache, so both read from memory

ours=() theirs=() parallel=()
for ((i = 1; i <= runs; i++)); do
  t0=$(now_ns); "$bench" 'C:\fullcheck' "$list" ${THREADS:+"$THREADS"} > /dev/null; t1=$(now_ns)
  ours+=($((t1 - t0)))
  t0=$(now_ns); openssl dgst -sha256 -r "${files[@]}" > /dev/null; t1=$(now_ns)
  theirs+=($((t1 - t0)))
  # 250 files per process: eight batches, so every process is busy for the whole run.
  t0=$(now_ns)
  printf '%s\0' "${files[@]}" | xargs -0 -P8 -n $(((count + 7) / 8)) openssl dgst -sha256 -r > /dev/null
  t1=$(now_ns)
  parallel+=($((t1 - t0)))
  echo "run $i: full check $(secs "${ours[-1]}") s, openssl $(secs "${theirs[-1]}") s, openssl -P8 $(secs "${parallel[-1]}") s"
done

our_median=$(printf '%s\n' "${ours[@]}" | median)
their_median=$(printf '%s\n' "${theirs[@]}" | median)
parallel_median=$(printf '%s\n' "${parallel[@]}" | median)
awk -v o="$our_median" -v t="$their_median" -v p="$parallel_median" -v bytes=$((count * size)) 'BEGIN {
  mib = bytes / 1048576
  printf "median: full check %.3f s (%.0f MiB/s), openssl %.3f s (%.0f MiB/s), openssl -P8 %.3f s (%.0f MiB/s)\n", o / 1e9, mib / (o / 1e9), t / 1e9, mib / (t / 1e9), p / 1e9, mib / (p / 1e9)
  printf "ratio %.3f\n", t / o
  printf "ratio_parallel %.3f\n", p / o
}'
