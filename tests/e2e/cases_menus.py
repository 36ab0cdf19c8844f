"""End-to-end cases of the application menu and the menu-bar item: the item as a tray host sees
it over D-Bus (a stand-in owning org.kde.StatusNotifierWatcher), its menu, and the menu bar's
shortcuts pressed on the keyboard."""

import os

from cases import case, check, hide, quit_normally, rects_after, handed_off
from harness import Failure, holds_for, wait_for

ICON_SIZE = 44
SYMBOLIC_ICON = "vantro-tray-symbolic"


def launch_with_item(d):
    """A tray host, then the program: returns (host, process, window, item)."""
    host = d.start_tray_host()
    app = d.launch()
    win = d.main_window(app)
    item = host.wait_registered()
    return host, app, win, item


def unmapped(d, win):
    return d.x.info(win)["map_state"] != "IsViewable"


@case()
def tray_item_registers(d, artifacts):
    """The item registers with the watcher; a host reads the tooltip "Vantro" with no
    description, no label but a width guide, the symbolic icon in the folder the item names, a
    44 by 44 pixmap, and the menu "Open Vantro", "Alerts", a separator, "Quit"."""
    host, app, win, item = launch_with_item(d)
    check(item.endswith("/StatusNotifierItem"), f"registered as {item}")
    check(host.items() == [item], f"registered items: {host.items()}")
    icon, pixmaps, title, text = host.tooltip()
    check((title, text) == ("Vantro", ""), f"tooltip title {title!r}, description {text!r}")
    check(host.prop("IconName") == SYMBOLIC_ICON, f"IconName {host.prop('IconName')!r}")
    theme = host.prop("IconThemePath")
    svg = os.path.join(theme, "hicolor", "scalable", "status", SYMBOLIC_ICON + ".svg")
    app_dir = os.path.dirname(os.path.realpath(d.config["vantro"]))
    check(theme == os.path.join(app_dir, "icons") and os.path.isfile(svg),
          f"IconThemePath {theme!r}: not the application directory's icons, holding the icon")
    check(host.prop("XAyatanaLabelGuide"), "no XAyatanaLabelGuide")
    check(host.label() == "", f"a label at start: {host.label()!r}")
    check(host.prop("Status") == "Active", f"status {host.prop('Status')!r}")
    check(host.prop("ItemIsMenu") is False, "ItemIsMenu is not false")
    check(host.prop("Title") == "Vantro", f"title {host.prop('Title')!r}")
    sizes = [(w, h, len(data)) for w, h, data in host.icon_pixmaps()]
    check((ICON_SIZE, ICON_SIZE, ICON_SIZE * ICON_SIZE * 4) in sizes, f"icon pixmaps {sizes}")
    _, _, argb = next(p for p in host.icon_pixmaps() if p[0] == ICON_SIZE)
    alphas = argb[0::4]
    check(0 < sum(1 for a in alphas if a == 255) < len(alphas) // 2 and alphas[0] == 0,
          "the icon is not a mark on a transparent background")
    colours = {argb[i + 1:i + 4] for i in range(0, len(argb), 4) if argb[i]}
    check(len(colours) == 1, f"a template icon in {len(colours)} colours")
    labels = host.menu_labels()
    check(labels == ["Open Vantro", "Alerts", "-", "Quit"], f"the item's menu: {labels}")
    check(all(e.get("enabled", True) and not e.get("shortcut")
              for e in host.menu_layout()["children"]), "a menu entry is disabled or has a shortcut")
    quit_normally(d, app)


@case()
def tray_activate_and_context_menu(d, artifacts):
    """Activate while the window is hidden maps it; ContextMenu and SecondaryActivate leave the
    window as it is, hidden or shown."""
    host, app, win, item = launch_with_item(d)
    hide(d, win)
    for call in (host.context_menu, host.secondary_activate):
        call()
        check(holds_for(lambda: unmapped(d, win), 1.0), f"{call.__name__} showed the window")
    host.activate()
    wait_for("the window to be shown by Activate", lambda: d.x.is_mapped(win))
    for call in (host.context_menu, host.secondary_activate):
        call()
        check(holds_for(lambda: d.x.is_mapped(win), 1.0), f"{call.__name__} hid the window")
    check(app.poll() is None, "the program ended")
    quit_normally(d, app)


@case()
def tray_menu_alerts_opens_alerts(d, artifacts):
    """"Alerts" in the item's menu shows the hidden window on /alerts, loaded once."""
    host, app, win, item = launch_with_item(d)
    rects_after(d, 0, "/portfolio")
    hide(d, win)
    pages = len(d.top_documents())
    host.click_menu_item("Alerts")
    d.wait_document("/alerts", after=pages)
    wait_for("the window to be shown", lambda: d.x.is_mapped(win))
    check(holds_for(lambda: [l.target for l in d.top_documents()[pages:]] == ["/alerts"], 1.0),
          f"pages loaded: {[l.target for l in d.top_documents()[pages:]]}")
    quit_normally(d, app)


@case()
def tray_menu_quit_ends_with_zero(d, artifacts):
    """"Quit" in the item's menu ends the program with 0, also while the window is hidden."""
    host, app, win, item = launch_with_item(d)
    hide(d, win)
    host.click_menu_item("Quit")
    try:
        code = app.wait(20)
    except Exception:
        raise Failure("the program still runs after Quit")
    check(code == 0, f"the program exited with {code}: {d.output()}")


@case()
def tray_watcher_appears_late(d, artifacts):
    """A watcher that appears only after the program has started still gets the item; one that
    is replaced by another gets it again."""
    app = d.launch()
    d.main_window(app)
    rects_after(d, 0, "/portfolio")
    host = d.start_tray_host()
    host.wait_registered()
    check(host.menu_labels() == ["Open Vantro", "Alerts", "-", "Quit"], "the menu of a late item")
    host.stop()
    again = d.start_tray_host()
    again.wait_registered()
    quit_normally(d, app)


@case()
def second_launch_registers_no_second_item(d, artifacts):
    """A second launch hands off before set-up, so the watcher keeps exactly one item."""
    host, app, win, item = launch_with_item(d)
    second = d.launch(log_name="vantro-second.log")
    handed_off(d, second, "vantro-second.log")
    check(holds_for(lambda: host.items() == [item], 1.5), f"registered items: {host.items()}")
    quit_normally(d, app)


@case()
def menu_shortcuts_on_the_keyboard(d, artifacts):
    """Ctrl+1 to Ctrl+4 load /portfolio, /alerts, /accounts and /import, Ctrl+comma /settings,
    Ctrl+R loads the page again, and Ctrl+W hides the window while the program keeps running."""
    app = d.launch()
    win = d.main_window(app)
    rects_after(d, 0, "/portfolio")
    shot = d.x.screenshot_drawn(win, os.path.join(artifacts or d.root, "menu_bar.png"))
    print("screenshot:", shot)
    for key, path in (("ctrl+2", "/alerts"), ("ctrl+3", "/accounts"), ("ctrl+4", "/import"),
                      ("ctrl+comma", "/settings"), ("ctrl+1", "/portfolio")):
        pages, reports = len(d.top_documents()), len(d.reports())
        d.x.key(win, key)
        d.wait_document(path, after=pages)
    # The page is in: Ctrl+R now reloads it rather than a load still under way.
    rects_after(d, reports, "/portfolio")
    pages = len(d.top_documents())
    d.x.key(win, "ctrl+r")
    d.wait_document("/portfolio", after=pages)
    d.x.key(win, "ctrl+w")
    wait_for("Ctrl+W to hide the window", lambda: unmapped(d, win))
    check(holds_for(lambda: app.poll() is None, 1.0), "the program ended after Ctrl+W")
    quit_normally(d, app)


@case()
def no_session_bus_fails_setup(d, artifacts):
    """Without a session bus the item cannot be exported: set-up fails with its message."""
    saved = d.env["DBUS_SESSION_BUS_ADDRESS"]
    d.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={d.root}/no-such-bus"
    try:
        app = d.launch()
    finally:
        d.env["DBUS_SESSION_BUS_ADDRESS"] = saved
    try:
        code = app.wait(30)
    except Exception:
        raise Failure("the program runs without a session bus")
    check(code == 1, f"the program exited with {code}")
    check("Failed to setup app: no session bus for the status item" in d.output(),
          f"output: {d.output()}")
