"""The program in a GNOME Shell session (gnome.py: GNOME Shell 43 headless on Wayland, as an
unprivileged user): the window and its page drawn, closing hides it while the program runs on,
and a launch through the desktop's launcher (g_app_info_launch with GDK's launch context) raises
the window that stands behind another one. GLib 2.74 and this shell hand the launch's activation
token over in DESKTOP_STARTUP_ID only."""

import os
import select
import shutil
import subprocess

from harness import Failure, holds_for, wait_for
from registry import case, check

LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnome_launcher.py")


def quit_normally(d, proc):
    code = d.stop(proc)
    check(code == 0, f"vantro exited with {code} after SIGTERM, not 0: {d.output()}")


def wait_page(d, page):
    return wait_for(f"the report of {page}", lambda: next(
        (r for r in d.reports() if r.get("kind") == "rects" and r.get("page") == page), None),
        timeout=30)


def focused_title(d):
    return (d.shell.focused() or {}).get("title")


@case(gnome=True)
def gnome_window_drawn_and_close_hides(d, artifacts):
    """The window comes up with the focus and its page is drawn (the shell's screenshot of it);
    the shell's close (Alt+F4) hides it and the program keeps running; a later launch hands off
    and brings it back."""
    app = d.launch()
    d.main_window(app)
    wait_page(d, "/portfolio")
    wait_for("the window to have the focus", lambda: focused_title(d) == "Vantro", timeout=30)
    shot = d.shell.screenshot_drawn(os.path.join(artifacts or d.root, "gnome_window.png"))
    print("screenshot:", shot, "windows:", d.shell.windows())

    d.keys("alt+F4")
    wait_for("the window to be hidden", lambda: d.shell.window("Vantro") is None, timeout=30)
    check(holds_for(lambda: app.poll() is None, 1.0), "the program ended when its window closed")

    second = d.launch(log_name="vantro-2.log")
    check(second.wait(30) == 0, f"the second launch exited with {second.returncode}: "
                                f"{d.output('vantro-2.log')}")
    wait_for("the window to come back", lambda: d.shell.window("Vantro"), timeout=30)
    quit_normally(d, app)


class Launcher:
    """gnome_launcher.py in the session: a window of its own that launches the desktop file on
    each key it gets."""

    def __init__(self, d, desktop_file):
        python = shutil.which("python3", path="/usr/bin:/bin")
        self.proc = d._spawn([python, LAUNCHER, desktop_file], "launcher.log",
                             stdout=subprocess.PIPE, text=True)

    def line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if ready else None


@case(gnome=True)
def gnome_desktop_launch_raises_window_behind_another(d, artifacts):
    """With the window open behind another program's window, a launch of the program's desktop
    file through g_app_info_launch with GDK's launch context (the launcher's key press asks the
    shell for the token) hands off, and the running window comes to the front with the focus
    instead of the shell's "is ready" notice."""
    apps = os.path.join(d.env["XDG_DATA_HOME"], "applications")
    desktop_file = os.path.join(apps, "vantro.desktop")
    with open(desktop_file, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Vantro\n"
                f"Exec=\"{os.path.realpath(d.config['vantro'])}\"\nStartupNotify=true\n")
    d.hand_over()
    app = d.launch()
    d.main_window(app)
    wait_page(d, "/portfolio")
    wait_for("the window to have the focus", lambda: focused_title(d) == "Vantro", timeout=30)

    launcher = Launcher(d, desktop_file)
    check(launcher.line(30) == "shown", "the launcher did not show its window")
    wait_for("the launcher's window in front", lambda: focused_title(d) == "Launcher", timeout=30)
    check(not d.shell.window("Vantro")["has-focus"], "Vantro kept the focus")

    for _ in range(3):
        d.keys("a")
        if launcher.line(10) == "launched":
            break
    else:
        raise Failure(f"the launcher launched nothing: {d.output('launcher.log')}")
    wait_for("the Vantro window to come to the front with the focus",
             lambda: focused_title(d) == "Vantro", timeout=30)
    print("windows:", d.shell.windows())
    check(app.poll() is None, "the running instance ended")
    quit_normally(d, app)
