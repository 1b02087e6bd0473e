#!/usr/bin/env bash
# Times the launch command over an up-to-date GTA folder of 2,000 files (2 GB) with a signed
# manifest from a loopback HTTPS server (ruvo-launch-bench, bench preset: release optimisation
# with the test hooks, never shipped), against a stat walk of the same files, and the same
# launch after one file was changed; the update check runs once before, as the page runs it,
# and records the files in installed.json. Prints each step's duration of the last up-to-date
# launch, "launch_ms N", "walk_ms N", "launch_changed_ms N" (medians of RUNS runs) and last
# "ratio R" = launch_ms / (walk_ms + 500) (goal: <= 1.0). The README says what each is.
# Environment: RUNS (default 5), FILES and TOTAL_MB (default 2000 and 2000), BENCH_DIR (where
# the temporary world is made; default the system's temporary folder).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/quiet-build" bench  # the build preset's targets: the benchmark and the stand-in game
if [ -n "${BENCH_DIR:-}" ]; then
  mkdir -p "$BENCH_DIR"
  export TMPDIR=$BENCH_DIR
fi
exec "$here/build/bench/bench/ruvo-launch-bench"
