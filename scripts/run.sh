#!/usr/bin/env bash
# Starts the demo provider (and the local proxy its demo nodes use), then the
# client configured to discover it. Everything stops when the client exits.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
port_base=${CORVEL_DEMO_PORT_BASE:-18080}

panel="$build/tools/demo-panel/corvel-demo-panel"
demo_pid=""
cleanup() { [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -x "$panel" ]; then
  "$root/tools/demo-panel/run-demo.sh" "$panel" "$port_base" >/dev/null &
  demo_pid=$!
  # The client discovers the demo provider instead of the packaged hosts.
  export CORVEL_DISCOVERY_HOSTS="http://127.0.0.1:$((port_base + 3)),http://127.0.0.1:$((port_base + 4)),http://127.0.0.1:$((port_base + 5))"
  export CORVEL_VERSION_HOSTS="http://127.0.0.1:$((port_base + 6)),http://127.0.0.1:$((port_base + 7)),http://127.0.0.1:$((port_base + 8))"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; starting the client under Xvfb" >&2
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/corvel-pro"
else
  "$build/bin/corvel-pro"
fi
