#!/usr/bin/env bash
# Serves the embedded page on loopback with asset_server and runs the page's own tests
# (headless Chromium) against it; their pictures go to the results folder.
#   run_page_tests.sh <asset_server> <ui folder> [fonts folder [results folder [test file...]]]
# Without test files it runs every file of ui/tests, three at a time.
# The fonts folder is the build's own: the test that builds the page again finds the fonts
# prepared (their re-encoding takes half a minute).
set -euo pipefail
server=$1
ui=$2
[ -n "${3:-}" ] && export RUVO_FONTS_DIR=$3
[ -n "${4:-}" ] && export RUVO_TEST_RESULTS=$4
shift $(( $# < 4 ? $# : 4 ))
out=$(mktemp)
"$server" >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT
port=
for _ in $(seq 100); do
  port=$(head -n1 "$out" | tr -dc 0-9)
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run_page_tests: asset_server did not report its port" >&2
  exit 1
fi
export RUVO_PAGE_URL="http://127.0.0.1:$port/"
cd "$ui"
# The files are independent (each its own browser, pages and picture names):
# they run side by side.
if [ $# -gt 0 ]; then
  node --test "$@"
else
  node --test --test-concurrency=3 tests/
fi
