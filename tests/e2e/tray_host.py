#!/usr/bin/python3
"""A tray host stand-in: owns org.kde.StatusNotifierWatcher on the session bus it is started
on, keeps the registry of items as a desktop's panel would, and answers the harness's requests
about the registered items over D-Bus only.

It runs with the system's interpreter (it needs python3-gi's GIO) and talks to the harness
through one JSON object per line: requests on stdin, replies on stdout. A reply is
{"ok": true, "value": ...} or {"ok": false, "error": "..."}; the first line it writes is
{"ready": true} once it owns the watcher name, or {"ready": false, "error": "..."}.

With --observe it owns nothing: a real panel's tray host is the watcher, and this program only
reads the items it can find on the bus (names org.kde.StatusNotifierItem-*), as that host does.

Requests ({"op": name, ...}):
  items                       the registered items, each "<bus name><object path>"
  get      item, name         a property of org.kde.StatusNotifierItem, as JSON (byte arrays
                              as base64 text)
  call     item, method, args a method of org.kde.StatusNotifierItem with (i, i) or no args
  signals  item               the item's signals seen so far: [[name, args], ...]
  layout   item               the item's dbusmenu layout, GetLayout(0, -1, [])
  event    item, id, event    a dbusmenu Event(id, event, int32 0, 0)
"""

import base64
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
CALL_TIMEOUT_MS = 10000

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def to_json(value):
    """Unpacked GVariant values as JSON: byte arrays (lists of small ints from "ay") stay
    lists here; the caller of get() turns the pixmaps' bytes into base64."""
    if isinstance(value, tuple):
        return [to_json(v) for v in value]
    if isinstance(value, list):
        return [to_json(v) for v in value]
    if isinstance(value, dict):
        return {k: to_json(v) for k, v in value.items()}
    if isinstance(value, GLib.Variant):
        return to_json(value.unpack())
    return value


def pixmaps_to_json(pixmaps):
    return [[w, h, base64.b64encode(bytes(data)).decode()] for w, h, data in pixmaps]


def layout_to_json(node):
    item_id, props, children = node
    out = {"id": item_id}
    for k, v in props.items():
        if k == "icon-data":
            out[k] = base64.b64encode(bytes(v)).decode()
        else:
            out[k] = to_json(v)
    out["children"] = [layout_to_json(c.unpack() if isinstance(c, GLib.Variant) else c)
                       for c in children]
    return out


class Watcher:
    def __init__(self, bus, observe=False):
        self.bus = bus
        self.observe = observe
        self.items = []  # "<bus name><path>", in registration order
        self.watches = {}  # bus name -> name-watch id
        self.signals = {}  # item -> [[name, args], ...]
        self.subscriptions = {}
        if not observe:
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            bus.register_object(WATCHER_PATH, info, self.on_call, self.on_get, None)

    # ---- the watcher's own interface

    def on_call(self, bus, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # A bus name, or an object path on the caller's own connection.
            if service.startswith("/"):
                name, obj = sender, service
            else:
                name, obj = service, "/StatusNotifierItem"
            self.add_item(name, obj)
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get(self, bus, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def add_item(self, name, obj):
        key = name + obj
        if key in self.items:
            return
        self.items.append(key)
        self.signals.setdefault(key, [])
        self.subscriptions[key] = self.bus.signal_subscribe(
            name, ITEM_IFACE, None, obj, None, Gio.DBusSignalFlags.NONE,
            lambda _b, _s, _p, _i, signal, params, k=key:
                self.signals[k].append([signal, to_json(params.unpack())]), )
        if name not in self.watches:
            self.watches[name] = Gio.bus_watch_name_on_connection(
                self.bus, name, Gio.BusNameWatcherFlags.NONE, None, self.on_vanished)
        self.emit("StatusNotifierItemRegistered", key)

    def find_items(self):
        """Observing: the items on the bus, found by their names' prefix."""
        (names,) = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "ListNames", None,
                                      GLib.VariantType.new("(as)"), Gio.DBusCallFlags.NONE,
                                      CALL_TIMEOUT_MS, None).unpack()
        for name in sorted(n for n in names if n.startswith("org.kde.StatusNotifierItem-")):
            self.add_item(name, "/StatusNotifierItem")

    def on_vanished(self, bus, name):
        for key in [k for k in self.items if k.startswith(name + "/")]:
            self.items.remove(key)
            self.bus.signal_unsubscribe(self.subscriptions.pop(key))
            self.emit("StatusNotifierItemUnregistered", key)
        watch = self.watches.pop(name, None)
        if watch is not None:
            Gio.bus_unwatch_name(watch)

    def emit(self, signal, key):
        if self.observe:
            return
        self.bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal, GLib.Variant("(s)", (key,)))

    # ---- requests of the harness

    @staticmethod
    def split(item):
        at = item.index("/")
        return item[:at], item[at:]

    def call(self, item, iface, method, params, reply_type):
        name, obj = self.split(item)
        result = self.bus.call_sync(name, obj, iface, method, params, reply_type,
                                    Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        return result.unpack() if result is not None else None

    def request(self, req):
        op = req["op"]
        if op == "items":
            if self.observe:
                self.find_items()
            return list(self.items)
        if op == "signals":
            return self.signals.get(req["item"], [])
        item = req["item"]
        if op == "get":
            (value,) = self.call(item, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (ITEM_IFACE, req["name"])),
                                 GLib.VariantType.new("(v)"))
            if req["name"] in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
                return pixmaps_to_json(value)
            if req["name"] == "ToolTip":
                icon, pixmaps, title, text = value
                return [icon, pixmaps_to_json(pixmaps), title, text]
            return to_json(value)
        if op == "call":
            args = req.get("args")
            params = GLib.Variant("(ii)", tuple(args)) if args is not None else None
            self.call(item, ITEM_IFACE, req["method"], params, None)
            return None
        if op == "layout":
            menu = self.get_menu_path(item)
            revision, layout = self.call(
                item.split("/")[0] + menu, MENU_IFACE, "GetLayout",
                GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType.new("(u(ia{sv}av))"))
            return layout_to_json(layout)
        if op == "event":
            menu = self.get_menu_path(item)
            target = item.split("/")[0] + menu
            self.call(target, MENU_IFACE, "Event",
                      GLib.Variant("(isvu)", (req["id"], req["event"], GLib.Variant("i", 0), 0)),
                      None)
            return None
        raise ValueError(f"unknown request {op}")

    def get_menu_path(self, item):
        (path,) = self.call(item, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", (ITEM_IFACE, "Menu")), GLib.VariantType.new("(v)"))
        return path


def write(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    observe = "--observe" in sys.argv[1:]
    watcher = Watcher(bus, observe)

    def acquired(_bus, _name):
        write({"ready": True})

    def lost(_bus, _name):
        write({"ready": False, "error": f"could not own {WATCHER_NAME}"})
        loop.quit()

    if observe:
        write({"ready": True})
    else:
        Gio.bus_own_name_on_connection(bus, WATCHER_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                       acquired, lost)

    pending = bytearray()

    def on_stdin(channel, condition):
        chunk = os.read(sys.stdin.fileno(), 65536) if condition & GLib.IOCondition.IN else b""
        if not chunk:
            loop.quit()
            return False
        pending.extend(chunk)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            try:
                write({"ok": True, "value": watcher.request(json.loads(line))})
            except Exception as e:  # every failure is the harness's to judge
                write({"ok": False, "error": f"{type(e).__name__}: {e}"})
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                      GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR, on_stdin)
    loop.run()


if __name__ == "__main__":
    main()
