# Sourced by the benchmark scripts: the run count, the bench folder and the timing helpers.
# RUNS: runs of each side (default 5).
runs=${RUNS:-5}

# BENCH_DIR made and absolute (a temporary folder, kept in own_dir, when unset), and a
# world of its own whose drive C: is BENCH_DIR: world, RUVO_WORLD, APPDATA.
bench_world() {
  own_dir=""
  if [ -z "${BENCH_DIR:-}" ]; then
    own_dir=$(mktemp -d)
    BENCH_DIR=$own_dir
  fi
  mkdir -p "$BENCH_DIR"
  BENCH_DIR=$(cd "$BENCH_DIR" && pwd)
  world=$(mktemp -d)
  mkdir -p "$world/drives"
  ln -s "$BENCH_DIR" "$world/drives/c:"
  export RUVO_WORLD=$world
  export APPDATA="$world/appdata"  # the engine's log stays in the temporary world
}

now_ns() { date +%s%N; }
# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Nanoseconds as seconds with three decimals.
secs() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
