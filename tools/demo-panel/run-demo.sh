#!/usr/bin/env bash
# Starts the demo provider together with the local SOCKS5 server its demo
# nodes lead to, prints the panel's port line, and stops both on exit.
# Usage: run-demo.sh PANEL_BINARY [PORT_BASE] [extra corvel-demo-panel flags...]
# PORT_BASE (default 18080): panel, +1 API, +2 internal API, +3..+5
# discovery, +6..+8 version, +9 microsocks.
set -euo pipefail

binary=${1:?usage: run-demo.sh PANEL_BINARY [PORT_BASE] [flags...]}
base=${2:-18080}
shift $(($# >= 2 ? 2 : 1))
socks_port=$((base + 9))

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if command -v microsocks >/dev/null; then
  microsocks -i 127.0.0.1 -p "$socks_port" >/dev/null 2>&1 &
  pids+=($!)
else
  echo "run-demo.sh: microsocks not found; the demo nodes will not carry traffic" >&2
fi

"$binary" --port-base "$base" --socks-port "$socks_port" "$@" &
pids+=($!)
wait "${pids[-1]}"
