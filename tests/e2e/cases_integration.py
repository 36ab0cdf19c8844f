"""The program as the desktop keeps it: a window saved at scale 1 reopened at scale 2 wholly on
screen, "Open at Login" toggled through the accessibility tree (its autostart entry, and that
entry's command starting the program hidden with the figure in the tray), and the menu titles'
mnemonics on the keyboard."""

import configparser
import json
import os
import shutil
import signal
import subprocess

from cases import handed_off, mapped_vantro_windows, quit_normally, rects_after
from cases_window_state import entry, geometry, read_state, write_state
from harness import Failure, holds_for, processes, wait_for
from registry import case, check

NET_WORTH = "$482,310.55"
SCREEN = (2560, 1600)


def frame_rect(d, win):
    """The window manager's frame around the client window: x, y, width, height."""
    d.x._open()
    parent = d.x.parent(win)
    outer = d.x.info(parent) if parent != d.x._root else d.x.info(win)
    return outer["x"], outer["y"], outer["width"], outer["height"]


@case(screen=f"{SCREEN[0]}x{SCREEN[1]}")
def scale_one_state_restored_at_scale_two_on_screen(d, artifacts):
    """880 by 600 at (1601, 920), saved at scale 1 on a 2560 by 1600 screen, reopened with
    GDK_SCALE=2: the minimum of 880 by 600 points makes it 1760 by 1200 pixels of content, and
    the window, frame and menu bar included, is moved to lie wholly on the screen."""
    write_state(d, {"main": entry(880, 600, 1601, 920)})
    d.env["GDK_SCALE"] = "2"
    app = d.launch()
    win = d.main_window(app)
    rects_after(d, 0, "/portfolio")

    def settled():
        first = frame_rect(d, win)
        return first if holds_for(lambda: frame_rect(d, win) == first, 1.0) else None
    x, y, width, height = wait_for("the window to settle", settled, timeout=30)
    client = geometry(d, win)
    print(f"frame {width}x{height} at ({x}, {y}); client {client['width']}x{client['height']}")
    check(client["width"] == 1760 and client["height"] > 1200,
          f"the window is {client['width']}x{client['height']}, not 1760 by 1200 and its menu bar")
    check(x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1],
          f"the frame {width}x{height} at ({x}, {y}) is not wholly on the {SCREEN} screen")
    quit_normally(d, app)
    _, states = read_state(d)
    main = states["main"]
    print("saved:", main)
    check((main["width"], main["height"]) == (1760, 1200), f"the file has {main}")
    check(x <= main["x"] + 1 and (main["x"], main["y"]) != (1601, 920),
          f"the file keeps the place off screen: {main}")


def autostart_file(d):
    return os.path.join(d.env["XDG_CONFIG_HOME"], "autostart", "vantro.desktop")


def read_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser["Desktop Entry"]


def vantro_pids_of_group(d, group):
    """The vantro processes in the process group (a launch through gio's, say)."""
    real = os.path.realpath(d.config["vantro"])
    found = []
    for pid, _, state in processes():
        try:
            if state != "Z" and os.getpgid(pid) == group and \
                    os.path.realpath(f"/proc/{pid}/exe") == real:
                found.append(pid)
        except OSError:
            continue
    return found


def stop_pid(pid):
    os.kill(pid, signal.SIGTERM)
    wait_for(f"vantro {pid} to exit", lambda: not os.path.exists(f"/proc/{pid}") or
             open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z", timeout=15)


@case(accessibility=True)
def open_at_login_through_the_accessibility_tree(d, artifacts):
    """"Open at Login" unchecked at first; checked through the accessibility tree it writes
    $XDG_CONFIG_HOME/autostart/vantro.desktop, enabled, whose Exec starts the program with
    --hidden. Launched by the desktop's own launcher (gio launch), that entry starts the program
    with no window mapped and the page's figure in the tray. A later launch shows the window,
    whose check mark now reads checked; unchecking removes the entry."""
    if not shutil.which("gio"):
        raise Failure("gio is missing (libglib2.0-bin, scripts/install-deps.sh)")
    host = d.start_tray_host()
    app = d.launch()
    d.main_window(app)
    d.wait_document("/portfolio")
    check(d.a11y.menu_item_checked("Open at Login") is False, "Open at Login starts checked")
    d.a11y.choose_menu_item("Open at Login")
    path = autostart_file(d)
    wait_for("the autostart entry", lambda: os.path.isfile(path))
    wait_for("the check mark", lambda: d.a11y.menu_item_checked("Open at Login"))
    got = read_entry(path)
    print("autostart entry:\n" + open(path).read())
    exec_line = got.get("Exec", "")
    check(exec_line == f'"{os.path.realpath(d.config["vantro"])}" --hidden',
          f"Exec is {exec_line!r}")
    check(got.get("X-GNOME-Autostart-enabled") == "true" and got.get("Type") == "Application",
          f"the entry reads {dict(got)}")
    quit_normally(d, app)
    host.stop()

    # As the desktop's session does at login: the entry through GLib's launcher.
    host = d.start_tray_host()
    launcher = d._spawn(["gio", "launch", path], "vantro-login.log")
    check(launcher.wait(30) == 0, f"gio launch failed: {d.output('vantro-login.log')}")
    pids = wait_for("the program started by the entry",
                    lambda: vantro_pids_of_group(d, launcher.pid), timeout=30)
    host.wait_registered(timeout=30)
    wait_for(f"the tray text {NET_WORTH}", lambda: NET_WORTH in host.label_signals()
             if host.items() else False, timeout=60)
    check(d.wait_document("/portfolio"), "the page did not load")
    check(holds_for(lambda: not mapped_vantro_windows(d), 2.0),
          "the hidden start mapped a window")

    second = d.launch(log_name="vantro-2.log")
    handed_off(d, second, "vantro-2.log", timeout=30)
    wait_for("the window to be shown", lambda: mapped_vantro_windows(d), timeout=30)
    check(d.a11y.menu_item_checked("Open at Login") is True,
          "with the entry there, the mark does not read checked")
    d.a11y.choose_menu_item("Open at Login")
    wait_for("the autostart entry to go", lambda: not os.path.exists(path))
    wait_for("the check mark to go", lambda: d.a11y.menu_item_checked("Open at Login") is False)
    check(os.path.isdir(os.path.dirname(path)) and not os.listdir(os.path.dirname(path)),
          f"left in the autostart directory: {os.listdir(os.path.dirname(path))}")
    stop_pid(pids[0])


@case(accessibility=True)
def menu_titles_open_with_alt_and_their_letter(d, artifacts):
    """Alt+V opens the Vantro menu, Alt+I the View menu (V is taken), Alt+G the Go menu; the
    titles' accessible names stay the titles."""
    app = d.launch()
    win = d.main_window(app)
    rects_after(d, 0, "/portfolio")
    titles = [m["name"] for m in menu_bar(d)]
    check(titles == ["Vantro", "Edit", "View", "Go", "Window", "Help"],
          f"the menu bar's accessible names are {titles}")
    for keys, title, items in (
            ("alt+v", "Vantro", ["Check for Updates\u2026", "Settings\u2026", "Open at Login"]),
            ("alt+i", "View", ["Reload", "Toggle Full Screen"]),
            ("alt+g", "Go", ["Back", "Forward", "Portfolio"])):
        d.x.key(win, keys)
        opened = wait_for(f"{keys} to open a menu",
                          lambda: [m for m in menu_bar(d) if m["showing"]], timeout=20, step=0.3)
        print(f"{keys}: {opened}")
        check([m["name"] for m in opened] == [title] and
              all(i in opened[0]["showing"] for i in items), f"{keys} opened {opened}")
        d.x.key(win, "Escape")
        wait_for("the menu to close", lambda: not any(m["showing"] for m in menu_bar(d)),
                 timeout=20, step=0.3)
    # A menu item is still found by its plain label.
    pages = len(d.top_documents())
    d.a11y.choose_menu_item("Alerts")
    d.wait_document("/alerts", after=pages)
    quit_normally(d, app)


MENU_BAR_SCRIPT = """
import json, sys
sys.path.insert(0, sys.argv[1])
import accessibility as a
menus = []
for w in a.windows():
    for n in a.walk(w):
        if n.get_role() != a.Atspi.Role.MENU_BAR:
            continue
        for i in range(n.get_child_count()):
            menu = n.get_child_at_index(i)
            items = [c.get_name() for c in a.walk(menu) if c is not menu and a.showing(c)
                     and c.get_role() in a.MENU_ITEM_ROLES and c.get_name()]
            menus.append({"name": menu.get_name(), "showing": items})
print(json.dumps(menus))
"""


def menu_bar(d):
    """The menu bar's menus through the accessibility tree: [{"name", "showing": the names of
    its items on screen now (none while it is closed)}]."""
    python = shutil.which("python3", path="/usr/bin:/bin")
    out = subprocess.run(d.session_command([python, "-c", MENU_BAR_SCRIPT,
                                            os.path.dirname(os.path.abspath(__file__))]),
                         env=d.env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise Failure(f"reading the menu bar failed: {out.stderr[-1500:]}")
    return json.loads(out.stdout)
