#!/usr/bin/env bash
# scripts/fuzz says each harness's line as that harness ends, not all of them at the end: run
# from a copy of the script among stand-ins (a cmake that builds nothing, two harnesses),
# the slow harness ends only once the quick one's line has been printed.
#   fuzz_lines.sh <source folder>
set -euo pipefail
source=$1
tmp=$(mktemp -d)
runner=
trap '[ -n "$runner" ] && kill "$runner" 2>/dev/null; touch "$tmp/release"; wait; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/scripts" "$tmp/tree/fuzz" "$tmp/tree/build/fuzz/fuzz" "$tmp/bin"
cp "$source/scripts/fuzz" "$source/scripts/quiet-build" "$tmp/tree/scripts/"
printf 'set(RUVO_FUZZ_HARNESSES\n  quick slow)\n' > "$tmp/tree/fuzz/CMakeLists.txt"
printf '#!/bin/sh\nexit 0\n' > "$tmp/bin/cmake"
# A harness as libFuzzer ends one: its statistics on the way out.
cat > "$tmp/tree/build/fuzz/fuzz/fuzz_quick" <<'SH'
#!/bin/sh
echo "stat::number_of_executed_units: 7"
SH
# The slow one waits for the test's word, and gives up after a minute.
cat > "$tmp/tree/build/fuzz/fuzz/fuzz_slow" <<SH
#!/bin/sh
for i in \$(seq 600); do [ -e "$tmp/release" ] && break; sleep 0.1; done
echo "stat::number_of_executed_units: 9"
SH
chmod +x "$tmp/bin/cmake" "$tmp/tree/build/fuzz/fuzz/"fuzz_*

RUVO_FUZZ_JOBS=2 PATH="$tmp/bin:$PATH" bash "$tmp/tree/scripts/fuzz" 1 > "$tmp/out" 2>&1 &
runner=$!
said=false
for _ in $(seq 300); do
  if grep -q '^quick runs 7 crashes 0$' "$tmp/out"; then said=true; break; fi
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
touch "$tmp/release"
status=0
wait "$runner" || status=$?
runner=
if ! $said; then
  echo "fuzz_lines: the quick harness's line was not printed while the slow one ran; the output:" >&2
  cat "$tmp/out" >&2
  exit 1
fi
if [ "$status" -ne 0 ] || ! grep -q '^slow runs 9 crashes 0$' "$tmp/out" ||
  [ "$(grep -c ' runs ' "$tmp/out")" -ne 2 ]; then
  echo "fuzz_lines: scripts/fuzz ended with $status; each harness's line once expected; the output:" >&2
  cat "$tmp/out" >&2
  exit 1
fi
echo "fuzz_lines: each line came as its harness ended"
