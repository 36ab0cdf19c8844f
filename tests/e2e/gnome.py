"""A GNOME Shell session for the end-to-end cases: GNOME Shell 43 as a headless Wayland
compositor (one virtual monitor, no Xwayland), run with everything of the session as an
unprivileged user, as the sway session is (wayland.py). The shell gets a session bus of its own
and a private system bus, and does not see /run/systemd: on a machine booted with systemd it
would otherwise wait for logind's session, which a test has none of.

Observed from outside over the session bus only, through gnome_host.py: the windows and their
focus (org.gnome.Shell.Introspect), screenshots (org.gnome.Shell.Screenshot) and keys
(org.gnome.Mutter.RemoteDesktop).

    with GnomeDesktop(config, name=...) as d:
        app = d.launch()
        win = d.main_window(app)         # the shell's record of the window (see Shell.windows)
        d.shell.keys("alt+F4")
        d.shell.screenshot_drawn(path)   # the focused window once its page is painted
"""

import json
import os
import select
import shutil
import subprocess

from harness import MENU_BAR_ALLOWANCE, Desktop, Failure, Skip, wait_for
from wayland import WaylandDesktop

MONITOR = "1280x800"

# A system bus that only this session's processes reach; nothing on it answers, as on a
# machine without logind, accounts or network daemons.
SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class Shell:
    """The session as the test sees it, through one long-lived gnome_host.py."""

    PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnome_host.py")

    def __init__(self, desktop):
        self.desktop = desktop
        python = shutil.which("python3", path="/usr/bin:/bin")
        self.log_path = f"{desktop.root}/gnome-host.log"
        self.proc = subprocess.Popen(desktop.session_command([python, self.PROGRAM]),
                                     env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=open(self.log_path, "ab"),
                                     start_new_session=True, text=True)
        desktop.processes.append(self.proc)
        first = self._read()
        if not first.get("ready"):
            raise Failure(f"the shell's observer did not start: {first.get('error')} "
                          f"{self._log()}")
        self._keys_ready = False

    def _log(self):
        try:
            return open(self.log_path).read()[-2000:]
        except OSError:
            return ""

    def _read(self, timeout=60):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else ""
        if not line:
            raise Failure(f"the shell's observer stopped answering: {self._log()}")
        return json.loads(line)

    def request(self, op, **args):
        if self.proc.poll() is not None:
            raise Failure(f"the shell's observer has ended: {self._log()}")
        self.proc.stdin.write(json.dumps({"op": op, **args}) + "\n")
        self.proc.stdin.flush()
        reply = self._read()
        if not reply.get("ok"):
            raise Failure(f"{op} {args}: {reply.get('error')}")
        return reply.get("value")

    def windows(self):
        """The shell's windows: [{"title", "has-focus", "width", "height", "wm-class", ...}]."""
        return list(self.request("windows").values())

    def window(self, title):
        return next((w for w in self.windows() if w.get("title") == title), None)

    def focused(self):
        return next((w for w in self.windows() if w.get("has-focus")), None)

    def leave_overview(self):
        self.request("overview", active=False)

    def keys(self, *chords):
        """Each chord ("a", "Return", "alt+F4") pressed and released through a remote-desktop
        session. The session's first event only sets up its keyboard, so one modifier goes
        first."""
        if not self._keys_ready:
            self.request("keys", chords=["Shift_L"])
            self._keys_ready = True
        self.request("keys", chords=list(chords))

    def screenshot_drawn(self, path, timeout=30):
        """The focused window (with its frame) once its page is painted: more colours than a
        blank web view below the menu bar."""
        runtime = self.desktop.env["XDG_RUNTIME_DIR"]
        shot = os.path.join(runtime, "window.png")  # where the session's user may write

        def drawn():
            self.request("screenshot_window", path=shot)
            return self.desktop.colours(shot, MENU_BAR_ALLOWANCE) > 64
        wait_for("the page to be drawn", drawn, timeout, step=0.5)
        shutil.copyfile(shot, path)
        return path


class GnomeDesktop(WaylandDesktop):
    """Desktop (harness.py) with GNOME Shell in place of Xvfb and openbox."""

    TOOLS = ("gnome-shell", "dbus-daemon", "unshare", "convert")

    def session_environment(self):
        return {"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
                "XDG_SESSION_DESKTOP": "gnome", "GNOME_SHELL_SESSION_MODE": "user"}

    def _start_display(self):
        hide_systemd = os.path.isdir("/run/systemd")
        if hide_systemd and os.geteuid() != 0:
            raise Skip("/run/systemd can be hidden from the shell only by root")
        # The shell's own buses first: it needs both when it starts.
        socket = f"{self.env['XDG_RUNTIME_DIR']}/system_bus_socket"
        config = f"{self.root}/system-bus.conf"
        with open(config, "w") as f:
            f.write(SYSTEM_BUS_CONFIG.format(socket=socket))
        self.hand_over()
        self.system_bus = self._spawn(["dbus-daemon", "--nofork", f"--config-file={config}"],
                                      "system-bus.log")
        wait_for("the private system bus", lambda: os.path.exists(socket), timeout=30)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={socket}"
        # The harness's session bus, as the session's user.
        Desktop._start_bus(self)

        runtime = self.env["XDG_RUNTIME_DIR"]
        shell = ["gnome-shell", "--headless", "--wayland", "--no-x11",
                 "--virtual-monitor", MONITOR]
        if hide_systemd:
            # A mount namespace of the shell's own, where /run/systemd is an empty directory;
            # the shell then runs as the session's user.
            shell = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     'mount -t tmpfs tmpfs /run/systemd && exec "$@"', "sh",
                     *self.session_command(shell)]
            self.gnome = Desktop._spawn(self, shell, "gnome-shell.log")
        else:
            self.gnome = self._spawn(shell, "gnome-shell.log")

        def display():
            if self.gnome.poll() is not None:
                raise Failure(f"gnome-shell exited with {self.gnome.returncode}: "
                              f"{open(self.root + '/gnome-shell.log').read()[-3000:]}")
            return next((n for n in os.listdir(runtime)
                         if n.startswith("wayland-") and not n.endswith(".lock")), None)
        self.env["WAYLAND_DISPLAY"] = wait_for("the compositor's socket", display, timeout=60)
        self.shell = Shell(self)
        wait_for("the shell to answer", self._answering, timeout=60, step=0.5)
        # The shell starts in its overview, where no window has the focus.
        self.shell.leave_overview()

    def _answering(self):
        if self.gnome.poll() is not None:
            raise Failure(f"gnome-shell exited with {self.gnome.returncode}: "
                          f"{open(self.root + '/gnome-shell.log').read()[-3000:]}")
        try:
            self.shell.windows()
            return True
        except Failure as failure:
            if "stopped answering" in str(failure) or "has ended" in str(failure):
                raise
            return False

    def _start_bus(self):
        pass  # started with the display, before the shell

    def _start_keyboard(self):
        pass

    def colours(self, path, skip_top=0):
        crop = ["-crop", f"+0+{skip_top}", "+repage"] if skip_top else []
        out = subprocess.run(["convert", path, *crop, "-format", "%k", "info:"],
                             capture_output=True, text=True, timeout=30)
        return int(out.stdout.strip() or 0)

    # ---- the program, as the shell sees it

    def main_window(self, proc, timeout=30):
        def found():
            if proc.poll() is not None:
                raise Failure(f"vantro exited with {proc.returncode}: {self.output()}")
            return self.shell.window("Vantro")
        return wait_for("the Vantro window", found, timeout)

    def keys(self, *chords):
        self.shell.keys(*chords)

