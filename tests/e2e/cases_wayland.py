"""The core journey in a Wayland session (wayland.py: headless sway as an unprivileged user):
the window and its page drawn, the menu bar, a shortcut, close hides, a second launch brings the
window back with the focus, the tray text, the window-state file's round trip and an alert.
Wayland gives clients no global position, so the file keeps the position an X11 session wrote."""

import os

from cases_window_state import entry, read_state, write_state
from harness import Failure, holds_for, wait_for
from registry import case, check

NET_WORTH = "$482,310.55"
FEED = "/downloads/linux/latest.json"


def quit_normally(d, proc):
    code = d.stop(proc)
    check(code == 0, f"vantro exited with {code} after SIGTERM, not 0: {d.output()}")


def page_report(d, after, page):
    """The page's report of its element rectangles (with "vh", its innerHeight) of the next load
    of page after the first after reports."""
    return wait_for(f"the report of {page}", lambda: next(
        (r for r in d.reports()[after:] if r.get("kind") == "rects" and r.get("page") == page),
        None), timeout=30)


def size_of(node):
    """The window's size as the compositor has it: its content rectangle (sway's "geometry" is
    only the size the window first asked for)."""
    return node["window_rect"]["width"], node["window_rect"]["height"]


def wait_size(d, app, size, what):
    """Until the settled window has the size; the failure names the last node seen."""
    last = {}

    def right():
        node = settled(d, app)
        last["node"] = {k: node.get(k) for k in ("rect", "geometry", "window_rect",
                                                  "fullscreen_mode", "type")}
        return size_of(node) == size and node
    try:
        return wait_for(what, right, timeout=30)
    except Failure as failure:
        raise Failure(f"{failure}; the window is {last.get('node')}")


def settled(d, app):
    """The window's node once its size and full-screen state stayed the same for a second."""
    def steady():
        first = d.wl.node(app.pid)
        if not first:
            return None
        key = lambda n: n and (size_of(n), n["fullscreen_mode"])  # noqa: E731
        return first if holds_for(lambda: key(d.wl.node(app.pid)) == key(first), 1.0) else None
    return wait_for("the window to settle", steady, timeout=30)


@case(wayland=True, accessibility=True)
def wayland_core_journey(d, artifacts):
    """The page is drawn (grim), the menu bar's "Accounts" and Ctrl+2 load their pages, the tray
    shows the page's figure, closing hides the window while the program runs on, and a second
    launch hands off (status 0) and brings the window back with the focus."""
    host = d.start_tray_host()
    app = d.launch()
    d.main_window(app)
    page_report(d, 0, "/portfolio")
    shot = d.wl.screenshot_drawn(app.pid, os.path.join(artifacts or d.root, "wayland_window.png"))
    print("screenshot:", shot)
    wait_for("the window to have the focus", lambda: (d.wl.node(app.pid) or {}).get("focused"))

    host.wait_registered()
    wait_for(f"the tray text {NET_WORTH}", lambda: NET_WORTH in host.label_signals(), timeout=30)
    print("tray label:", host.label())

    pages = len(d.top_documents())
    d.a11y.choose_menu_item("Accounts")
    d.wait_document("/accounts", after=pages)
    pages = len(d.top_documents())
    d.keys("ctrl+2")
    d.wait_document("/alerts", after=pages)

    d.wl.command(f"[pid={app.pid}]", "kill")  # the compositor's close request
    wait_for("the window to be hidden", lambda: d.wl.node(app.pid) is None)
    check(holds_for(lambda: app.poll() is None, 1.0), "the program ended when its window closed")

    second = d.launch(log_name="vantro-2.log")
    check(second.wait(30) == 0, f"the second launch exited with {second.returncode}: "
                                f"{d.output('vantro-2.log')}")
    node = wait_for("the window to come back with the focus",
                    lambda: (n := d.wl.node(app.pid)) and n["focused"] and n, timeout=30)
    check(node["visible"], f"the window came back hidden: {node}")
    check(d.top_documents()[-1].path == "/alerts",
          f"the window did not keep its page: {d.top_documents()[-1]}")
    quit_normally(d, app)


@case(wayland=True)
def wayland_window_state_round_trip(d, artifacts):
    """A file from an X11 session (size and a position): the size is restored and the position
    kept in the file, since Wayland reports none. A resize by the compositor is saved; full
    screen is restored at the next launch without its size being saved, so leaving it gives the
    normal size back."""
    write_state(d, {"main": entry(1000, 700, 321, 123)})
    d.hand_over()
    app = d.launch()
    d.main_window(app)
    report = page_report(d, 0, "/portfolio")
    node = settled(d, app)
    chrome = size_of(node)[1] - int(report["vh"])
    check(size_of(node) == (1000, 700 + chrome),
          f"the window came up {size_of(node)}, not 1000x700 below {chrome} of menu bar")

    d.wl.command(f"[pid={app.pid}]", f"resize set width 1100 px height {760 + chrome} px")
    wait_size(d, app, (1100, 760 + chrome), "the compositor's resize")
    quit_normally(d, app)
    _, states = read_state(d)
    main = states["main"]
    check((main["width"], main["height"]) == (1100, 760), f"the file has the size {main}")
    check((main["x"], main["y"], main["prev_x"], main["prev_y"]) == (321, 123, 0, 0),
          f"the position from the X11 session was replaced: {main}")

    app = d.launch(log_name="vantro-2.log")
    d.main_window(app)
    check(size_of(settled(d, app)) == (1100, 760 + chrome), "the second launch lost the size")
    d.wl.command(f"[pid={app.pid}]", "fullscreen enable")
    wait_for("full screen", lambda: settled(d, app)["fullscreen_mode"] == 1)
    quit_normally(d, app)
    _, states = read_state(d)
    main = states["main"]
    check(main["fullscreen"] and (main["width"], main["height"]) == (1100, 760),
          f"full screen saved as {main}")

    app = d.launch(log_name="vantro-3.log")
    d.main_window(app)
    wait_for("the window restored in full screen",
             lambda: settled(d, app)["fullscreen_mode"] == 1)
    d.wl.command(f"[pid={app.pid}]", "fullscreen disable")
    node = wait_for("the window out of full screen",
                    lambda: (n := settled(d, app))["fullscreen_mode"] == 0 and n)
    check(size_of(node) == (1100, 760 + chrome),
          f"leaving full screen gave {size_of(node)}, not the normal size")
    quit_normally(d, app)
    _, states = read_state(d)
    check(not states["main"]["fullscreen"] and states["main"]["x"] == 321,
          f"the last exit saved {states['main']}")


@case(wayland=True, accessibility=True, service_args=["--no-content", FEED])
def wayland_alert(d, artifacts):
    """"Check for Updates…" from the menu bar shows the alert "No update" as a second window of
    the program in the compositor's tree; it is read and answered ("OK") through the
    accessibility tree where the toolkit exposes it there, else answered with Return (its
    default button) and seen to close."""
    app = d.launch()
    main = d.main_window(app)["id"]
    d.wait_document("/portfolio")
    d.a11y.choose_menu_item("Check for Updates\u2026")
    windows = lambda: [w for w in d.wl.windows() if w["pid"] == app.pid]  # noqa: E731
    wait_for("the alert in the compositor's tree", lambda: len(windows()) == 2)
    got = wait_for("the feed request", lambda: d.update_requests())
    check(all((l.path, l.status) == (FEED, 204) for l in got), f"update requests: {got}")
    try:
        dialog = d.a11y.wait_dialog("No update", timeout=10)
    except Failure:
        dialog = None
    if dialog:
        check(dialog["labels"][:2] == ["No update", "You have the latest version (1.0.2)."]
              and dialog["buttons"] == ["OK"], f"the alert reads {dialog}")
        d.a11y.press("No update", "OK")
    else:
        print("the accessibility tree does not show the alert; answering it with Return")
        wait_for("the alert to have the focus",
                 lambda: any(w["focused"] for w in windows() if w["id"] != main))
        d.keys("Return")
    wait_for("the alert to close", lambda: len(windows()) == 1)
    check(app.poll() is None, "vantro exited")
    quit_normally(d, app)
