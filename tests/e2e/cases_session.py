"""End-to-end cases of what a desktop session does to a program that lives in the menu bar: its
page's web process is killed (the page comes back by itself, a second kill soon after shows the
program's own notice, whose Reload works), its session bus goes away (the window keeps working),
the theme is switched through XSETTINGS (the tray pixmap, at each of its sizes, follows), and its
runtime folder is one the engine's sandbox cannot use as given (the window explains, or the
program resolves it and works)."""

import os
import re
import signal
import subprocess
import tempfile
import time

from cases import case, check, quit_normally
from harness import holds_for, process_tree, wait_for
from panels import luminance

MONEY = re.compile(r"\$\d{3},\d{3}\.\d{2}")
NOTICE = "Page stopped"
RELOAD = "Reload"
ENDED = re.compile(r"^vantro: the page's web process: (.*)$", re.M)
SANDBOX_LINE = "vantro: the web engine's sandbox cannot be set up, so no page is shown"
EXPLANATION = "cannot show the service safely"
PIXMAP_SIZES = [22, 44, 88]


def web_processes(app):
    found = []
    for pid in process_tree(app.pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    found.append(pid)
        except OSError:
            pass
    return found


def network_processes(app):
    found = set()
    for pid in process_tree(app.pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "WebKitNetworkPr":
                    found.add(pid)
        except OSError:
            pass
    return found


def kill_web_processes(app):
    """kill -9 of every web process the program has now (the page's, and any it keeps warm)."""
    killed = web_processes(app)
    check(killed, f"no web process below the program: {process_tree(app.pid)}")
    for pid in killed:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return set(killed)


def ended_lines(d):
    return ENDED.findall(d.output())


def portfolio_loads(d):
    return [l for l in d.top_documents() if l.path == "/portfolio"]


@case(accessibility=True)
def web_process_killed_twice(d, artifacts):
    """kill -9 of the page's web process: the portfolio loads again by itself, with one stderr
    line; a second kill within 30 s shows the "Page stopped" notice with its one button, Reload,
    which brings the portfolio back, as Ctrl+R does on the notice; the tray keeps its figure all
    along."""
    host = d.start_tray_host()
    app = d.launch()
    win = d.main_window(app)
    host.wait_registered()
    figure = wait_for("the net worth in the tray", lambda: MONEY.fullmatch(host.label()), 30).group()
    loads = len(portfolio_loads(d))

    started = time.monotonic()
    killed = kill_web_processes(app)
    wait_for("the portfolio loaded again", lambda: len(portfolio_loads(d)) > loads, timeout=10)
    print(f"the portfolio asked for again {time.monotonic() - started:.2f} s after the kill")
    lines = ended_lines(d)
    check(lines == ["crashed on https://localhost:8443/portfolio; loading "
                    "https://localhost:8443/portfolio again"], f"termination lines: {lines}")
    wait_for("a new web process", lambda: set(web_processes(app)) - killed, timeout=30)
    wait_for("the page's figure again", lambda: MONEY.fullmatch(host.label()), 30)

    started = time.monotonic()
    kill_web_processes(app)
    page = d.a11y.wait_page(NOTICE)
    print(f"the notice read through the accessibility tree {time.monotonic() - started:.2f} s "
          "after the second kill")
    check(page["buttons"] == [RELOAD], f"the notice's buttons: {page['buttons']}")
    lines = ended_lines(d)
    check(len(lines) == 2 and lines[1].endswith("it ended twice within 30 s, showing the notice"),
          f"termination lines: {lines}")
    check(all(l for l in host.label_signals()), f"the tray text was cleared: {host.label_signals()}")
    check(MONEY.fullmatch(host.label()), f"the tray text on the notice: {host.label()!r}")

    loads = len(portfolio_loads(d))
    d.a11y.press_in_page(NOTICE, RELOAD)
    wait_for("the portfolio after Reload", lambda: len(portfolio_loads(d)) > loads, timeout=30)
    wait_for("the portfolio drawn", lambda: any(p["title"].startswith("Portfolio")
                                                for p in d.a11y.pages()), 30, step=0.3)
    # Ctrl+R on a working page reloads it through the web view.
    loads = len(portfolio_loads(d))
    d.x.key(win, "ctrl+r")
    wait_for("the portfolio after Ctrl+R", lambda: len(portfolio_loads(d)) > loads, timeout=30)
    check(len(ended_lines(d)) == 2, f"more terminations: {ended_lines(d)}")
    print(f"tray figure kept: {figure} -> {host.label()}; lines: {ended_lines(d)}")
    quit_normally(d, app)


@case(accessibility=True)
def web_process_notice_reloads_with_ctrl_r(d, artifacts):
    """On the notice, Ctrl+R (the menu's Reload) loads the page the notice stands for, not the
    notice again."""
    app = d.launch()
    win = d.main_window(app)
    reports = wait_for("the portfolio's report", lambda: len(d.reports()), timeout=30)
    killed = kill_web_processes(app)
    # Not while the engine is still starting the new process: it aborts the program when one
    # dies before it has told its pid (the engine's own g_error).
    wait_for("the portfolio's report again", lambda: len(d.reports()) > reports, timeout=30)
    check(set(web_processes(app)) - killed, "no new web process")
    kill_web_processes(app)
    d.a11y.wait_page(NOTICE)
    loads = len(portfolio_loads(d))
    d.x.key(win, "ctrl+r")
    wait_for("the portfolio after Ctrl+R", lambda: len(portfolio_loads(d)) > loads, timeout=30)
    quit_normally(d, app)


@case()
def session_bus_lost(d, artifacts):
    """The session bus goes away: the program stays, with one stderr line, and its window still
    answers the keyboard (Ctrl+2 loads the alerts); it quits normally afterwards."""
    host = d.start_tray_host()
    app = d.launch()
    win = d.main_window(app)
    host.wait_registered()
    wait_for("the net worth in the tray", lambda: MONEY.fullmatch(host.label()), 30)
    network = network_processes(app)
    d.bus.kill()
    d.bus.wait(10)
    wait_for("the line about the bus", lambda: "vantro: lost the session bus" in d.output(),
             timeout=15)
    check(holds_for(lambda: app.poll() is None and d.x.is_mapped(win), 2.0),
          f"the program ended or hid its window: {d.output()}")
    check(d.output().count("vantro: lost the session bus") == 1, f"lines: {d.output()}")
    # The engine's network process reads its settings over the session bus and ends with it;
    # the engine starts another, and the page's first load after that can still fail inside the
    # engine (about one run in four): the second one loads.
    wait_for("the engine's network process again",
             lambda: network_processes(app) and not network_processes(app) & network, timeout=30)
    for attempt in (1, 2):
        d.x.key(win, "ctrl+2")
        if holds_for(lambda: not any(l.path == "/alerts" for l in d.top_documents()),
                     5.0 if attempt == 1 else 30.0):
            check(attempt == 1, f"Ctrl+2 loaded no alerts page twice: {d.output()}")
            continue
        print(f"the alerts page loaded on attempt {attempt}")
        break
    check(app.poll() is None, f"the program ended: {d.output()}")
    print("program's lines:", [l for l in d.output().splitlines() if l.startswith("vantro: ")])
    quit_normally(d, app)


def pixmap_colours(host, item):
    """{size: the one colour of its opaque pixels} of every pixmap the item offers."""
    out = {}
    for width, height, argb in host.icon_pixmaps(item):
        colours = {tuple(argb[i + 1:i + 4]) for i in range(0, len(argb), 4) if argb[i]}
        check(width == height and len(colours) == 1,
              f"a {width}x{height} pixmap in {len(colours)} colours")
        out[width] = colours.pop()
    return out


@case()
def tray_pixmaps_follow_theme_switch(d, artifacts):
    """The pixmap comes at 22, 44 and 88 px in one colour, the theme's menu-bar text colour; a
    switch from Adwaita to Adwaita-dark through XSETTINGS emits NewIcon and re-colours all three
    light, while the program keeps running."""
    conf = os.path.join(d.root, "xsettingsd.conf")
    with open(conf, "w") as f:
        f.write('Net/ThemeName "Adwaita"\n')
    settings = d._spawn(["xsettingsd", "-c", conf], "xsettingsd.log")
    host = d.start_tray_host()
    app = d.launch()
    d.main_window(app)
    item = host.wait_registered()
    light = pixmap_colours(host, item)
    check(sorted(light) == PIXMAP_SIZES, f"pixmap sizes {sorted(light)}")
    check(all(luminance(rgb) < 0.2 for rgb in light.values()), f"Adwaita: {light}")
    before = sum(1 for name, _ in host.signals(item) if name == "NewIcon")

    with open(conf, "w") as f:
        f.write('Net/ThemeName "Adwaita-dark"\n')
    settings.send_signal(signal.SIGHUP)
    wait_for("NewIcon", lambda: sum(1 for name, _ in host.signals(item) if name == "NewIcon")
             > before, timeout=15)
    dark = pixmap_colours(host, item)
    check(sorted(dark) == PIXMAP_SIZES, f"pixmap sizes {sorted(dark)}")
    check(all(luminance(rgb) > 0.5 for rgb in dark.values()), f"Adwaita-dark: {dark}")
    print("pixmap colours:", {s: bytes(c).hex() for s, c in light.items()}, "->",
          {s: bytes(c).hex() for s, c in dark.items()})
    quit_normally(d, app)


def launch_with(d, log_name, **env):
    """A launch whose environment differs from the desktop's by env (None removes a variable)."""
    saved = dict(d.env)
    for key, value in env.items():
        if value is None:
            d.env.pop(key, None)
        else:
            d.env[key] = value
    try:
        return d.launch(log_name=log_name)
    finally:
        d.env.clear()
        d.env.update(saved)


def expect_explained(d, app, log_name, reason):
    """The window explains, stderr has the one line with the reason, no page is asked for, and
    the program quits normally."""
    win = d.main_window(app)
    wait_for("the line on stderr", lambda: SANDBOX_LINE in d.output(log_name), timeout=30)
    check(reason in d.output(log_name), f"stderr does not say {reason!r}: {d.output(log_name)}")
    check(d.output(log_name).count("vantro: ") == 1, f"more lines: {d.output(log_name)}")
    texts = wait_for("the explanation in the window", lambda: [
        t for t in d.a11y.labels("Vantro") if EXPLANATION in t], timeout=30)
    check(any(reason in t for t in texts), f"the window says {texts}")
    check(holds_for(lambda: app.poll() is None and d.x.is_mapped(win), 1.0),
          f"the program ended or hid its window: {d.output(log_name)}")
    check(not d.top_documents(), f"pages were asked for: {d.top_documents()}")
    code = d.stop(app)
    check(code == 0, f"vantro exited with {code}: {d.output(log_name)}")


def folder_under_var_tmp(d):
    """A folder of the case's own in the machine's /var/tmp, removed at the case's end (the
    folder itself is not hidden by a mount: the build tree under test may lie in /var/tmp)."""
    path = tempfile.mkdtemp(dir="/var/tmp", prefix="vantro-case-")
    d.cleanup_dirs.append(path)
    return path


@case()
def sandbox_runtime_dir_through_var_run(d, artifacts):
    """XDG_RUNTIME_DIR written as /var/run/user/<uid>: the program resolves it to /run/user/<uid>
    before the engine starts, and the page loads in the sandbox."""
    real = f"/run/user/{os.getuid()}"
    os.makedirs(real, mode=0o700, exist_ok=True)
    d.cleanup_dirs.append(real)
    host = d.start_tray_host()
    app = launch_with(d, "vantro.log", XDG_RUNTIME_DIR=f"/var/run/user/{os.getuid()}")
    d.main_window(app)
    host.wait_registered()
    wait_for("the net worth in the tray", lambda: MONEY.fullmatch(host.label()), 30)
    check("vantro: " not in d.output(), f"the program reported: {d.output()}")
    quit_normally(d, app)


@case(accessibility=True)
def sandbox_runtime_dir_under_var_tmp(d, artifacts):
    """A runtime folder under /var/tmp, given as XDG_RUNTIME_DIR or, without it, as the cache
    folder GLib falls back to: the window explains instead of the engine aborting the program."""
    scratch = folder_under_var_tmp(d)
    runtime = f"{scratch}/rt"
    cache = f"{scratch}/home/.cache"
    for path in (runtime, cache):
        os.makedirs(path, mode=0o700)
    for log_name, env, folder in (("vantro-runtime.log", {"XDG_RUNTIME_DIR": runtime}, runtime),
                                  ("vantro-cache.log",
                                   {"XDG_RUNTIME_DIR": None, "XDG_CACHE_HOME": cache}, cache)):
        app = launch_with(d, log_name, **env)
        expect_explained(d, app, log_name, f"the runtime directory ({folder}) lies under /var/tmp")


@case(accessibility=True)
def sandbox_runtime_dir_of_80_bytes(d, artifacts):
    """An XDG_RUNTIME_DIR of exactly 80 bytes leaves no room for the engine's accessibility
    proxy's socket: the window explains instead of the engine aborting the program."""
    runtime = "/tmp/" + "r" * 75
    check(len(runtime) == 80, f"{len(runtime)} bytes")
    os.makedirs(runtime, mode=0o700)
    app = launch_with(d, "vantro.log", XDG_RUNTIME_DIR=runtime)
    expect_explained(d, app, "vantro.log", "80 bytes) is too long for the sandbox's sockets")


@case()
def sandbox_switched_off_by_environment(d, artifacts):
    """WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS set: one stderr line says the pages run
    unsandboxed, and they load."""
    host = d.start_tray_host()
    app = launch_with(d, "vantro.log", WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
    d.main_window(app)
    host.wait_registered()
    wait_for("the net worth in the tray", lambda: MONEY.fullmatch(host.label()), 30)
    lines = [l for l in d.output().splitlines() if l.startswith("vantro: ")]
    check(lines == ["vantro: the web engine's sandbox is off: "
                    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set, so pages run unsandboxed"],
          f"lines: {lines}")
    quit_normally(d, app)
