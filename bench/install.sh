#!/usr/bin/env bash
# Installs 200 files of 2 MiB from a loopback file server with the launcher's install run
# (ruvo-install-bench, release build), then fetches the same files with
# `curl --parallel --parallel-max 8` to the same disk, once followed by a `sync` of what
# curl wrote and once without; then installs one 1 GiB file against curl + sync of that
# file. Several runs of each, median wall times.
# The engine flushes every file to the disk before it renames it into place and checks its
# digest; plain curl does neither, so "curl + sync" is the peer that pays for durability.
# Prints, last:
#   "peak_rss_mb N": the engine's peak memory for the 1 GiB file (goal: N < 64);
#   "ratio_plain R": plain curl's time / the engine's, many files (no goal: what the flush
#     costs; about 1.0 when durability is nearly free);
#   "ratio_one_file R": curl + sync's time / the engine's, one 1 GiB file (goal: >= 1.0);
#   "ratio_sync R": curl + sync's time / the engine's, many files (goal: >= 2.0).
# Environment: RUNS (default 5), COUNT, FILE_BYTES and BIG_BYTES (default 200, 2 MiB and
# 1 GiB: the sizes above, smaller for a quick trial), BENCH_DIR (where files are served from
# and written to; default a temporary folder, removed at the end). Figures from a loaded
# machine are not comparable: state the load.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/common.sh"
count=${COUNT:-200}
size=${FILE_BYTES:-$((2 * 1024 * 1024))}
big=${BIG_BYTES:-1073741824}

command -v curl >/dev/null || { echo "install.sh: curl is missing (run scripts/setup)" >&2; exit 1; }
bash "$here/scripts/quiet-build" release ruvo-install-bench ruvo-bench-file-server
bench="$here/build/release/bench/ruvo-install-bench"
server_bin="$here/build/release/bench/ruvo-bench-file-server"

bench_world

server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$world" "$BENCH_DIR/gta" "$BENCH_DIR/curl"
  [ -n "$own_dir" ] && rm -rf "$own_dir"
  return 0
}
trap cleanup EXIT

# The served files and their list ("path size sha256").
srv="$BENCH_DIR/srv"
mkdir -p "$srv/client/data" "$srv/client/big"
list="$BENCH_DIR/files.list"
if [ ! -f "$list" ] || [ "$(wc -l < "$list")" != "$count" ]; then
  : > "$list"
  for ((i = 0; i < count; i++)); do
    name=$(printf 'data/f%03d.bin' "$i")
    head -c "$size" /dev/urandom > "$srv/client/$name"
    echo "$name $size $(sha256sum "$srv/client/$name" | cut -d' ' -f1)" >> "$list"
  done
fi
big_list="$BENCH_DIR/big.list"
if [ ! -f "$big_list" ] || [ "$(cut -d" " -f2 "$big_list")" != "$big" ]; then
  head -c "$big" /dev/urandom > "$srv/client/big/one.bin"
  echo "big/one.bin $big $(sha256sum "$srv/client/big/one.bin" | cut -d' ' -f1)" > "$big_list"
fi

coproc SERVER { exec "$server_bin" "$srv"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
base="http://127.0.0.1:$port"

curl_config="$BENCH_DIR/curl.config"
: > "$curl_config"
while read -r name _ _; do
  printf 'url = "%s/client/%s"\noutput = "%s/curl/%s"\n' "$base" "$name" "$BENCH_DIR" "$name" >> "$curl_config"
done < "$list"

mibs() { awk -v n="$1" -v bytes=$((count * size)) 'BEGIN { printf "%.0f", bytes / 1048576 / (n / 1e9) }'; }
# A clean target and nothing left to write back, so no run pays for the one before it.
clean() { rm -rf "$BENCH_DIR/gta" "$BENCH_DIR/curl"; sync; }

cat "$srv"/client/data/* > /dev/null  # served from the page cache in every run
ours=() synced=() plain=()
for ((i = 1; i <= runs; i++)); do
  clean
  t0=$(now_ns); "$bench" "$base" 'C:\gta' "$list" > /dev/null; t1=$(now_ns)
  ours+=($((t1 - t0)))
  clean
  t0=$(now_ns)
  curl --parallel --parallel-max 8 --silent --no-progress-meter --show-error --fail --create-dirs \
    -K "$curl_config"
  sync -- "$BENCH_DIR"/curl/data/*
  t1=$(now_ns)
  synced+=($((t1 - t0)))
  clean
  t0=$(now_ns)
  curl --parallel --parallel-max 8 --silent --no-progress-meter --show-error --fail --create-dirs \
    -K "$curl_config"
  t1=$(now_ns)
  plain+=($((t1 - t0)))
  echo "run $i: engine $(secs "${ours[-1]}") s ($(mibs "${ours[-1]}") MiB/s)," \
    "curl+sync $(secs "${synced[-1]}") s ($(mibs "${synced[-1]}") MiB/s)," \
    "curl $(secs "${plain[-1]}") s ($(mibs "${plain[-1]}") MiB/s)"
done
# Both copies must be the served bytes.
(cd "$BENCH_DIR/curl" && while read -r name _ sum; do echo "$sum  $name"; done < "$list" | sha256sum --quiet -c -)

# One large file: the engine streams it through a fixed buffer, never holding it whole.
read -r big_name _ big_sum < "$big_list"
cat "$srv/client/$big_name" > /dev/null
big_ours=() big_synced=() rss=0
for ((i = 1; i <= runs; i++)); do
  clean
  t0=$(now_ns); out=$("$bench" "$base" 'C:\gta' "$big_list"); t1=$(now_ns)
  big_ours+=($((t1 - t0)))
  rss=$(echo "$out" | awk -v max="$rss" '$1 == "peak_rss_mb" { print ($2 > max ? $2 : max) }')
  clean
  t0=$(now_ns)
  curl --silent --no-progress-meter --show-error --fail --create-dirs \
    -o "$BENCH_DIR/curl/$big_name" "$base/client/$big_name"
  sync -- "$BENCH_DIR/curl/$big_name"
  t1=$(now_ns)
  big_synced+=($((t1 - t0)))
  echo "one file run $i: engine $(secs "${big_ours[-1]}") s, curl+sync $(secs "${big_synced[-1]}") s"
done
echo "$big_sum  $BENCH_DIR/curl/$big_name" | sha256sum --quiet -c -
clean

our_median=$(printf '%s\n' "${ours[@]}" | median)
synced_median=$(printf '%s\n' "${synced[@]}" | median)
plain_median=$(printf '%s\n' "${plain[@]}" | median)
big_median=$(printf '%s\n' "${big_ours[@]}" | median)
big_synced_median=$(printf '%s\n' "${big_synced[@]}" | median)
awk -v o="$our_median" -v s="$synced_median" -v p="$plain_median" -v bo="$big_median" \
  -v bs="$big_synced_median" -v bytes=$((count * size)) -v big="$big" -v rss="$rss" 'BEGIN {
  mib = bytes / 1048576
  printf "median: engine %.3f s (%.0f MiB/s), curl+sync %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s)\n", o / 1e9, mib / (o / 1e9), s / 1e9, mib / (s / 1e9), p / 1e9, mib / (p / 1e9)
  printf "median one file: engine %.3f s (%.0f MiB/s), curl+sync %.3f s (%.0f MiB/s)\n", bo / 1e9, big / 1048576 / (bo / 1e9), bs / 1e9, big / 1048576 / (bs / 1e9)
  printf "peak_rss_mb %s\n", rss
  printf "ratio_plain %.3f\n", p / o
  printf "ratio_one_file %.3f\n", bs / bo
  printf "ratio_sync %.3f\n", s / o
}'
