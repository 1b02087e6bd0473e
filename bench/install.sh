#!/usr/bin/env bash
# Installs 200 files of 2 MiB from a loopback file server with the launcher's install run
# (ruvo-install-bench, release build), then fetches the same files with
# `curl --parallel --parallel-max 8` to the same disk, followed by a `sync` of what curl
# wrote; several runs each, median wall times and MiB/s of both. Then installs one 1 GiB file and reports the engine's peak memory.
# Prints "peak_rss_mb N" (goal: N < 64) and, as its last line, "ratio R", R = the engine's
# throughput / curl's (goal: >= 0.9).
# Environment: RUNS (default 5), COUNT, FILE_BYTES and BIG_BYTES (default 200, 2 MiB and
# 1 GiB: the sizes above, smaller for a quick trial), BENCH_DIR (where files are served from and written to;
# default a temporary folder, removed at the end).
# The engine flushes every file to the disk before it renames it into place; curl does
# not, so curl's time includes a `sync` of the files it wrote, and both sides pay for the
# flush.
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
if [ ! -f "$big_list" ]; then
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

cat "$srv"/client/data/* > /dev/null  # served from the page cache in every run
ours=() theirs=()
for ((i = 1; i <= runs; i++)); do
  rm -rf "$BENCH_DIR/gta" "$BENCH_DIR/curl"; sync
  t0=$(now_ns); "$bench" "$base" 'C:\gta' "$list" > /dev/null; t1=$(now_ns)
  ours+=($((t1 - t0)))
  rm -rf "$BENCH_DIR/gta"; sync
  t0=$(now_ns)
  curl --parallel --parallel-max 8 --silent --no-progress-meter --show-error --fail --create-dirs \
    -K "$curl_config"
  sync -- "$BENCH_DIR"/curl/data/*
  t1=$(now_ns)
  theirs+=($((t1 - t0)))
  echo "run $i: engine $(secs "${ours[-1]}") s ($(mibs "${ours[-1]}") MiB/s)," \
    "curl+sync $(secs "${theirs[-1]}") s ($(mibs "${theirs[-1]}") MiB/s)"
done
# Both copies must be the served bytes.
(cd "$BENCH_DIR/curl" && while read -r name _ sum; do echo "$sum  $name"; done < "$list" | sha256sum --quiet -c -)
rm -rf "$BENCH_DIR/gta" "$BENCH_DIR/curl"; sync

# One 1 GiB file: streamed through a fixed buffer, never held whole.
out=$("$bench" "$base" 'C:\gta' "$big_list")
rss=$(echo "$out" | awk '$1 == "peak_rss_mb" { print $2 }')
big_secs=$(echo "$out" | awk '$1 == "seconds" { print $2 }')
echo "one file of $big bytes: $big_secs s"
rm -rf "$BENCH_DIR/gta"

our_median=$(printf '%s\n' "${ours[@]}" | median)
their_median=$(printf '%s\n' "${theirs[@]}" | median)
awk -v o="$our_median" -v t="$their_median" -v bytes=$((count * size)) 'BEGIN {
  mib = bytes / 1048576
  printf "median: engine %.3f s (%.0f MiB/s), curl+sync %.3f s (%.0f MiB/s)\n", o / 1e9, mib / (o / 1e9), t / 1e9, mib / (t / 1e9)
}'
echo "peak_rss_mb $rss"
awk -v o="$our_median" -v t="$their_median" 'BEGIN { printf "ratio %.3f\n", t / o }'
