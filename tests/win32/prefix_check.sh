#!/usr/bin/env bash
# Checks the wine prefix the Windows tests run in: the build folder's own (or the one
# RUVO_WINEPREFIX names), with the profile's folders real folders inside it, so a test that
# writes into the player's Documents or Desktop never reaches the user's home or another tree.
#   prefix_check.sh <wine-run> <build folder> <a Windows program that answers "env NAME">
set -euo pipefail
run=$1 build=$2 child=$3
fail() { echo "prefix_check: $*" >&2; exit 1; }

prefix=$("$run" "$child" env WINEPREFIX | tr -d '\r')
want=${RUVO_WINEPREFIX:-$build/wine}
[ "$prefix" = "$want" ] || fail "the tests run in the prefix $prefix, not $want"

profile=$("$run" "$child" env USERPROFILE | tr -d '\r')
case $profile in
  [Cc]:\\*) ;;
  *) fail "the profile folder $profile is not on drive C:" ;;
esac
rest=${profile:3}
unix=$prefix/drive_c/${rest//\\//}
[ -d "$unix" ] || fail "no profile folder at $unix"
for name in Desktop Documents Downloads Music Pictures Videos; do
  [ ! -L "$unix/$name" ] || fail "$name is a link to $(readlink "$unix/$name"), not a folder of the prefix"
  [ -d "$unix/$name" ] || fail "$name is missing in $unix"
done
echo "prefix_check: $prefix, profile $unix with real folders"
