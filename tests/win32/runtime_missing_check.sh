#!/usr/bin/env bash
# The launcher without a usable web view runtime, on a display of its own: its box names the
# runtime and offers the download page, the answer No ends the program with 101, and no window
# of its own is left.
#   runtime_missing_check.sh <wine-run> <ruvo-launcher.exe> <box_closer.exe> missing|broken
# missing: nothing registered. broken: a runtime registered whose client library is no library,
# so the finder passes and the environment fails to start behind the loader beside the program.
# A prefix of its own per case: the runtime finder's tests register stand-in runtimes in the
# shared one.
set -euo pipefail
run=$1 launcher=$2 closer=$3 case=$4
export RUVO_WINEPREFIX="$(bash "$run" --prefix-for "$launcher")-display-$case"
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and names it on the descriptor it is given.
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$work/display"
export RUVO_WINE_DISPLAY=":$number"

key='HKLM\Software\WOW6432Node\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
"$run" reg delete "$key" /f >/dev/null 2>&1 || true
if [ "$case" = broken ]; then
  "$run" reg add "$key" /v EBWebView /d 'C:\ruvo-test\Application\120.0.2210.91' /f >/dev/null
  mkdir -p "$RUVO_WINEPREFIX/drive_c/ruvo-test/Application/120.0.2210.91/EBWebView/x64"
  echo MZ >"$RUVO_WINEPREFIX/drive_c/ruvo-test/Application/120.0.2210.91/EBWebView/x64/EmbeddedBrowserWebView.dll"
fi

"$run" "$launcher" >"$work/out" 2>"$work/err" &
pid=$!
status=0
report="Z:${work//\//\\}\\report"
"$run" "$closer" "$report" no 120000 || status=$?
code=0
wait "$pid" || code=$?
fail=0
if [ "$status" -ne 0 ]; then echo "no box titled RU:VO appeared"; fail=1; fi
if [ "$code" -ne 101 ]; then echo "exit code $code, expected 101"; fail=1; fi
if [ -f "$work/report" ]; then
  grep -qx "text matches" "$work/report" || { echo "the box's text:"; cat "$work/report"; fail=1; }
  grep -qx "buttons: yes no" "$work/report" || { echo "buttons:"; grep buttons "$work/report"; fail=1; }
  grep -qx "other windows: 0" "$work/report" || { echo "a window besides the box:"; cat "$work/report"; fail=1; }
fi
case $case in
  missing) why="no window: web view runtime not usable" ;;
  *) why="no window: the web view runtime (did not start|could not be loaded)" ;;
esac
grep -qE "$why" "$work/err" || { echo "error stream:"; cat "$work/err"; fail=1; }
if [ "$fail" -ne 0 ]; then exit 1; fi
echo "runtime $case: box shown, answered No, exit 101"
