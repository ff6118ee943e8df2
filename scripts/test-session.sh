#!/usr/bin/env bash
# Inside the private D-Bus session of run-tests.sh: unlock a fresh keyring
# (empty password, throw-away home) and run ctest.
set -euo pipefail
build=$1
shift

if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets)"
  eval "$(gnome-keyring-daemon --start --components=secrets)"
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi

ctest --test-dir "$build" --output-on-failure --timeout 300 -j "${CORVEL_TEST_JOBS:-2}" "$@"
