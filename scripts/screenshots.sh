#!/usr/bin/env bash
# Saves pictures of every screen, light and dark, for a person to look at:
# the client is driven against the demo provider under Xvfb (a throw-away
# home, as for the tests). Nothing here is committed.
# Usage: screenshots.sh [BUILD_DIR] [OUTPUT_DIR]   (default: build, BUILD_DIR/screenshots)
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=${2:-$build/screenshots}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

cmake --build "$build" --target screenshot_tour clash corvel-demo-panel -j2
tour=$(find "$build/app/tests/login" -maxdepth 1 -name screenshot_tour -type f | head -n1)
[ -x "$tour" ] || { echo "screenshots.sh: screenshot_tour was not built" >&2; exit 1; }

scratch=$(mktemp -d /tmp/corvel-shots.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,runtime} "$out"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" GSETTINGS_BACKEND=keyfile
export QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS

# The core library is found next to the build's other outputs.
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Inside a private D-Bus session: an unlocked keyring for the sign-in token.
session='
  keyrings="$HOME/.local/share/keyrings"
  if command -v gnome-keyring-daemon >/dev/null; then
    mkdir -p "$keyrings" && chmod 700 "$keyrings"
    printf "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n" \
      > "$keyrings/login.keyring"
    echo login > "$keyrings/default"
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  fi
  exec "$0" "$1"'
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c "$session" "$tour" "$out"
echo "screenshots in $out"
