#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-19 libclang-rt-19-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  libicu-dev libbrotli-dev brotli nlohmann-json3-dev libsodium-dev libarchive-dev
  libcurl4-openssl-dev libssl-dev libasio-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  # the web engine's process sandbox, which it runs by path
  bubblewrap xdg-dbus-proxy
  # demo service and release side
  libcpp-httplib-dev openssl minisign libarchive-tools tar gzip curl binutils
  # end-to-end harness
  xvfb xauth dbus dbus-x11 xdotool x11-utils x11-xserver-utils imagemagick pkexec nodejs util-linux python3
  # each end-to-end case in namespaces of its own: unshare, mount and the loopback brought up
  mount iproute2
  openbox
  # the Wayland session of the end-to-end cases: headless sway, its IPC client, screenshots
  sway grim
  # the GNOME Shell session of the end-to-end cases (headless, on Wayland), and the plain GTK
  # window and launcher its cases run through PyGObject
  gnome-shell gir1.2-gtk-3.0
  # the tray host stand-in (GIO through PyGObject, run with the system interpreter)
  python3-gi gir1.2-glib-2.0
  # real tray hosts: XFCE's panel (Status Tray plugin), its Indicator plugin with the Ayatana
  # application service, and the settings daemon the panel reads its configuration from
  xfce4-panel xfce4-indicator-plugin ayatana-indicator-application xfconf
  # networks in the end-to-end cases: a real HTTP proxy, the firewall that refuses direct ways
  tinyproxy nftables
  # an XSETTINGS manager, through which the cases switch the theme at run time, and the
  # Adwaita-dark theme they switch to
  xsettingsd gnome-themes-extra
  # the start-up benchmark's other program: Chromium's app window, the demo CA in its NSS database
  chromium libnss3-tools
  # a loaded machine for the end-to-end suite (scripts/stress-e2e.sh)
  stress-ng
  # the desktop package, its checks and the scheme handler's registration
  desktop-file-utils lintian libglib2.0-bin
  # the AppStream metadata's check (appstreamcli)
  appstream
  # dialogs read and answered through the accessibility tree
  at-spi2-core libatk-adaptor gir1.2-atspi-2.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
