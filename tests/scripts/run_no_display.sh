#!/usr/bin/env bash
# scripts/run --no-demo starts the plain launcher, a window for a player: without a display it
# says that it needs one and ends non-zero, building and starting nothing; with one it builds
# and starts the launcher. Run from a copy of the script among stand-ins (set-up, cmake,
# xvfb-run and the launcher only write down that they ran).
#   run_no_display.sh <source folder>
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/scripts" "$tmp/tree/build/release/app" "$tmp/bin"
cp "$source/scripts/run" "$tmp/tree/scripts/run"
record() { printf '#!/bin/sh\necho "%s $*" >> "%s/ran"\n' "$1" "$tmp"; }
record setup > "$tmp/tree/scripts/setup"
record cmake > "$tmp/bin/cmake"
record xvfb-run > "$tmp/bin/xvfb-run"
record launcher > "$tmp/tree/build/release/app/ruvo-launcher"
chmod +x "$tmp/tree/scripts/setup" "$tmp/bin/"* "$tmp/tree/build/release/app/ruvo-launcher"

failed=0
run() {
  rm -f "$tmp/ran"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$@" PATH="$tmp/bin:$PATH" timeout 60 bash "$tmp/tree/scripts/run" --no-demo --flag \
    > "$tmp/out" 2>&1 || status=$?
  touch "$tmp/ran"
}
fail() {
  echo "run_no_display: $1; it said:" >&2
  cat "$tmp/out" >&2
  echo "and ran:" >&2
  cat "$tmp/ran" >&2
  failed=1
}

run
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "without a display it ended with $status"
grep -q 'needs a display' "$tmp/out" || fail "without a display it did not say that it needs one"
grep -Eq '^(launcher|xvfb-run|cmake)' "$tmp/ran" && fail "without a display it built or started something"

for display in DISPLAY=:42 WAYLAND_DISPLAY=wayland-0; do
  run "$display"
  [ "$status" -eq 0 ] || fail "with $display it ended with $status"
  grep -q '^launcher --flag$' "$tmp/ran" || fail "with $display the launcher did not start with its arguments"
done
[ "$failed" -eq 0 ] && echo "run_no_display: refused without a display, started with one"
exit $failed
