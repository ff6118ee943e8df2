#!/usr/bin/env bash
# Inside the private D-Bus session of run-tests.sh: start gnome-keyring on a
# fresh, unencrypted "login" keyring in the throw-away home (no password
# prompt can appear headless) and run ctest.
set -euo pipefail
build=$1
shift

if command -v gnome-keyring-daemon >/dev/null; then
  keyrings="${XDG_DATA_HOME:-$HOME/.local/share}/keyrings"
  mkdir -p "$keyrings" && chmod 700 "$keyrings"
  printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    > "$keyrings/login.keyring"
  echo login > "$keyrings/default"
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
fi

ctest --test-dir "$build" --output-on-failure --timeout 300 -j "${CORVEL_TEST_JOBS:-2}" "$@"
