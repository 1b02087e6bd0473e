#!/usr/bin/env bash
# Makes the demo's fixed pieces once, in DATA (a folder under the build folder):
#   ca/        a CA made here and the loopback server's certificate it signed
#   keys/      the Ed25519 key that signs the manifest and the news (public half in Base64)
#   content/   what the file server publishes: client/ (signed manifest and client files, and
#              the performance mode's optional library, a stand-in outside the manifest),
#              launcher/ (signed news, update description)
#   dxvk.sha256  that library's digest, which the demo's launcher takes as its build's
#   stock_files.tsv  the stock-file table the demo's launcher checks against
#   template/  the world a demo run starts from: drive C: with a GTA folder (stock files as
#              small stand-ins, gta_sa.exe as the 1.0 US executable's header: each run puts
#              the stand-in game that runs in its place beside it), the SA-MP registry value
#              with an empty player name
# Usage: setup.sh DATA LAUNCHER_VERSION
set -euo pipefail
data=$1
launcher_version=$2
# Bumped whenever what is made here changes, so an older set-up is made again.
format=4
if [ -f "$data/made" ] && [ "$(<"$data/made")" = "$format $launcher_version" ]; then exit 0; fi

rm -rf "$data/ca" "$data/keys" "$data/content" "$data/template" "$data/stock_files.tsv" "$data/dxvk.sha256" "$data/made"
mkdir -p "$data/ca" "$data/keys" "$data/content/client" "$data/content/launcher" "$data/template"
umask 077

# -- the CA and the server certificate for 127.0.0.1 --
ca=$data/ca
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/CN=RUVO demo CA" -keyout "$ca/ca.key" -out "$ca/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$ca/server.key" -out "$ca/server.csr" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "extendedKeyUsage=serverAuth" \
  "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost" > "$ca/server.ext"
openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -days 3650 -sha256 -extfile "$ca/server.ext" -out "$ca/server.pem" 2>/dev/null
# The CA's key signed the server's certificate; nothing signs with it again.
rm -f "$ca/ca.key" "$ca/server.csr"

# -- the signing key --
keys=$data/keys
openssl genpkey -algorithm ed25519 -out "$keys/sign.key" 2>/dev/null
openssl pkey -in "$keys/sign.key" -pubout -outform DER | tail -c 32 | base64 -w0 > "$keys/sign.pub.b64"
# Base64 of the 64 raw signature bytes and a line feed, as the launcher reads a .sig file.
sign() { openssl pkeyutl -sign -rawin -inkey "$keys/sign.key" -in "$1" | base64 -w0 > "$1.sig"; echo >> "$1.sig"; }

umask 022
# -- the content set: SA-MP's client files and a few of the service's own --
client=$data/content/client
mkdir -p "$client/SAMP" "$client/ruvo"
# Deterministic bytes of a given size for file $1.
bytes() { head -c "$2" /dev/zero | openssl enc -aes-128-ctr -nosalt -pass "pass:$1" -pbkdf2 2>/dev/null; }
bytes samp.dll 420000 > "$client/samp.dll"
bytes bass.dll 110000 > "$client/bass.dll"
for f in SAMP.ide SAMP.img SAMP.ipl SAMPCOL.img CUSTOM.ide custom.img blanktex.txd samaps.txd; do
  bytes "$f" 40000 > "$client/SAMP/$f"
done
bytes ruvo.img 2500000 > "$client/ruvo/ruvo.img"
bytes ruvo.ide 60000 > "$client/ruvo/ruvo.ide"
bytes interior.txd 900000 > "$client/ruvo/interior.txd"
{
  printf '{"version":3,"created":"2026-12-01T00:00:00Z","min_launcher":"0.0.1","files":['
  sep=
  while IFS= read -r rel; do
    size=$(stat -c %s "$client/$rel")
    sum=$(sha256sum "$client/$rel" | cut -d' ' -f1)
    printf '%s{"path":"%s","size":%s,"sha256":"%s","kind":"file"}' "$sep" "$rel" "$size" "$sum"
    sep=,
  done < <(cd "$client" && find . -type f ! -name 'manifest.json*' ! -path './optional/*' -printf '%P\n' | sort)
  printf '],"remove":[]}'
} > "$client/manifest.json"
sign "$client/manifest.json"
# Performance mode's d3d9.dll: a stand-in that carries the DXVK build's marker, fetched only
# when the player switches the mode on, never installed with the client files.
dxvk=$client/optional/dxvk/3.1.1
mkdir -p "$dxvk"
{ printf 'MZ'; head -c 126 /dev/zero; printf "dxvk 3.1.1: the demo's stand-in, no Direct3D in it\n"; } > "$dxvk/d3d9.dll"
sha256sum < "$dxvk/d3d9.dll" | cut -d' ' -f1 > "$data/dxvk.sha256"

launcher=$data/content/launcher
cat > "$launcher/news.json" <<'JSON'
{"version":1,"items":[
 {"date":"2026-12-17","kind":"notice","title":"데모 서버 안내","body":"이 서버는 이 PC 안에서만 돌아가는 데모입니다. 받는 파일과 게임도 모두 데모용입니다.","author":"RU:VO"},
 {"date":"2026-12-16","kind":"update","title":"클라이언트 파일 3판","body":"SA-MP 클라이언트 파일과 RU:VO 데이터 파일 세 개가 들어 있습니다."}
]}
JSON
sign "$launcher/news.json"
# The running version: nothing newer is offered.
printf '{"version":"%s","url":"https://127.0.0.1/launcher/ruvo-launcher","signature":""}\n' \
  "$launcher_version" > "$launcher/latest.json"

# -- the world a run starts from --
world=$data/template
gta="$world/drive_c/Games/GTA San Andreas"
mkdir -p "$world/drives" "$gta/data/script" "$gta/models" "$gta/anim" \
  "$world/drive_c/Windows/System32" "$world/drive_c/Users/demo/AppData/Roaming" \
  "$world/drive_c/Users/demo/AppData/Local" "$world/drive_c/Users/demo/Documents" \
  "$world/drive_c/Users/demo/Desktop"
ln -s ../drive_c "$world/drives/c:"
# The stock files at their sizes, sparse: what they hold is not the game's. The launcher's
# check takes the demo's own table (the deployed one with these files' digests), so they
# count as stock, as on a healthy player's PC.
mib=1048576
while IFS=$'\t' read -r path size kind digest category; do
  case $path in '#'*|'') echo "$path" >> "$data/stock_files.tsv"; continue ;; esac
  truncate -s "$size" "$gta/$path"
  if [ "$digest" != - ]; then
    if [ "$kind" = full ]; then
      digest=$(sha256sum < "$gta/$path" | cut -d' ' -f1)
    else
      n=$((size < mib ? size : mib))
      digest=$(head -c "$n" "$gta/$path" | sha256sum | cut -d' ' -f1):$(tail -c "$n" "$gta/$path" | sha256sum | cut -d' ' -f1)
    fi
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$path" "$size" "$kind" "$digest" "$category" >> "$data/stock_files.tsv"
done < "$(dirname "$0")/../deploy/stock_files.tsv"
# gta_sa.exe: what the launcher reads of the 1.0 US executable (its size and the header of a
# 32-bit x86 program without the Large-Address-Aware flag), sparse. This PC cannot run it:
# the run script points its start at the stand-in game.
exe=$gta/gta_sa.exe
{
  printf 'MZ'; head -c $((0x3C - 2)) /dev/zero
  printf '\x80\0\0\0'; head -c $((0x80 - 0x40)) /dev/zero  # e_lfanew: the PE header at 0x80
  printf 'PE\0\0\x4c\x01'; head -c $((0x96 - 0x86)) /dev/zero  # x86
  printf '\x02\x01'                                           # Characteristics: executable, 32-bit
} > "$exe"
truncate -s 14383616 "$exe"
# The DirectX 9 library the main button asks for.
printf 'MZ' > "$world/drive_c/Windows/System32/d3dx9_25.dll"
cat > "$world/registry.json" <<'JSON'
{"format":1,"hives":{
 "HKCU":{"values":[],"keys":[{"name":"Software","values":[],"keys":[
   {"name":"SAMP","values":[
     {"name":"gta_sa_exe","type":"REG_SZ","data":"C:\\Games\\GTA San Andreas\\gta_sa.exe"},
     {"name":"PlayerName","type":"REG_SZ","data":""}],"keys":[]}]}]},
 "HKLM64":{"values":[],"keys":[]},
 "HKLM32":{"values":[],"keys":[]}}}
JSON

echo "$format $launcher_version" > "$data/made"
echo "demo: set-up made in $data"
