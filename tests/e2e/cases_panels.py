"""End-to-end cases of the menu-bar item on real panels (panels.py): XFCE's Status Tray, which
shows no labels, and XFCE's Indicator plugin with the Ayatana application service, which shows
the text beside the icon; each on a dark and on a light panel. Judged from screenshots of the
panel and from D-Bus, as a user sees them."""

import os
import re

from cases import case, check, hide, lab, quit_normally
from harness import holds_for, wait_for
from panels import Panel, luminance, panel_strip_of

# WCAG's floor for graphics that carry meaning.
MIN_CONTRAST = 3.0
# Columns a net worth such as $482,310.55 covers at least, in the panel's font.
MIN_TEXT_WIDTH = 40
FIGURE = re.compile(r"\$\d{3},\d{3}\.\d{2}")


def launch_on_panel(d, plugin, shade):
    """The panel, then the program: returns (panel, host, process, window, figure)."""
    panel = Panel(d, plugin, shade)
    host = panel.observer()
    app = d.launch()
    win = d.main_window(app)
    host.wait_registered(timeout=40)
    figure = wait_for("the page's figure as the item's text",
                      lambda: FIGURE.fullmatch(host.label() or "") and host.label(), timeout=40)
    return panel, host, app, win, figure


def check_icon(strip, where):
    """The mark itself, drawn legibly: not a placeholder, 3:1 against the panel at least."""
    print(f"{where}: {strip.describe()}")
    check(strip.icon_matches_mark(), f"{where}: the icon is not the mark: {strip.describe()}")
    check(strip.icon_contrast() >= MIN_CONTRAST,
          f"{where}: the icon's contrast is {strip.icon_contrast():.2f}:1: {strip.describe()}")


def click_icon(d, panel, strip, button=1):
    x, y, _, h = panel.geometry()
    lo, hi = strip.runs[0]
    d.x.run("xdotool", "mousemove", "--sync", str(x + (lo + hi) // 2), str(y + h // 2),
            "click", str(button))


def hover_tooltip(d, panel, strip, name, artifacts):
    """Rests the pointer on the icon until a tooltip shows below the panel (the desktop there is
    bare: the window is hidden); returns the screenshot of that corner."""
    x, y, _, h = panel.geometry()
    cx = x + (strip.runs[0][0] + strip.runs[0][1]) // 2
    path = os.path.join(artifacts or d.root, f"{name}.png")

    def shown():
        # A move within the icon starts the host's tooltip timer again if it was missed.
        d.x.run("xdotool", "mousemove", "--sync", str(cx), str(y + h // 2 - 1),
                "mousemove", "--sync", str(cx), str(y + h // 2), check=False)
        below = wait_for("a screenshot below the panel",
                         lambda: panel_strip_of(d.env, (x, y + h, 400, 100), path), timeout=30)
        return below.runs and below.runs[-1][1] - below.runs[0][0] >= MIN_TEXT_WIDTH
    wait_for("a tooltip on hover", shown, timeout=30, step=0.5)
    d.x.run("xdotool", "mousemove", "--sync", "960", "1100", check=False)
    return path


def choose_alerts(d, panel, strip, button):
    """Opens the item's menu on the panel with a click and chooses its second entry, "Alerts",
    on the keyboard as a user may; returns once /alerts has loaded."""
    pages = len(d.top_documents())

    def chosen():
        if any(l.target == "/alerts" for l in d.top_documents()[pages:]):
            return True
        # The menu is built over D-Bus when it opens: a press before it shows goes nowhere, so
        # the whole gesture is repeated until the page loads.
        d.x.run("xdotool", "key", "Escape", check=False)
        click_icon(d, panel, strip, button)
        d.x.run("xdotool", "sleep", "0.5", "key", "--delay", "150", "Down", "Down", "Return")
        return holds_for(lambda: not any(l.target == "/alerts" for l in d.top_documents()[pages:]),
                         1.5) is False
    wait_for("the item's Alerts to open /alerts", chosen, timeout=60, step=0.5)
    # The pointer leaves the panel, so that later screenshots show no hovered button.
    d.x.run("xdotool", "mousemove", "--sync", "960", "1100", check=False)


def register(plugin, shade):
    def status_tray(d, artifacts):
        """The Status Tray shows the mark in 3:1 contrast or more; the figure is the tooltip's
        description (the host shows no label); a left click shows the hidden window (the host
        sends Activate); "Alerts" in the item's menu opens the alerts page."""
        panel, host, app, win, figure = launch_on_panel(d, plugin, shade)
        strip = panel.wait_strip("the mark on the panel", f"panel-{plugin}-{shade}",
                                 lambda s: s.runs and s.icon_matches_mark(), artifacts)
        check_icon(strip, f"Status Tray on a {shade} panel")
        print("beside the icon:", "text" if strip.text_width() else "nothing (the host shows no labels)")
        tooltip = host.tooltip()
        check(tooltip[2] == "Vantro" and FIGURE.fullmatch(tooltip[3]),
              f"the tooltip's title and description: {tooltip[2:]}")
        hide(d, win)
        print("tooltip on hover:", hover_tooltip(d, panel, strip, f"panel-{plugin}-{shade}-hover",
                                                 artifacts))
        click_icon(d, panel, strip)
        wait_for("a left click on the icon to show the window", lambda: d.x.is_mapped(win))
        choose_alerts(d, panel, strip, button=3)
        quit_normally(d, app)

    def indicator(d, artifacts):
        """The Indicator plugin draws the mark in 3:1 contrast or more, with the figure beside
        it; "Alerts" in its menu (a left click opens it) opens the alerts page, which clears
        the text, and only the icon stays; back on the portfolio the figure shows again."""
        panel, host, app, win, figure = launch_on_panel(d, plugin, shade)
        name = f"panel-{plugin}-{shade}"
        strip = panel.wait_strip("the mark with the figure beside it", name,
                                 lambda s: s.runs and s.icon_matches_mark()
                                 and s.text_width() >= MIN_TEXT_WIDTH, artifacts)
        check_icon(strip, f"Indicator on a {shade} panel")
        reports = len(d.reports())
        choose_alerts(d, panel, strip, button=1)
        wait_for("the alerts page to clear the text",
                 lambda: any(r.get("kind") == "cleared" for r in d.reports()[reports:]))
        wait_for("the item's text to be empty", lambda: host.label() == "")
        check(host.tooltip()[3] == "", f"the tooltip's description after clearing: {host.tooltip()[3]!r}")
        cleared = panel.wait_strip("only the icon on the panel", name + "-cleared",
                                   lambda s: s.runs and s.icon_matches_mark() and s.text_width() == 0,
                                   artifacts)
        check_icon(cleared, f"Indicator on a {shade} panel, without text")
        pages = len(d.top_documents())
        d.x.key(win, "ctrl+1")
        d.wait_document("/portfolio", after=pages)
        panel.wait_strip("the figure beside the icon again", name + "-again",
                         lambda s: s.runs and s.text_width() >= MIN_TEXT_WIDTH, artifacts)
        quit_normally(d, app)

    fn = status_tray if plugin == "systray" else indicator
    fn.__name__ = f"panel_{'status_tray' if plugin == 'systray' else 'indicator'}_{shade}"
    fn.__doc__ = f"On a {shade} panel. " + fn.__doc__
    case(lab_script=lab("panel.js"))(fn)


@case()
def tray_pixmap_in_theme_text_colour(d, artifacts):
    """For hosts that read only pixmaps, the mark is drawn in the theme's menu-bar text colour:
    dark under the light theme, light under its dark variant (never one colour for all, as an
    unstyled widget's white was)."""
    host = d.start_tray_host()
    for theme, dark_text in (("Adwaita", True), ("Adwaita:dark", False)):
        d.env["GTK_THEME"] = theme
        try:
            app = d.launch(log_name=f"vantro-{theme}.log")
        finally:
            del d.env["GTK_THEME"]
        d.main_window(app)
        item = wait_for("the item of this launch",
                        lambda: next((i for i in host.items() if f"-{app.pid}-" in i), None))
        _, _, argb = max(host.icon_pixmaps(item), key=lambda p: p[0])
        colours = {tuple(argb[i + 1:i + 4]) for i in range(0, len(argb), 4) if argb[i]}
        check(len(colours) == 1, f"{theme}: the pixmap in {len(colours)} colours")
        (rgb,) = colours
        print(f"{theme}: pixmap colour #{bytes(rgb).hex()}")
        check(luminance(rgb) < 0.2 if dark_text else luminance(rgb) > 0.5,
              f"{theme}: the pixmap's colour #{bytes(rgb).hex()} is not the theme's menu-bar text")
        quit_normally(d, app)


for plugin in ("systray", "indicator"):
    for shade in ("dark", "light"):
        register(plugin, shade)
