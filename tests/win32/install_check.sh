#!/usr/bin/env bash
# Runs a Windows test program under wine against the Linux file server: starts the server
# (built by the dev preset) with the library it publishes as samp.dll, waits for the line that
# says it listens, runs the test program with the server's address, key and CA and the folder
# where the launch reports it receives appear, and stops the server.
#   install_check.sh <wine-run> <install_files_server> <samp.dll> <test program> [test arguments]
set -euo pipefail
run=$1 server=$2 samp_dll=$3 program=$4
shift 4
if [ ! -x "$server" ]; then
  echo "install_check: no file server at $server: build the dev preset first" \
       "(cmake --preset dev && cmake --build --preset dev --target install_files_server)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-wine-install.XXXXXX")
server_pid=
finish() {
  # The server ends when its input closes (or when the test asked it to stop), and then
  # removes its certificates.
  if [ -n "$server_pid" ]; then
    exec {to_server}>&- 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

coproc SERVER { exec "$server" "$work" "$samp_dll"; }
server_pid=$SERVER_PID
to_server=${SERVER[1]}
line=
if ! IFS= read -r -t 120 line <&"${SERVER[0]}"; then
  echo "install_check: the file server never said it listens" >&2
  exit 1
fi
declare -A said=()
for pair in $line; do said[${pair%%=*}]=${pair#*=}; done
for name in port untrusted_port key ca; do
  [ -n "${said[$name]:-}" ] || { echo "install_check: no $name in \"$line\"" >&2; exit 1; }
done

# Wine reaches the Unix root as drive Z:.
windows() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
for name in HTTPS_PROXY https_proxy ALL_PROXY all_proxy HTTP_PROXY http_proxy NO_PROXY no_proxy; do
  unset "$name"
done
export RUVO_TEST_FILES_BASE="https://127.0.0.1:${said[port]}"
export RUVO_TEST_UNTRUSTED_BASE="https://127.0.0.1:${said[untrusted_port]}"
export RUVO_TEST_REPORT_BASE="https://127.0.0.1:${said[port]}"
export RUVO_TEST_REPORTS
RUVO_TEST_REPORTS=$(windows "$work/reports")
export RUVO_TEST_MANIFEST_KEYS="${said[key]}"
export RUVO_TEST_CA_FILE
RUVO_TEST_CA_FILE=$(windows "${said[ca]}")
export RUVO_TEST_PUBLISHED_MANIFEST
RUVO_TEST_PUBLISHED_MANIFEST=$(windows "$work/manifest.json")
"$run" "$program" "$@"
