#!/usr/bin/env bash
# The window's cost: builds the release program, starts it under Xvfb in a temporary world
# (no GTA folder), and measures
#   web_view_ms     from exec to the window's web view made ("[shell] web view created at
#                   unix ms N"): the program's own start-up;
#   page_request_ms from exec to the web process asking for the page ("[shell] page
#                   requested at unix ms N"): the web and network processes started;
#   first_paint_ms  from exec to the page's own first-paint mark (logged by the window as
#                   "[shell] first paint at unix ms N");
#   pss_mb          the program and every process it started (the web, network and helper
#                   processes), summed from /proc/PID/smaps_rollup after 10 s idle;
#   dirty_mb        the same processes' written private memory, which other programs running
#                   the same libraries do not lower (PSS and private memory move with them).
# Median of RUNS runs (default 5). Last line: "ratio R", R = pss_mb / 150 (goal: <= 1, and
# first_paint_ms <= 400 on an idle machine).
# Environment: RUNS, IDLE_SECONDS (default 10), LAUNCHER (a program to measure instead of
# building one).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/common.sh"
idle=${IDLE_SECONDS:-10}

command -v Xvfb >/dev/null || { echo "window.sh: Xvfb is missing (run scripts/setup)" >&2; exit 1; }
launcher=${LAUNCHER:-}
if [ -z "$launcher" ]; then
  bash "$here/scripts/quiet-build" release ruvo-launcher
  launcher="$here/build/release/app/ruvo-launcher"
fi

bench_world
xvfb_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$world" ${own_dir:+"$own_dir"}
}
trap cleanup EXIT

# A display of its own: Xvfb writes the number it took to the file.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$world/display" 2>"$world/xvfb.log" &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do
  grep -q . "$world/display" 2>/dev/null && break
  sleep 0.05
done
display=":$(head -n1 "$world/display")"
[ "$display" != ":" ] || { echo "window.sh: Xvfb did not start: $(cat "$world/xvfb.log")" >&2; exit 1; }

# Every process below $1 (the bubblewrap sandbox and the proxies included).
descendants() {
  local children
  children=$(ps -o pid= --ppid "$1" 2>/dev/null || true)
  for child in $children; do
    echo "$child"
    descendants "$child"
  done
}
# The sum of a process's smaps_rollup fields named by the pattern, in kB; 0 once it has ended.
#   Pss                    its share of every page it maps;
#   Private_(Clean|Dirty)  private memory: unlike PSS it does not move with other programs that
#                          map the same libraries;
#   Private_Dirty          written memory (heaps, decoded data, relocated library tables): it stays
#                          the process's own even while other programs run the same libraries, so
#                          it compares runs on a busy machine.
rollup_kb() {
  awk -v field="^($2):" '$0 ~ field { n += $2 } END { print n + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}

# The unix ms of the window's start-up step logged as "[shell] STEP at unix ms N", if any.
logged_at() { sed -n "s/.*\[shell\] $1 at unix ms \([0-9.]*\).*/\1/p" "$log" | head -n1; }
# Milliseconds from the program's start to a unix ms; nothing for nothing.
since_start() { [ -z "$1" ] || awk -v p="$1" -v t="$t0" 'BEGIN { printf "%.0f", p - t / 1e6 }'; }

paints=() totals=() dirties=() views=() requests=()
for ((run = 1; run <= runs; run++)); do
  home="$world/run$run"
  mkdir -p "$home/xdg-run" "$home/home" "$home/data" "$home/cache" "$home/config"
  chmod 700 "$home/xdg-run"
  log="$home/launcher.log"
  : >"$log"
  t0=$(now_ns)
  env DISPLAY="$display" WAYLAND_DISPLAY= GDK_BACKEND=x11 XDG_RUNTIME_DIR="$home/xdg-run" \
    HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" "$launcher" >"$log" 2>&1 &
  launcher_pid=$!
  # tail follows the log without a loop of programs started every few milliseconds on the
  # two cores the program may be pinned to; it ends with the program, or after 60 s.
  painted=""
  read -r painted < <(timeout 60 tail -n +1 --pid="$launcher_pid" -f "$log" |
    sed -un 's/.*\[shell\] first paint at unix ms \([0-9.]*\).*/\1/p') || true
  [ -n "$painted" ] || { echo "window.sh: no first paint in run $run:" >&2; cat "$log" >&2; exit 1; }
  paint_ms=$(since_start "$painted")
  view_ms=$(since_start "$(logged_at "web view created")")
  request_ms=$(since_start "$(logged_at "page requested")")

  sleep "$idle"  # the idle time is what is measured
  total=0 private=0 dirty=0 parts=""
  for pid in "$launcher_pid" $(descendants "$launcher_pid"); do
    kb=$(rollup_kb "$pid" Pss)
    total=$((total + kb))
    private=$((private + $(rollup_kb "$pid" "Private_(Clean|Dirty)")))
    dirty=$((dirty + $(rollup_kb "$pid" Private_Dirty)))
    parts+=" $(cat "/proc/$pid/comm" 2>/dev/null || echo "?")=$((kb / 1024))"
  done
  kill "$launcher_pid"
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""

  paints+=("$paint_ms")
  [ -z "$view_ms" ] || views+=("$view_ms")
  [ -z "$request_ms" ] || requests+=("$request_ms")
  totals+=("$total")
  dirties+=("$dirty")
  echo "run $run: web view ${view_ms:-?} ms, page requested ${request_ms:-?} ms, first paint $paint_ms ms, pss $((total / 1024)) MB (${parts# }), private $((private / 1024)) MB, dirty $((dirty / 1024)) MB"
done

paint_median=$(printf '%s\n' "${paints[@]}" | median)
pss_median=$(printf '%s\n' "${totals[@]}" | median)
dirty_median=$(printf '%s\n' "${dirties[@]}" | median)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The start-up steps, when the program logs them (an older build does not).
if [ "${#views[@]}" -eq "$runs" ] && [ "${#requests[@]}" -eq "$runs" ]; then
  echo "web_view_ms $(printf '%s\n' "${views[@]}" | median)"
  echo "page_request_ms $(printf '%s\n' "${requests[@]}" | median)"
fi
awk -v p="$paint_median" -v k="$pss_median" -v d="$dirty_median" 'BEGIN {
  printf "first_paint_ms %.0f\n", p
  printf "pss_mb %.0f\n", k / 1024
  printf "dirty_mb %.0f\n", d / 1024
  printf "ratio %.3f\n", k / 1024 / 150
}'
