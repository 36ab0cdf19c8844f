"""Real tray hosts on the end-to-end desktop, from Debian's packages: XFCE's panel with its Status
Tray plugin (a host that shows no labels, only a tooltip on hover) or with its Indicator plugin
and the Ayatana application service (a host that shows the text beside the icon).

The panel runs on the desktop's display and session bus with its configuration in the private
HOME (an xfconf channel file read by xfconfd); it is judged as a user sees it, from screenshots
of the panel, and over D-Bus through the tray-host program in --observe mode (the real host owns
the watcher name).

    panel = Panel(d, "systray", "dark")     # or "indicator"; "light"
    host = panel.observer()                 # a harness.TrayHost that owns nothing
    strip = panel.strip("name")             # a screenshot of the panel, as a PanelStrip
    strip.icon_contrast(), strip.icon_matches_mark(), strip.text_width()
"""

import os
import subprocess
import sys

from harness import Failure, Skip, TrayHost, wait_for

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
AYATANA_SERVICE = "/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service"
PLUGINS = {"systray": "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libsystray.so",
           "indicator": "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libindicator-plugin.so"}
WATCHER = "org.kde.StatusNotifierWatcher"
PANEL_SIZE = 32
# The panel's own background, as a user sets it in the panel's preferences; dark mode asks the
# theme for its dark variant, so the panel's text (and the symbolic icons it recolours) is light.
SHADES = {"dark": ((0.12, 0.12, 0.14), True), "light": ((0.94, 0.94, 0.92), False)}
MARK_PNG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                        "menubar", "menubar-icon.png")
# Pixels this far (in contrast ratio) from the background belong to something drawn on it.
DRAWN = 1.25
# Columns without a drawn pixel that separate the icon from the text beside it.
GAP = 4


def luminance(rgb):
    """Relative luminance of an sRGB colour (0-255 channels), as WCAG defines it."""
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def channel_file(plugin, shade):
    (r, g, b), dark = SHADES[shade]
    rgba = "".join(f'<value type="double" value="{v}"/>' for v in (r, g, b, 1.0))
    flag = "true" if dark else "false"
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="{flag}"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{PANEL_SIZE}"/>
      <property name="dark-mode" type="bool" value="{flag}"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">{rgba}</property>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="{plugin}"/>
  </property>
</channel>
"""


class Panel:
    """One XFCE panel across the top of the desktop, holding one tray plugin."""

    def __init__(self, desktop, plugin, shade):
        missing = [p for p in (XFCONFD, PLUGINS[plugin], *([AYATANA_SERVICE] if plugin == "indicator" else []))
                   if not os.path.exists(p)]
        if missing:
            raise Skip(f"the panel's packages are missing ({', '.join(missing)}): scripts/install-deps.sh")
        self.d, self.plugin, self.shade = desktop, plugin, shade
        channels = os.path.join(desktop.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as f:
            f.write(channel_file(plugin, shade))
        # The settings daemon first, started here rather than by bus activation so that it is one
        # of the desktop's processes (and ends with it); the panel reads its channel from it.
        desktop._spawn([XFCONFD], "xfconfd.log")
        self.wait_name("org.xfce.Xfconf")
        if plugin == "indicator":
            # The indicator host's watcher and registry; the plugin shows what it lists.
            desktop._spawn([AYATANA_SERVICE], "ayatana.log")
            self.wait_name(WATCHER)
        self.proc = desktop._spawn(["xfce4-panel", "--disable-wm-check"], "panel.log")
        self.window = wait_for("the panel's window", self._find_window, timeout=60, step=0.2)
        # The Status Tray plugin owns the watcher once it is loaded.
        self.wait_name(WATCHER)

    def wait_name(self, name, timeout=60):
        def owned():
            out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                  "--object-path", "/org/freedesktop/DBus", "--method",
                                  "org.freedesktop.DBus.NameHasOwner", name],
                                 env=self.d.env, capture_output=True, text=True, timeout=30)
            return "true" in out.stdout
        wait_for(f"{name} on the session bus", owned, timeout=timeout, step=0.2)

    def _find_window(self):
        if self.proc.poll() is not None:
            raise Failure(f"the panel exited with {self.proc.returncode}: {self.log()}")
        for w in self.d.x.windows_of(self.proc.pid):
            info = self.d.x.info(w)
            if info["height"] == PANEL_SIZE and info["width"] > 200 and info["map_state"] == "IsViewable":
                return w
        return None

    def log(self):
        try:
            return open(os.path.join(self.d.root, "panel.log")).read()[-2000:]
        except OSError:
            return ""

    def observer(self):
        """Reads the items on the bus over D-Bus as the host does (harness.TrayHost)."""
        return TrayHost(self.d, ["--observe"])

    def geometry(self):
        info = self.d.x.info(self.window)
        return info["x"], info["y"], info["width"], info["height"]

    def strip(self, name, artifacts=""):
        """A screenshot of the panel (kept as <name>.png among the artifacts, if given)."""
        path = os.path.join(artifacts or self.d.root, f"{name}.png")
        try:
            return panel_strip_of(self.d.env, self.geometry(), path)
        except (subprocess.CalledProcessError, ValueError) as error:
            raise Failure(f"no screenshot of the panel: {error}") from None

    def wait_strip(self, what, name, predicate, artifacts="", timeout=30):
        """Screenshots until predicate(strip) holds; the last one is kept either way."""
        shots = []

        def taken():
            shots.append(self.strip(name, artifacts))
            return predicate(shots[-1])
        try:
            wait_for(what, taken, timeout=timeout, step=0.3)
        except Failure as failure:
            last = shots[-1].describe() if shots else "no screenshot"
            raise Failure(f"{failure}; the panel shows {last}") from None
        return shots[-1]


class PanelStrip:
    """The panel's pixels: its background (the commonest colour), and what is drawn on it in
    runs of columns; the first run is the item's icon, the ones after it the text beside it."""

    def __init__(self, raw, width, height, path):
        if len(raw) != width * height * 3:
            raise ValueError(f"{len(raw)} bytes of pixels, not {width}x{height}x3")
        self.width, self.height, self.path = width, height, path
        self.pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
        counts = {}
        for p in self.pixels:
            counts[p] = counts.get(p, 0) + 1
        self.background = max(counts, key=counts.get)
        self.drawn = {i for i, p in enumerate(self.pixels) if contrast(p, self.background) >= DRAWN}
        columns = sorted({i % width for i in self.drawn})
        self.runs = []
        for c in columns:
            if self.runs and c - self.runs[-1][1] <= GAP:
                self.runs[-1][1] = c
            else:
                self.runs.append([c, c])

    def describe(self):
        return (f"background {self.background}, drawn column runs {self.runs}, icon contrast "
                f"{self.icon_contrast():.2f}, text width {self.text_width()} ({self.path})")

    def _icon_pixels(self):
        if not self.runs:
            return []
        lo, hi = self.runs[0]
        return [i for i in self.drawn if lo <= i % self.width <= hi]

    def icon_contrast(self):
        """The icon's contrast with the panel: that of its strongest pixels (the mark's body,
        not its smoothed edges), the median of the tenth with the most contrast."""
        ratios = sorted((contrast(self.pixels[i], self.background) for i in self._icon_pixels()),
                        reverse=True)
        if not ratios:
            return 0.0
        top = ratios[:max(1, len(ratios) // 10)]
        return top[len(top) // 2]

    def icon_mask(self):
        """The icon's shape: its pixels at least half as far from the background as its
        strongest, within their bounding box, as rows of booleans."""
        pixels = self._icon_pixels()
        if not pixels:
            return []
        strongest = max(contrast(self.pixels[i], self.background) for i in pixels)
        cut = 1 + (strongest - 1) / 2
        core = [i for i in pixels if contrast(self.pixels[i], self.background) >= cut]
        xs, ys = [i % self.width for i in core], [i // self.width for i in core]
        x0, y0 = min(xs), min(ys)
        rows = [[False] * (max(xs) - x0 + 1) for _ in range(max(ys) - y0 + 1)]
        for x, y in zip(xs, ys):
            rows[y - y0][x - x0] = True
        return rows

    def icon_matches_mark(self, threshold=0.6):
        """Whether the icon is the product's mark (not a placeholder): its shape against the
        mark's, scaled to the same box, overlaps by at least threshold (intersection over
        union)."""
        return mask_overlap(self.icon_mask(), mark_mask()) >= threshold

    def text_width(self):
        """Columns covered by what is drawn right of the icon: the label, on hosts that show it."""
        return sum(hi - lo + 1 for lo, hi in self.runs[1:])


def mark_mask():
    """The mark's shape from the 44 px menu-bar icon: pixels at least half opaque, cropped."""
    size = 44
    raw = subprocess.run(["convert", MARK_PNG, "-alpha", "extract", "-depth", "8", "gray:-"],
                         capture_output=True, timeout=30, check=True).stdout
    on = [(i % size, i // size) for i, a in enumerate(raw) if a >= 128]
    x0, y0 = min(x for x, _ in on), min(y for _, y in on)
    rows = [[False] * (max(x for x, _ in on) - x0 + 1) for _ in range(max(y for _, y in on) - y0 + 1)]
    for x, y in on:
        rows[y - y0][x - x0] = True
    return rows


def mask_overlap(shape, reference):
    """Intersection over union of shape and reference, the reference scaled to shape's box."""
    if not shape or not reference:
        return 0.0
    h, w = len(shape), len(shape[0])
    rh, rw = len(reference), len(reference[0])
    both = either = 0
    for y in range(h):
        for x in range(w):
            a = shape[y][x]
            b = reference[min(rh - 1, (2 * y + 1) * rh // (2 * h))][min(rw - 1, (2 * x + 1) * rw // (2 * w))]
            both += a and b
            either += a or b
    return both / either if either else 0.0


def panel_strip_of(display_env, geometry, path):
    """A screenshot of a panel at geometry (x, y, width, height) on the display of display_env."""
    x, y, w, h = geometry
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path],
                   env=display_env, capture_output=True, timeout=30, check=True)
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         timeout=30, check=True).stdout
    return PanelStrip(raw, w, h, path)


def main(argv):
    """For scripts/run-demo.sh: "channel PLUGIN SHADE" writes the panel's xfconf channel file
    to stdout; "wait-text X Y W H PATH" waits (20 s at most) until the panel at that place on
    $DISPLAY shows text beside the item's icon, and exits 1 if it does not."""
    import time
    if argv[:1] == ["channel"] and len(argv) == 3:
        sys.stdout.write(channel_file(argv[1], argv[2]))
        return 0
    if argv[:1] == ["wait-text"] and len(argv) == 6:
        geometry = tuple(int(v) for v in argv[1:5])
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            strip = panel_strip_of(dict(os.environ), geometry, argv[5])
            if strip.runs and strip.text_width() >= 20:
                return 0
            time.sleep(0.3)
        return 1
    print(main.__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
