#!/usr/bin/env bash
# Runs the whole suite headless in a throw-away home: temporary HOME and XDG
# folders, the offscreen Qt platform, GSettings on its keyfile backend, and a
# private D-Bus session with an unlocked gnome-keyring for credential tests.
# Nothing touches the real user's settings, keyring or desktop.
# Usage: run-tests.sh [BUILD_DIR] [extra ctest arguments, e.g. -R pattern]
set -euo pipefail

build=${1:-build}
shift $(($# > 0 ? 1 : 0))
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac

scratch=$(mktemp -d /tmp/corvel-tests.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,config,data,cache,state,runtime}
chmod 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_STATE_HOME="$scratch/state"
export XDG_RUNTIME_DIR="$scratch/runtime"
export QT_QPA_PLATFORM=offscreen
export GSETTINGS_BACKEND=keyfile
export CORVEL_TEST_SCRATCH="$scratch"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# Not exec: the trap above removes the throw-away home when the run ends.
dbus-run-session -- "$root/scripts/test-session.sh" "$build" "$@"
