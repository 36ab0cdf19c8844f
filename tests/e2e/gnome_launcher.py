#!/usr/bin/python3
"""A plain GTK window titled "Launcher" that, on each key press it receives, launches the desktop
file given on its command line through GLib (g_app_info_launch) with GDK's launch context, as a
desktop's launcher does: the context asks the compositor for an activation token tied to that
key press and hands it to the launched program. It prints "shown" once mapped and "launched"
after each launch, one line each.

  gnome_launcher.py DESKTOP_FILE
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402


def main(argv):
    info = Gio.DesktopAppInfo.new_from_filename(argv[1])
    if info is None:
        print(f"error: {argv[1]} is not a desktop file", flush=True)
        return 1
    window = Gtk.Window(title="Launcher")
    window.set_default_size(900, 700)
    window.connect("destroy", Gtk.main_quit)

    def on_key(widget, event):
        context = Gdk.Display.get_default().get_app_launch_context()
        context.set_timestamp(event.time)
        info.launch([], context)
        print("launched", flush=True)
        return True
    window.connect("key-press-event", on_key)
    window.connect("map-event", lambda *_: print("shown", flush=True))
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
