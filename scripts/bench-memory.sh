#!/usr/bin/env bash
# The client's memory on its main screen and its time to the login screen,
# beside a bare Qt Quick Material window with Chinese text (the floor it is
# compared with). Everything runs under Xvfb in a throw-away home against the
# demo provider, signed in as the demo account. Prints figures; never fails
# on them.
# Usage: bench-memory.sh [BUILD_DIR] [RUNS]   (RUNS: starts per figure, default 3)
# CORVEL_BENCH_MAPS=1 also lists each process's biggest mappings on stderr.
set -euo pipefail

build=${1:-build}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
client="$build/bin/corvel-pro"
bare="$build/bin/corvel-bare-window"
panel="$build/tools/demo-panel/corvel-demo-panel"
for binary in "$client" "$bare" "$panel"; do
  if [ ! -x "$binary" ]; then
    echo "bench-memory.sh: $binary is not built; skipped"
    exit 0
  fi
done
for tool in xvfb-run dbus-run-session curl; do
  command -v "$tool" >/dev/null || { echo "bench-memory.sh: $tool is missing; skipped"; exit 0; }
done

scratch=$(mktemp -d /tmp/corvel-bench.XXXXXX)
panel_pid=""
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The demo provider on free ports; its first line names them.
"$panel" > "$scratch/ports" 2>/dev/null &
panel_pid=$!
for _ in $(seq 100); do [ -s "$scratch/ports" ] && break; sleep 0.1; done
port() { python3 -c "import json,sys; d=json.loads(open(sys.argv[1]).readline()); print(eval(sys.argv[2]))" "$scratch/ports" "$1"; }
discovery=$(for i in 0 1 2; do printf 'http://127.0.0.1:%s,' "$(port "d['discovery'][$i]")"; done)
versions=$(for i in 0 1 2; do printf 'http://127.0.0.1:%s,' "$(port "d['version'][$i]")"; done)
export CORVEL_DISCOVERY_HOSTS=${discovery%,} CORVEL_VERSION_HOSTS=${versions%,}
export CORVEL_NETWORK_PROBE_URL="http://127.0.0.1:$(port "d['panel']")/"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
export CORVEL_MIXED_PORT=$(free_port) CORVEL_CONTROLLER_PORT=$(free_port)
token=$(curl -s -X POST -H 'Content-Type: application/json' \
  -d '{"email":"demo@corvel.local","password":"corvel-demo-2026"}' \
  "http://127.0.0.1:$(port "d['inner']")/api/v1/passport/auth/login" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["auth_data"])')

# Runs inside Xvfb and a private D-Bus session with an unlocked keyring, once
# per start, in a fresh home each time. Prints "<kind> <ms> <rss kB> <pss kB>".
cat > "$scratch/measure.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
kind=$1 program=$2 marker=$3 token=$4 home=$5
mkdir -p "$home"/{home,data,config,cache,runtime} && chmod 700 "$home/runtime"
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" GSETTINGS_BACKEND=keyfile
keyrings="$XDG_DATA_HOME/keyrings"
mkdir -p "$keyrings" && chmod 700 "$keyrings"
printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
  > "$keyrings/login.keyring"
echo login > "$keyrings/default"
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
if [ -n "$token" ]; then
  mkdir -p "$XDG_DATA_HOME/Corvel/Corvel Pro"
  printf '{"token": "%s"}\n' "$token" > "$XDG_DATA_HOME/Corvel/Corvel Pro/preferences.json"
fi
start=$(date +%s%N)
"$program" > "$home/log" 2>&1 &
pid=$!
for _ in $(seq 1200); do
  grep -q "$marker" "$home/log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
shown=$(( ($(date +%s%N) - start) / 1000000 ))
# The screen settles (fonts, images, the background refresh), then is measured.
sleep 6
if [ -n "${CORVEL_BENCH_MAPS:-}" ]; then
  awk '/^[0-9a-f]+-/ {name=$6} /^Rss:/ {rss[name]+=$2} END {for (n in rss) if (rss[n] > 1500) printf "%8d kB %s\n", rss[n], n}' \
    "/proc/$pid/smaps" | sort -rn >&2
  grep Threads "/proc/$pid/status" >&2
  awk '/^[0-9a-f]+-/ {name=$6; range=$1} /^Rss:/ {if (name == "" && $2 > 1000) printf "anon %8d kB %s\n", $2, range; if (name ~ /ttc$/) printf "font %8d kB %s\n", $2, name}' "/proc/$pid/smaps" | sort -k2 -rn | head -25 >&2
fi
rss=$(awk '/^Rss:/ {print $2}' "/proc/$pid/smaps_rollup")
pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
echo "$kind $shown $rss $pss"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
EOF
chmod +x "$scratch/measure.sh"

measure() {
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$scratch/measure.sh" "$@"
}

: > "$scratch/results"
for i in $(seq "$runs"); do
  measure bare "$bare" "bare window shown" "" "$scratch/bare$i" >> "$scratch/results"
  measure login "$client" "screen shown: login" "" "$scratch/login$i" >> "$scratch/results"
  measure main "$client" "screen shown: main" "$token" "$scratch/main$i" >> "$scratch/results"
done

python3 - "$scratch/results" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
def median(kind, column):
    values = [int(r[column]) for r in rows if r[0] == kind]
    return statistics.median(values) if values else float("nan")
mb = lambda kb: kb / 1024
print(f"memory and start time, median of {sys.argv[2]} starts each (Xvfb, demo provider)")
for kind, name in (("bare", "bare Qt Quick Material window, Chinese text"),
                   ("main", "client, main screen (signed in)"),
                   ("login", "client, login screen")):
    print(f"  {name:46} RSS {mb(median(kind, 2)):6.1f} MB  PSS {mb(median(kind, 3)):6.1f} MB")
print(f"  client main screen / bare window: RSS {median('main', 2) / median('bare', 2):.2f}x"
      f"  PSS {median('main', 3) / median('bare', 3):.2f}x")
print(f"  start to the login screen: {median('login', 1):.0f} ms;"
      f" to the main screen (signed in): {median('main', 1):.0f} ms")
PY
