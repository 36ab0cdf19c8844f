#!/usr/bin/python3
"""The test's view of a GNOME Shell session, over its session bus only (the system's python3 and
GIO). It owns org.freedesktop.impl.portal.desktop.gnome, the name of the desktop's own portal
back end, because the shell answers org.gnome.Shell.Introspect and org.gnome.Shell.Screenshot
only to that name's owner; keys go through a session of org.gnome.Mutter.RemoteDesktop, as a
remote-desktop client's do.

It reads one JSON request per line on stdin and writes one JSON reply per line on stdout:
{"ok": true, "value": ...} or {"ok": false, "error": "..."}. The first line it writes is
{"ready": true} once it owns the name (or {"ready": false, "error": ...}).

  {"op": "windows"}              {id: {"title", "has-focus", "width", "height", ...}, ...}
  {"op": "overview", "active": false}   shows or leaves the overview
  {"op": "keys", "chords": ["a", "alt+F4"]}  each chord's keys pressed in order, then released
                                             in reverse (names as in KEYSYMS, or one character)
  {"op": "screenshot_window", "path": P}  the focused window, with its frame, to the PNG file P
"""

import json
import sys
import time

import gi

from gi.repository import Gio, GLib  # noqa: E402

PORTAL_NAME = "org.freedesktop.impl.portal.desktop.gnome"
SHELL = ("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell")
INTROSPECT = ("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
              "org.gnome.Shell.Introspect")
SCREENSHOT = ("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
              "org.gnome.Shell.Screenshot")
REMOTE_DESKTOP = ("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                  "org.gnome.Mutter.RemoteDesktop")
SESSION_INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session"
KEYSYMS = {"Return": 0xff0d, "Escape": 0xff1b, "space": 0x20, "Tab": 0xff09, "F4": 0xffc1,
           "Alt_L": 0xffe9, "Control_L": 0xffe3, "Shift_L": 0xffe1,
           "alt": 0xffe9, "ctrl": 0xffe3, "shift": 0xffe1}


class Host:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.remote = None

    def call(self, target, method, args=None, timeout=30000):
        name, path, interface = target
        return self.bus.call_sync(name, path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, timeout, None).unpack()

    def own_name(self):
        # DBUS_NAME_FLAG_DO_NOT_QUEUE: owning it is the point; 1 is "primary owner".
        (reply,) = self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", GLib.Variant("(su)", (PORTAL_NAME, 4)), None,
            Gio.DBusCallFlags.NONE, 30000, None).unpack()
        if reply != 1:
            raise RuntimeError(f"{PORTAL_NAME} is owned by another client ({reply})")

    def windows(self):
        (found,) = self.call(INTROSPECT, "GetWindows")
        return {str(k): v for k, v in found.items()}

    def overview(self, active):
        self.bus.call_sync(SHELL[0], SHELL[1], "org.freedesktop.DBus.Properties", "Set",
                           GLib.Variant("(ssv)", (SHELL[2], "OverviewActive",
                                                  GLib.Variant("b", active))),
                           None, Gio.DBusCallFlags.NONE, 30000, None)
        return True

    def keys(self, chords):
        if not self.remote:
            (path,) = self.call(REMOTE_DESKTOP, "CreateSession")
            self.remote = (REMOTE_DESKTOP[0], path, SESSION_INTERFACE)
            self.call(self.remote, "Start")
        for chord in chords:
            keysyms = []
            for name in chord.split("+") if chord != "+" else [chord]:
                keysym = KEYSYMS.get(name) or (ord(name) if len(name) == 1 else None)
                if keysym is None:
                    raise ValueError(f"no keysym for {name!r}")
                keysyms.append(keysym)
            for keysym, pressed in [(k, True) for k in keysyms] + \
                    [(k, False) for k in reversed(keysyms)]:
                self.call(self.remote, "NotifyKeyboardKeysym",
                          GLib.Variant("(ub)", (keysym, pressed)))
                time.sleep(0.03)
        return True

    def screenshot_window(self, path):
        success, written = self.call(
            SCREENSHOT, "ScreenshotWindow",
            GLib.Variant("(bbbs)", (True, False, False, path)))
        if not success:
            raise RuntimeError("the shell took no screenshot")
        return written


def main():
    host = Host()
    try:
        host.own_name()
    except Exception as error:  # noqa: BLE001
        print(json.dumps({"ready": False, "error": str(error)}), flush=True)
        return 1
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            request = json.loads(line)
            op = request.pop("op")
            if op == "windows":
                value = host.windows()
            elif op == "overview":
                value = host.overview(request["active"])
            elif op == "keys":
                value = host.keys(request["chords"])
            elif op == "screenshot_window":
                value = host.screenshot_window(request["path"])
            else:
                raise ValueError(f"unknown op {op!r}")
            reply = {"ok": True, "value": value}
        except Exception as error:  # noqa: BLE001
            reply = {"ok": False, "error": f"{type(error).__name__}: {error}"}
        print(json.dumps(reply), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
