#!/usr/bin/env bash
# Starts the demo: the set-up (made once), the loopback file and game server, and the
# launcher of a test-hook build pointed at them, in a world of its own. Everything it
# started stops when the launcher's window closes.
#
#   run.sh DATA LAUNCHER GAME SERVER VERSION [--headless]
#
# DATA: the demo's folder (under the build folder); LAUNCHER, GAME, SERVER: the launcher,
# the stand-in game and the demo server programs (the test programs beside GAME stand in
# for the Vulkan probe and PowerShell); VERSION: the launcher's version.
# The window shows on $DISPLAY. With --headless nobody watches it: the page is driven by
# demo/driver.js, each step is printed as it happens, a picture of each state is kept in
# DATA/headless/pictures, and the run ends when the stand-in game has exited. A headless
# run starts from a fresh world every time; the windowed demo keeps its world (remove
# DATA/world to start over).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$1 launcher=$2 game=$3 server=$4 version=$5
programs=$(cd "$(dirname "$game")" && pwd)
headless=false
[ "${6:-}" = --headless ] && headless=true
if $headless; then base=$data/headless; else base=$data; fi
run=$base/run

# One demo at a time in DATA: a second one would take the running one's files (its run
# folder, the game it runs, the set-up its server reads) from under it. Only this script
# holds the lock; what it starts gets no copy of the descriptor.
[ -d "$data" ] || mkdir -p "$data"
exec 9>>"$data/demo.lock"
if ! flock -n 9; then
  exec 9>&-
  # "MODE PID RUN [LAUNCHER_PID]" of the running demo; the launcher's pid once its
  # environment is in RUN/launcher.env.
  read -r mode pid first_run launcher_pid < "$data/demo.owner" 2>/dev/null || true
  if ! $headless && [ "${mode:-}" = windowed ] && kill -0 "${launcher_pid:-0}" 2>/dev/null &&
    (. "$first_run/launcher.env" && compgen -G "$XDG_RUNTIME_DIR/RUVOLauncher-*.sock" > /dev/null); then
    # Its window is up: the launcher, started as that demo starts it, finds the window and
    # brings it to the front (its own single-instance guard), then ends.
    if (. "$first_run/launcher.env" && exec "$launcher") > /dev/null 2>&1; then
      echo "demo: the demo already runs; its window came to the front"
      exit 0
    fi
  fi
  case ${mode:-} in
    headless)
      # Nobody watches it and it has no window: it ends by itself once its stand-in game has
      # exited, and its own stop takes down what it started.
      echo "demo: a demo already runs from $data (pid ${pid:-?}) without a window (headless); it ends by itself once its stand-in game has exited. It was left as it is: wait for it, or stop it with \"kill ${pid:-PID}\", and run again." >&2 ;;
    windowed)
      echo "demo: a demo already runs from $data (pid ${pid:-?}); it was left as it is. Close its window (or wait for it to end) and run again." >&2 ;;
    *)
      echo "demo: a demo already runs from $data (pid ${pid:-?}), ${mode:-starting}; it was left as it is. Wait for it to end, or stop it with \"kill ${pid:-PID}\", and run again." >&2 ;;
  esac
  exit 1
fi
echo "starting $$ $run" > "$data/demo.owner"

bash "$here/setup.sh" "$data" "$version"

if $headless; then rm -rf "$base"; fi
world=$base/world
if [ ! -d "$world" ]; then
  mkdir -p "$base"
  cp -a --sparse=always "$data/template" "$world"
  echo "demo: a new world in $world"
fi
rm -rf "$run"
mkdir -p -m 700 "$run"/{xdg-run,xdg-data,xdg-cache,xdg-config}

# The GTA folder's gta_sa.exe has the 1.0 US executable's size and header, which the
# launcher checks and patches; this PC cannot run it. Started, it runs the stand-in game
# just built (the world's "programs" fact), which is named gta_sa.exe too, so the launcher
# sees the game run, and lies outside the GTA folder. A world from an older set-up gets
# the executable. A game left running by an earlier demo keeps its own copy. It ends by
# itself: soon when nobody watches, later in the window.
gta="$world/drive_c/Games/GTA San Andreas"
magic=
{ IFS= read -r -n 2 magic < "$gta/gta_sa.exe"; } 2>/dev/null || true
[ "$magic" = MZ ] || cp --sparse=always --remove-destination "$data/template/drive_c/Games/GTA San Andreas/gta_sa.exe" "$gta/"
standin="$world/drive_c/RUVO demo"
[ -d "$standin" ] || mkdir -p "$standin"
cp --remove-destination "$game" "$standin/gta_sa.exe"
json_text() { local t=${1//\\/\\\\}; printf '"%s"' "${t//\"/\\\"}"; }
IFS= read -r -d '' facts <<JSON || true
{"known_folders":{"documents":"C:\\\\Users\\\\demo\\\\Documents","desktop":"C:\\\\Users\\\\demo\\\\Desktop"},
 "audio_outputs":1,
 "programs":{"C:\\\\Games\\\\GTA San Andreas\\\\gta_sa.exe":$(json_text "$standin/gta_sa.exe")},
 "powershell":$(json_text "$programs/standin_powershell"),
 "powershell_answers":[
  {"match":"Win32_VideoController","stdout":"RU:VO demo graphics|1.0.0\\r\\n"},
  {"match":"AntivirusProduct","stdout":"Windows Defender\\r\\n"}]}
JSON
printf '%s' "$facts" > "$world/facts.json"
lifetime=$($headless && echo 2000 || echo 60000)
printf '{"modules":["d3d9.dll","vorbisFile.dll"],"lifetime_ms":%s}\n' "$lifetime" > "$standin/standin_game.json"
rm -f "$standin/standin_game.record.json"

server_pid= launcher_pid=
record=$standin/standin_game.record.json
stop() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  # The stand-in game too, if it still runs: nothing of the demo outlives it.
  if [ -s "$record" ] && [[ $(<"$record") =~ \"pid\":[[:space:]]*([0-9]+) ]]; then
    game_pid=${BASH_REMATCH[1]}
    [ "$(readlink "/proc/$game_pid/exe" 2>/dev/null)" = "$(readlink -f "$standin/gta_sa.exe")" ] &&
      kill "$game_pid" 2>/dev/null || true
  fi
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$data/demo.owner"
}
trap stop EXIT
trap 'exit 130' INT TERM

"$server" --root "$data/content" --cert "$data/ca/server.pem" --key "$data/ca/server.key" \
  --ready "$run/ports.json" --rate "${RUVO_DEMO_RATE:-800000}" > "$run/server.log" 2>&1 9>&- &
server_pid=$!
until [ -s "$run/ports.json" ]; do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "demo: the demo server did not start:" >&2
    cat "$run/server.log" >&2
    exit 1
  fi
  sleep 0.01
done
# The server's own one-line JSON: {"https_port":N,"udp_port":N}.
ports=$(<"$run/ports.json")
[[ $ports =~ \"https_port\":([0-9]+) ]] && https_port=${BASH_REMATCH[1]}
[[ $ports =~ \"udp_port\":([0-9]+) ]] && udp_port=${BASH_REMATCH[1]}
echo "demo: file server https://127.0.0.1:$https_port, game server 127.0.0.1:$udp_port (udp)"

key=$(<"$data/keys/sign.pub.b64")
unset RUVO_PROBE_WORD OneDrive HTTPS_PROXY https_proxy ALL_PROXY all_proxy HTTP_PROXY http_proxy NO_PROXY no_proxy RUVO_TEST_DIR
export RUVO_WORLD=$world
export APPDATA='C:\Users\demo\AppData\Roaming' LOCALAPPDATA='C:\Users\demo\AppData\Local'
export USERPROFILE='C:\Users\demo' USERNAME=demo
export XDG_DATA_HOME=$run/xdg-data XDG_CACHE_HOME=$run/xdg-cache XDG_CONFIG_HOME=$run/xdg-config
# A desktop's own runtime folder holds its display and sound sockets: only a run nobody
# watches gets one of its own.
if $headless || [ -z "${XDG_RUNTIME_DIR:-}" ]; then export XDG_RUNTIME_DIR=$run/xdg-run; fi
export RUVO_TEST_CA_FILE=$data/ca/ca.pem RUVO_TEST_MANIFEST_KEYS=$key RUVO_TEST_NEWS_KEY=$key
export RUVO_TEST_FILES_BASE=https://127.0.0.1:$https_port
# Launch reports stay on loopback too (the demo server answers them with 404, which the
# launcher logs and forgets).
export RUVO_TEST_REPORT_BASE=https://127.0.0.1:$https_port
export RUVO_TEST_PLAY_HOST=127.0.0.1 RUVO_TEST_PLAY_PORT=$udp_port
# The demo's stand-in stock files are what its launcher checks against.
export RUVO_TEST_STOCK_TABLE=$data/stock_files.tsv
# Performance mode as on a PC whose card runs Vulkan: the probe answers "ok", and the
# stand-in library the server offers has the digest this build knows.
export RUVO_TEST_VULKAN_PROBE=$programs/standin_vulkan_probe RUVO_TEST_DXVK_SHA256=$(<"$data/dxvk.sha256")
# The launcher's environment, for a second run that brings this window to the front.
for name in RUVO_WORLD APPDATA LOCALAPPDATA USERPROFILE USERNAME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME \
  XDG_RUNTIME_DIR RUVO_TEST_CA_FILE RUVO_TEST_MANIFEST_KEYS RUVO_TEST_NEWS_KEY RUVO_TEST_FILES_BASE \
  RUVO_TEST_REPORT_BASE RUVO_TEST_PLAY_HOST RUVO_TEST_PLAY_PORT RUVO_TEST_STOCK_TABLE \
  RUVO_TEST_VULKAN_PROBE RUVO_TEST_DXVK_SHA256; do
  printf 'export %s=%q\n' "$name" "${!name}"
done > "$run/launcher.env"
log=$world/drive_c/Users/demo/AppData/Roaming/RUVO\ Launcher/launcher.log

if ! $headless; then
  echo "demo: the launcher's own log is $log"
  "$launcher" > "$run/launcher.out" 2>&1 9>&- &
  launcher_pid=$!
  echo "windowed $$ $run $launcher_pid" > "$data/demo.owner"
  status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=
  echo "stopping $$ $run" > "$data/demo.owner"
  echo "demo: the window closed; stopping the demo server"
  exit $status
fi

# One member of a JSON file, printed as JSON (texts without quotes).
member() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))[sys.argv[2]]; print(v if isinstance(v,(str,int)) else json.dumps(v, ensure_ascii=False))' "$1" "$2"; }
pictures=$base/pictures
mkdir -p "$pictures"
cp "$here/driver.js" "$pictures/inject.js"
export RUVO_TEST_DIR=$pictures
: > "$run/launcher.out"
"$launcher" > "$run/launcher.out" 2>&1 9>&- &
launcher_pid=$!
echo "headless $$ $run $launcher_pid" > "$data/demo.owner"
# Each "[demo]" line of the page's console as it comes.
{ tail -n +1 -f --pid="$launcher_pid" "$run/launcher.out" | grep --line-buffered -o '\[demo\] .*' | sed -u 's/^\[demo\] /demo: /'; } 9>&- &
printer_pid=$!
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
wait "$printer_pid" || true
if [ "$status" != 0 ]; then
  echo "demo: the launcher ended with $status; its output:" >&2
  cat "$run/launcher.out" >&2
  exit 1
fi
if ! member "$pictures/report.json" started > /dev/null 2>&1; then
  echo "demo: the game was not started; the launcher's log: $log" >&2
  exit 1
fi
pid=$(member "$record" pid)
echo "demo: the stand-in game runs as pid $pid, started as $(member "$record" argv), asked to load $(member "$record" loads)"
# The game was the launcher's child; once the launcher is gone nobody collects it but
# init, so its end shows as the id disappearing.
while [ -n "$pid" ] && [ -e "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; do sleep 0.1; done
echo "demo: the stand-in game has exited; pictures in $pictures"
