#!/usr/bin/env bash
# The program's window against the stand-in runtime, on a display of its own: a runtime is
# registered (so the finder passes), a copy of the program has the stand-in as its loader
# library, and the stand-in's transcript must show the page served, the refusals, a command
# round trip, an event from another thread and the close, with exit code 0.
#   standin_check.sh <wine-run> <ruvo-launcher.exe> <standin_webview.dll>
set -euo pipefail
run=$1 launcher=$2 standin=$3
export RUVO_WINEPREFIX="$(bash "$run" --prefix-for "$launcher")-display-standin"
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$work/display"
export RUVO_WINE_DISPLAY=":$number"

key='HKLM\Software\WOW6432Node\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
"$run" reg add "$key" /v EBWebView /d 'C:\ruvo-test\Application\120.0.2210.91' /f >/dev/null
mkdir -p "$RUVO_WINEPREFIX/drive_c/ruvo-test/Application/120.0.2210.91/EBWebView/x64"
cp "$standin" "$RUVO_WINEPREFIX/drive_c/ruvo-test/Application/120.0.2210.91/EBWebView/x64/EmbeddedBrowserWebView.dll"
mkdir -p "$work/app" "$work/test"
cp "$launcher" "$work/app/ruvo-launcher.exe"
cp "$standin" "$work/app/WebView2Loader.dll"

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
export RUVO_STANDIN_TRANSCRIPT RUVO_TEST_DIR
RUVO_STANDIN_TRANSCRIPT=$(winpath "$work/transcript")
RUVO_TEST_DIR=$(winpath "$work/test")
# Nothing outside: the self-update check of the setup hook meets a closed port.
export RUVO_TEST_FILES_BASE=https://127.0.0.1:1
code=0
"$run" "$work/app/ruvo-launcher.exe" >"$work/out" 2>"$work/err" || code=$?

t="$work/transcript"
fail=0
expect() { # <description> <extended regular expression, whole line>
  grep -qxE "$2" "$t" || { echo "missing: $1"; fail=1; }
}
refuse() {
  if grep -qE "$2" "$t"; then echo "unexpected: $1"; fail=1; fi
}
[ -f "$t" ] || { echo "no transcript"; cat "$work/err"; exit 1; }
[ "$code" -eq 0 ] || { echo "exit code $code, expected 0"; fail=1; }
expect "environment with the user data under local app data" \
  'environment browser=\(runtime\) data=.*\\kr\.ruvo\.launcher\\EBWebView'
expect "the view in the window titled RU:VO" 'controller for window "RU:VO"'
for s in AreDevToolsEnabled AreDefaultContextMenusEnabled AreDefaultScriptDialogsEnabled IsStatusBarEnabled IsZoomControlEnabled; do
  expect "setting $s off" "setting $s off"
done
expect "one filter on the page's origin" 'filter https://app\.ruvo\.invalid/\*'
expect "the entry document" 'navigate https://app\.ruvo\.invalid/index\.html'
expect "the entry document served with its policy" \
  "GET https://app\.ruvo\.invalid/index\.html 200 OK [0-9]+ bytes \[Content-Type: text/html\|Content-Security-Policy: default-src 'self';.*script-src 'self' 'sha256-[A-Za-z0-9+/=]+'.*\]"
expect "the script" 'GET https://app\.ruvo\.invalid/assets/index-[A-Za-z0-9_-]+\.js 200 OK [0-9]+ bytes \[Content-Type: text/javascript\]'
expect "the style sheet" 'GET https://app\.ruvo\.invalid/assets/index-[A-Za-z0-9_-]+\.css 200 OK [0-9]+ bytes \[Content-Type: text/css\]'
expect "a missing file answered by the entry document" \
  'GET https://app\.ruvo\.invalid/no/such/file\.js\?x=1 200 OK [0-9]+ bytes \[Content-Type: text/html\|.*'
expect "a navigation away refused" 'navigation cancelled https://example\.invalid/'
refuse "an answer to a message from another origin" '"id":90'
expect "listen answered" 'posted \{"id":1,"ok":null\}'
expect "an unknown command refused" 'posted \{"id":2,"err":"command no_such_command not found"\}'
expect "get_state answered" 'posted \{"id":3,"ok":\{.*\}\}'
expect "the event the page listens to" 'posted \{"event":"test://tick","payload":\{"n":1\}\}'
refuse "an event nobody listens to" 'test://unheard"'
expect "test_emit answered after its event" 'posted \{"id":4,"ok":null\}'
expect "an answer from another thread" 'posted \{"id":6,"ok":\{"pong":\{"k":"한"\}\}\}'
expect "the view closed" 'close'
if [ "$fail" -ne 0 ]; then
  echo "--- transcript"; cat "$t"; echo "--- error stream"; cat "$work/err"
  exit 1
fi
echo "stand-in runtime: page served, calls answered, event delivered, closed"
