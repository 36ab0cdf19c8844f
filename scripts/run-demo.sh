#!/usr/bin/env bash
# The demo in one command: installs what is missing, builds the demo configuration, starts the
# demo service on https://localhost:8443 and opens Vantro on it.
#
# On a desktop the program stays open until you quit it. Without a display (no DISPLAY), it runs
# on a private Xvfb display with a real panel across the top (XFCE's, whose tray host shows the
# item's text beside its icon), waits for the portfolio page and its net worth in the panel,
# writes a screenshot of that desktop, panel and window, to build/demo/screenshot.png (the path
# is printed; only the window when the panel is missing), quits the program normally and exits 0.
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
# A real panel across the top, whose tray host shows the item's text beside its icon: XFCE's
# panel with its Indicator plugin and the Ayatana application service, configured in the run's
# own directory. Without those packages, the test suite's tray-host stand-in takes the item.
xfconfd=/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd
ayatana=/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service
panel=false
if command -v xfce4-panel > /dev/null && [[ -x $xfconfd && -x $ayatana ]]; then
  panel_config="$run_dir/panel-config"
  mkdir -p "$panel_config/xfce4/xfconf/xfce-perchannel-xml"
  /usr/bin/python3 "$root/tests/e2e/panels.py" channel indicator light \
    > "$panel_config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
  XDG_CONFIG_HOME="$panel_config" "$xfconfd" > "$run_dir/xfconfd.log" 2>&1 &
  pids+=($!)
  "$ayatana" > "$run_dir/ayatana.log" 2>&1 &
  pids+=($!)
  XDG_CONFIG_HOME="$panel_config" xfce4-panel --disable-wm-check > "$run_dir/panel.log" 2>&1 &
  pids+=($!)
  panel_id() { xdotool search --onlyvisible --class xfce4-panel 2> /dev/null | head -n1; }
  panel_up() { [[ -n "$(panel_id)" ]]; }
  if wait_until 30 panel_up; then
    panel=true
  else
    echo "the panel did not start (see $run_dir/panel.log); the screenshot shows only the window" >&2
  fi
else
  mkfifo "$run_dir/tray.in"
  /usr/bin/python3 "$root/tests/e2e/tray_host.py" < "$run_dir/tray.in" > "$run_dir/tray.out" \
    2> "$run_dir/tray.log" &
  pids+=($!)
  exec 4> "$run_dir/tray.in"  # the stand-in runs while its input is open
  wait_until 10 grep -q '"ready": true' "$run_dir/tray.out" || echo "no tray host; the menu-bar text is not read back" >&2
fi

# The text beside the menu-bar item's icon, read over D-Bus as a panel reads it: the item is the
# bus name org.kde.StatusNotifierItem-<pid>-<n>.
tray_text() {
  local item
  item=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2> /dev/null |
    grep -o "org\.kde\.StatusNotifierItem-$vantro_pid-[0-9]*" | head -n1) || return 1
  [[ -n "$item" ]] || return 1
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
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
# The portfolio page puts its net worth there through the page bridge.
text_set() { [[ -n "$(tray_text)" ]]; }
if wait_until 20 text_set; then
  echo "menu-bar text set by the page: $(tray_text)"
else
  echo "the menu-bar text was not set (no tray item registered?)" >&2
fi
if $panel; then
  # The desktop as a user sees it: the panel with the icon and the figure, and the window.
  eval "$(xdotool getwindowgeometry --shell "$(panel_id)")"
  if ! /usr/bin/python3 "$root/tests/e2e/panels.py" wait-text "$X" "$Y" "$WIDTH" "$HEIGHT" \
      "$run_dir/panel.png"; then
    echo "the panel shows no text beside the icon" >&2
  fi
  eval "$(xdotool getwindowgeometry --shell "$(window_id)")"
  # From the screen's top-left corner to the window's far corner, frame included.
  import -window root -crop "$((X + WIDTH + 4))x$((Y + HEIGHT + 4))+0+0" +repage "$screenshot"
fi
echo "screenshot: $screenshot"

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
