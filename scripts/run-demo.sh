#!/usr/bin/env bash
# The demo in one command: installs what is missing, builds the demo configuration, starts the
# demo service on https://localhost:8443 and opens Vantro on it.
#
# On a desktop the program stays open until you quit it. Without a display (no DISPLAY), it runs
# on a private Xvfb display, waits for the portfolio page, writes a screenshot of the window to
# build/demo/screenshot.png (the path is printed), quits the program normally and exits 0.
# VANTRO_BUILD_DIR builds elsewhere; VANTRO_SKIP_BUILD=1 reuses a finished build as it is.
# VANTRO_PROGRAM runs another vantro (an installed application directory's, as
# tools/demo-journey/demo-journey makes one) instead of the build's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
# VANTRO_BUILD_DIR puts the demo build elsewhere (the preset's own directory is build/demo).
build="${VANTRO_BUILD_DIR:-$root/build/demo}"
[[ -n "${VANTRO_SKIP_BUILD:-}" ]] || cmake --preset demo -B "$build"
[[ -n "${VANTRO_SKIP_BUILD:-}" ]] || cmake --build "$build"

program="${VANTRO_PROGRAM:-$build/bin/vantro}"
certs="$build/demo-certs"
service_log="$build/demo-service.log"
screenshot="$build/screenshot.png"
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/vantro-demo.XXXXXX")
pids=()

cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run_dir"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

: > "$service_log"
# Releases made with tools/release/make-release --out "$build/downloads" are served as the feed.
mkdir -p "$build/downloads"
"$build/bin/vantro-demo-service" --port 8443 --cert "$certs/server.pem" --key "$certs/server.key" \
  --log "$service_log" --root "$build/downloads" > "$run_dir/service.out" 2>&1 &
pids+=($!)
if ! wait_until 10 grep -q listening "$run_dir/service.out"; then
  echo "the demo service did not start:" >&2
  cat "$run_dir/service.out" >&2
  exit 1
fi
echo "demo service: https://localhost:8443 (request log: $service_log)"

if [[ -n "${DISPLAY:-}" ]]; then
  status=0
  "$program" || status=$?
  exit "$status"
fi

# No display: a private one, with a window manager and a session bus, as on a desktop.
mkfifo "$run_dir/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$run_dir/display" > "$run_dir/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 display_number < "$run_dir/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"
if command -v openbox > /dev/null; then
  openbox --sm-disable > "$run_dir/openbox.log" 2>&1 &
  pids+=($!)
fi
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run_dir/bus"
dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" > "$run_dir/dbus.log" 2>&1 &
pids+=($!)
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
# A panel's tray host on the private bus (the test suite's stand-in), so the menu-bar item has
# somewhere to register and its text can be read back.
mkfifo "$run_dir/tray.in"
/usr/bin/python3 "$root/tests/e2e/tray_host.py" < "$run_dir/tray.in" > "$run_dir/tray.out" \
  2> "$run_dir/tray.log" &
pids+=($!)
exec 4> "$run_dir/tray.in"  # the stand-in runs while its input is open
wait_until 10 grep -q '"ready": true' "$run_dir/tray.out" || echo "no tray host; the menu-bar text is not read back" >&2

# The text beside the menu-bar item's icon, read over D-Bus as a panel reads it.
tray_text() {
  local items item
  items=$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
    2> /dev/null) || return 1
  item=$(sed -n "s/^[^']*'\([^']*\)'.*/\1/p" <<< "$items")
  [[ -n "$item" ]] || return 1
  gdbus call --session --dest "${item%%/*}" --object-path "/${item#*/}" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem XAyatanaLabel 2> /dev/null |
    sed -n "s/^(<'\(.*\)'>,)$/\1/p"
}

"$program" > "$run_dir/vantro.log" 2>&1 &
vantro_pid=$!
if ! wait_until 30 grep -q '^GET /portfolio [0-9]* dest=document' "$service_log"; then
  echo "the window did not load the portfolio page:" >&2
  cat "$run_dir/vantro.log" >&2
  kill "$vantro_pid" 2>/dev/null || true
  exit 1
fi

window_id() { xdotool search --onlyvisible --pid "$vantro_pid" --name '^Vantro$' 2> /dev/null | head -n1; }
drawn() {
  local id
  id=$(window_id) || return 1
  [[ -n "$id" ]] || return 1
  import -window "$id" "$screenshot" 2> /dev/null || return 1
  # A web view that has not painted yet is a single colour; the menu bar above it is not counted.
  (($(convert "$screenshot" -crop +0+40 +repage -format %k info:) > 64))
}
if ! wait_until 30 drawn; then
  echo "the window was not drawn" >&2
  kill "$vantro_pid" 2>/dev/null || true
  exit 1
fi
echo "screenshot: $screenshot"
# The portfolio page puts its net worth there through the page bridge.
text_set() { [[ -n "$(tray_text)" ]]; }
if wait_until 20 text_set; then
  echo "menu-bar text set by the page: $(tray_text)"
else
  echo "the menu-bar text was not set (no tray item registered?)" >&2
fi

# A normal quit, as at logout.
kill -TERM "$vantro_pid"
status=0
wait "$vantro_pid" || status=$?
if ((status != 0)); then
  echo "vantro exited with status $status" >&2
  cat "$run_dir/vantro.log" >&2
  exit "$status"
fi
echo "vantro exited normally"
