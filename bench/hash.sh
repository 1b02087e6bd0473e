#!/usr/bin/env bash
# Hashes the same 1 GiB file with hash::hash_file (ruvo-hash-bench, release build) and
# with `openssl dgst -sha256`, several runs each from the page cache, and compares the
# median wall times; then measures the bare digest rate of the CPU, `openssl speed -evp
# sha256` on 16384-byte blocks pinned to one core (no file, no copy out of the page cache).
# Last lines:
#   "ratio R": our throughput / `openssl dgst`'s (goal: >= 0.9);
#   "ratio_speed R": our throughput / `openssl speed`'s one-core rate (goal: >= 0.8).
# Environment: RUNS (default 5), BENCH_DIR (where the 1 GiB file is made; default a
# temporary folder, removed at the end), CPU (the core `openssl speed` is pinned to;
# default 0). Figures from a loaded machine are not comparable: state the load.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/common.sh"

command -v openssl >/dev/null || { echo "hash.sh: openssl is missing (run scripts/setup)" >&2; exit 1; }
command -v taskset >/dev/null || { echo "hash.sh: taskset is missing (util-linux)" >&2; exit 1; }
bash "$here/scripts/quiet-build" release ruvo-hash-bench
bench="$here/build/release/bench/ruvo-hash-bench"

own_dir=""
if [ -z "${BENCH_DIR:-}" ]; then
  own_dir=$(mktemp -d)
  BENCH_DIR=$own_dir
fi
# A world of its own, so the stand-in file system never touches the user's default one.
world=$(mktemp -d)
mkdir -p "$world/drives"
trap 'rm -rf "$world" ${own_dir:+"$own_dir"}' EXIT
export RUVO_WORLD=$world

file="$BENCH_DIR/ruvo-hash-bench.bin"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != 1073741824 ]; then
  head -c 1073741824 /dev/urandom > "$file"
fi
cat "$file" > /dev/null  # into the page cache, so both read from memory

ours=() theirs=() our_sum="" their_sum=""
for ((i = 1; i <= runs; i++)); do
  t0=$(now_ns); out=$("$bench" "$file"); t1=$(now_ns)
  our_sum=${out%% *}; ours+=($((t1 - t0)))
  t0=$(now_ns); out=$(openssl dgst -sha256 -r "$file"); t1=$(now_ns)
  their_sum=${out%% *}; theirs+=($((t1 - t0)))
  echo "run $i: ruvo $(secs "${ours[-1]}") s, openssl $(secs "${theirs[-1]}") s"
done
if [ "$our_sum" != "$their_sum" ]; then
  echo "hash.sh: digests differ: $our_sum vs $their_sum" >&2
  exit 1
fi

# The CPU's own rate on one core, in 1000s of bytes per second (the "k" column).
speeds=()
for ((i = 1; i <= runs; i++)); do
  rate=$(taskset -c "${CPU:-0}" openssl speed -evp sha256 -bytes 16384 -seconds 1 2>/dev/null |
    awk '$1 == "sha256" { v = $NF; sub(/k$/, "", v); print v }')
  [ -n "$rate" ] || { echo "hash.sh: no sha256 line in the output of openssl speed" >&2; exit 1; }
  speeds+=("$rate")
  echo "run $i: openssl speed $(awk -v k="$rate" 'BEGIN { printf "%.0f", k * 1000 / 1048576 }') MiB/s"
done

our_median=$(printf '%s\n' "${ours[@]}" | median)
their_median=$(printf '%s\n' "${theirs[@]}" | median)
speed_median=$(printf '%s\n' "${speeds[@]}" | median)
awk -v o="$our_median" -v t="$their_median" -v k="$speed_median" 'BEGIN {
  gib = 1073741824 / 1048576
  speed = k * 1000 / 1048576
  printf "median: ruvo %.3f s (%.0f MiB/s), openssl %.3f s (%.0f MiB/s), openssl speed one core %.0f MiB/s\n", o / 1e9, gib / (o / 1e9), t / 1e9, gib / (t / 1e9), speed
  printf "ratio %.3f\n", t / o
  printf "ratio_speed %.3f\n", gib / (o / 1e9) / speed
}'
