#!/usr/bin/env bash
# The package as a user meets it, on a disposable machine (CI runs this as
# root after `make test`): build the .deb, check it with lintian, install it
# with dpkg, run the installed program (--version, --help, a bad option, then
# headless against the demo provider until the login screen is up), purge it,
# and check that nothing of it is left under /usr.
# Usage: package-test.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

step() { printf '== %s (%ss)\n' "$*" "$SECONDS"; }
fail() { echo "package-test: $*" >&2; exit 1; }

scratch=$(mktemp -d /tmp/corvel-package.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# dpkg takes a lock that another installer may hold for a while.
dpkg_locked() {
  local try
  for try in $(seq 1 120); do
    if $sudo "$@" 2>"$scratch/dpkg.err"; then return 0; fi
    grep -qi 'lock' "$scratch/dpkg.err" || { cat "$scratch/dpkg.err" >&2; return 1; }
    sleep 5
  done
  cat "$scratch/dpkg.err" >&2
  return 1
}

step "build the package"
make -C "$root" package BUILD_DIR="$build" >"$scratch/make.log" 2>&1 ||
  { tail -n 40 "$scratch/make.log" >&2; fail "make package failed"; }
deb=$(ls -t "$build"/package/corvel-pro_*.deb | head -n 1)
version=$(dpkg-deb -f "$deb" Version)
echo "$deb"
dpkg-deb -f "$deb" Depends Recommends

step "lintian"
lintian --fail-on error --display-level ">=warning" "$deb" | tee "$scratch/lintian.txt" ||
  fail "lintian reports errors"
echo "lintian: $(grep -c '^E:' "$scratch/lintian.txt" || true) errors," \
  "$(grep -c '^W:' "$scratch/lintian.txt" || true) warnings"

step "install"
if dpkg-query -W -f='${Status}' corvel-pro 2>/dev/null | grep -q installed; then
  dpkg_locked dpkg --purge corvel-pro >/dev/null # left over from an interrupted run
fi
find /usr -xdev | sort >"$scratch/usr-before"
dpkg_locked dpkg -i "$deb"
dpkg -L corvel-pro >"$scratch/package-files"

step "the installed program"
# Without a display, the toolkit's platform or a library path of a build.
bare=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH)
out=$("${bare[@]}" /usr/bin/corvel-pro --version)
[ "$(head -n 1 <<<"$out")" = "Corvel Pro $version" ] || fail "--version printed: $out"
echo "$out"
"${bare[@]}" /usr/bin/corvel-pro --help | grep -q '^Usage: corvel-pro ' || fail "--help"
status=0
"${bare[@]}" /usr/bin/corvel-pro --no-such-option 2>"$scratch/bad-option.err" || status=$?
[ "$status" -eq 2 ] && grep -q "no-such-option" "$scratch/bad-option.err" ||
  fail "an unknown option gave status $status: $(cat "$scratch/bad-option.err")"
# The core library is found through the program's run path.
readelf -d /usr/bin/corvel-pro | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib/.*corvel-pro' ||
  fail "corvel-pro has no run path to its private library folder"
ls /usr/lib/*/corvel-pro/libclash.so >/dev/null || fail "libclash.so is not installed"
for f in /usr/share/corvel-pro/config.yaml /usr/share/corvel-pro/Country.mmdb \
  /usr/share/applications/com.brevant.corvelpro.desktop \
  /usr/share/metainfo/com.brevant.corvelpro.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/com.brevant.corvelpro.svg \
  /usr/share/icons/hicolor/48x48/apps/com.brevant.corvelpro.png; do
  [ -s "$f" ] || fail "$f is missing"
done
desktop-file-validate /usr/share/applications/com.brevant.corvelpro.desktop

step "start headless against the demo provider"
mkdir -p "$scratch"/{home,runtime}
chmod 700 "$scratch/runtime"
"$build/tools/demo-panel/corvel-demo-panel" >"$scratch/panel.out" 2>"$scratch/panel.err" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$scratch/panel.out" ] && break; sleep 0.1; done
ports=$(head -n 1 "$scratch/panel.out")
port_list() { sed -n "s/.*\"$1\":\[\([0-9,]*\)\].*/\1/p" <<<"$ports"; }
hosts() { tr ',' '\n' <<<"$(port_list "$1")" | sed 's|^|http://127.0.0.1:|' | paste -sd,; }
panel_port=$(sed -n 's/.*"panel":\([0-9]*\).*/\1/p' <<<"$ports")
[ -n "$panel_port" ] || fail "the demo provider did not start: $(cat "$scratch/panel.err")"

HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen \
  GSETTINGS_BACKEND=keyfile \
  CORVEL_DISCOVERY_HOSTS="$(hosts discovery)" CORVEL_VERSION_HOSTS="$(hosts version)" \
  CORVEL_NETWORK_PROBE_URL="http://127.0.0.1:$panel_port/" \
  env -u DISPLAY -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH -u DBUS_SESSION_BUS_ADDRESS \
  -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
  dbus-run-session -- sh -c 'echo $$ >"$1"; exec /usr/bin/corvel-pro' sh "$scratch/client.pid" \
  >"$scratch/client.log" 2>&1 &
session=$!
pids+=("$session")
for _ in $(seq 1 100); do [ -s "$scratch/client.pid" ] && break; sleep 0.1; done
client=$(cat "$scratch/client.pid")
pids+=("$client")
# The login screen logs the program's version once the provider's version
# hosts answered it.
up=""
for _ in $(seq 1 240); do
  if grep -q "version: $version" "$scratch/client.log"; then up=1; break; fi
  kill -0 "$client" 2>/dev/null || break
  sleep 0.5
done
[ -n "$up" ] || { tail -n 40 "$scratch/client.log" >&2; fail "the login screen did not come up"; }
echo "the login screen is up"
kill -TERM "$client" 2>/dev/null || true
wait "$session" 2>/dev/null || true

step "purge"
dpkg_locked dpkg --purge corvel-pro
find /usr -xdev | sort >"$scratch/usr-after"
left=$(comm -13 "$scratch/usr-before" "$scratch/usr-after")
while IFS= read -r path; do
  [ -z "$path" ] || [ ! -e "$path" ] || grep -qxF "$path" "$scratch/usr-before" ||
    left+=$'\n'"$path"
done <"$scratch/package-files"
# Paths another package holds were added by another installer meanwhile.
left=$(sed '/^$/d' <<<"$left" | sort -u | while IFS= read -r path; do
  dpkg-query -S "$path" >/dev/null 2>&1 || echo "$path"
done)
[ -z "$left" ] || fail "left under /usr after the purge:"$'\n'"$left"

step "done"
