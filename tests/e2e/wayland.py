"""A Wayland session for the end-to-end cases: sway in headless mode with a software renderer,
run, with everything of the session (its bus, the accessibility bus, the tray host, the
program), as an unprivileged user, because sway refuses to run as root. The demo service stays
with the harness. Observed from outside as under X11: windows through sway's IPC (swaymsg -t
get_tree), pixels through grim, keys through one long-lived virtual keyboard.

    with WaylandDesktop(config, name=...) as d:
        app = d.launch()
        win = d.main_window(app)           # sway's node of the window, a dict (see Sway.node)
        d.wl.screenshot_drawn(app, path)
        d.keys("ctrl+2")
"""

import contextlib
import json
import os
import pwd
import shutil
import stat
import subprocess
import tempfile

from harness import PREVIOUS_RELEASE_SOCKET, MENU_BAR_ALLOWANCE, Desktop, Failure, Skip, wait_for

# The account the session runs as when the harness is root: made once, without a home or a
# login shell; `nobody` stands in where accounts cannot be made.
SESSION_USER = "vantro-e2e-wayland"
WIDTH, HEIGHT = 1920, 1200

SWAY_CONFIG = f"""
output HEADLESS-1 resolution {WIDTH}x{HEIGHT} position 0 0
# Floating windows keep the size the program asks for, as on a desktop that does not tile.
for_window [app_id=".*"] floating enable
for_window [title=".*"] floating enable
focus_on_window_activation focus
default_border none
default_floating_border none
xwayland disable
"""


def session_account():
    """(uid, gid) of the account the session runs as; None to run it as the harness's own."""
    if os.geteuid() != 0:
        return None
    with contextlib.suppress(KeyError):
        entry = pwd.getpwnam(SESSION_USER)
        return entry.pw_uid, entry.pw_gid
    made = subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                           "--shell", "/usr/sbin/nologin", SESSION_USER],
                          capture_output=True, text=True, timeout=60)
    with contextlib.suppress(KeyError):
        entry = pwd.getpwnam(SESSION_USER)
        return entry.pw_uid, entry.pw_gid
    print(f"useradd {SESSION_USER} failed ({made.stderr.strip()}); the session runs as nobody")
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


class Sway:
    """The compositor's view, through its IPC socket."""

    def __init__(self, desktop):
        self.desktop = desktop

    def msg(self, *args, check=True):
        out = subprocess.run(self.desktop.session_command(["swaymsg", *args]),
                             env=self.desktop.env, capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise Failure(f"swaymsg {' '.join(args)} failed: {out.stdout.strip()} "
                          f"{out.stderr.strip()}")
        return out.stdout

    def command(self, criteria, command):
        replies = json.loads(self.msg(f"{criteria} {command}"))
        if not all(r.get("success") for r in replies):
            raise Failure(f"sway refused {criteria} {command}: {replies}")

    def tree(self):
        return json.loads(self.msg("-t", "get_tree", "--raw"))

    def windows(self):
        """Every window (view) in the tree, tiled, floating or full screen."""
        found, pending = [], [self.tree()]
        while pending:
            node = pending.pop()
            if node.get("pid"):
                found.append(node)
            pending += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def node(self, pid, title="Vantro"):
        """The mapped window of the process with the title: sway's node, with "id", "rect" (the
        outer rectangle), "geometry" (the surface's own size), "focused", "visible",
        "fullscreen_mode" (0 or 1). None while the window is not mapped."""
        return next((w for w in self.windows() if w["pid"] == pid and w.get("name") == title),
                    None)

    def screenshot(self, node, path):
        r = node["rect"]
        # To stdout: the session's user may not write where the harness keeps its artifacts.
        out = subprocess.run(self.desktop.session_command(
            ["grim", "-g", f"{r['x']},{r['y']} {r['width']}x{r['height']}", "-"]),
            env=self.desktop.env, capture_output=True, timeout=30)
        if out.returncode != 0 or not out.stdout:
            raise Failure(f"grim failed: {out.stderr.decode(errors='replace').strip()}")
        with open(path, "wb") as f:
            f.write(out.stdout)
        return path

    @staticmethod
    def colours(path, skip_top=0):
        crop = ["-crop", f"+0+{skip_top}", "+repage"] if skip_top else []
        out = subprocess.run(["convert", path, *crop, "-format", "%k", "info:"],
                             capture_output=True, text=True, timeout=30)
        return int(out.stdout.strip() or 0)

    def screenshot_drawn(self, pid, path, timeout=20):
        """A screenshot of the window once its page has been painted (more colours than a blank
        web view below the menu bar)."""
        def drawn():
            node = self.node(pid)
            return node and self.colours(self.screenshot(node, path), MENU_BAR_ALLOWANCE) > 64
        wait_for("the page to be drawn", drawn, timeout, step=0.3)
        return path


class WaylandDesktop(Desktop):
    """Desktop (harness.py) with sway in place of Xvfb and openbox."""

    # What the session needs on the machine.
    TOOLS = ("sway", "swaymsg", "grim", "convert")

    def __init__(self, config, **options):
        super().__init__(config, **options)
        self.account = None
        self.runtime = None
        self._as_harness = False
        self.keyboard = None

    def session_command(self, args):
        if not self.account or self._as_harness:
            return list(args)
        uid, gid = self.account
        return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", *args]

    def _spawn(self, args, log_name, **kwargs):
        return super()._spawn(self.session_command(args), log_name, **kwargs)

    def _make_home(self):
        for tool in self.TOOLS:
            if not shutil.which(tool, path=os.environ.get("PATH", "/usr/bin:/bin")):
                raise Skip(f"{tool} is missing (scripts/install-deps.sh installs it)")
        self.account = session_account()
        super()._make_home()
        # Sockets live in the runtime directory, and a Unix socket's path has at most 107
        # bytes: the case's tree is too deep for it.
        self.runtime = tempfile.mkdtemp(prefix="vantro-wl-", dir="/tmp")
        made = self.env.get("XDG_RUNTIME_DIR")
        if made and not made.startswith(self.root + "/"):
            shutil.rmtree(made, ignore_errors=True)
        self.env["XDG_RUNTIME_DIR"] = self.runtime
        if self.account:
            # The session's user owns its private tree (home, XDG directories, the runtime
            # directory at 0700) and must reach it from /.
            os.chown(self.runtime, *self.account)
            self.hand_over()
            parent = os.path.dirname(self.root)
            while parent != "/":
                if not os.stat(parent).st_mode & stat.S_IXOTH:
                    raise Skip(f"{parent} cannot be searched by other users, so the session's "
                               "user cannot reach its files")
                parent = os.path.dirname(parent)
        self.env.pop("DISPLAY", None)
        self.env.update(self.session_environment())

    def session_environment(self):
        return {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                "WLR_RENDERER": "pixman", "XDG_SESSION_TYPE": "wayland",
                "XDG_CURRENT_DESKTOP": "sway"}

    def _start_display(self):
        config = f"{self.root}/sway.conf"
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        runtime = self.env["XDG_RUNTIME_DIR"]
        self.sway = self._spawn(["sway", "--config", config], "sway.log")

        def sockets():
            if self.sway.poll() is not None:
                raise Failure(f"sway exited with {self.sway.returncode}: "
                              f"{open(self.root + '/sway.log').read()[-2000:]}")
            names = os.listdir(runtime)
            display = next((n for n in names if n.startswith("wayland-") and
                            not n.endswith(".lock")), None)
            ipc = next((n for n in names if n.startswith("sway-ipc.")), None)
            return display and ipc and (display, ipc)
        display, ipc = wait_for("the compositor's sockets", sockets, timeout=30)
        self.env["WAYLAND_DISPLAY"] = display
        self.env["SWAYSOCK"] = f"{runtime}/{ipc}"
        self.wl = Sway(self)
        wait_for("the compositor's output", lambda: json.loads(self.wl.msg("-t", "get_outputs")),
                 timeout=30)
        self._start_keyboard()

    def _start_keyboard(self):
        program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "virtual_keyboard.py")
        python = shutil.which("python3", path="/usr/bin:/bin")
        log = open(f"{self.root}/keyboard.log", "ab")
        self.keyboard = subprocess.Popen(self.session_command([python, program]), env=self.env,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=log, start_new_session=True, text=True)
        self.processes.append(self.keyboard)
        first = json.loads(self.keyboard.stdout.readline() or "{}")
        if not first.get("ready"):
            raise Failure(f"the virtual keyboard did not start: {first.get('error')} "
                          f"{open(self.root + '/keyboard.log').read()[-2000:]}")

    def _start_service(self):
        # The service reads the demo CA's key, which is the harness's.
        self._as_harness = True
        try:
            super()._start_service()
        finally:
            self._as_harness = False

    def hand_over(self):
        """Gives what the harness has written into the private tree since set-up (a
        window-state file, say) to the session's user."""
        if not self.account:
            return
        uid, gid = self.account
        for top, dirs, files in os.walk(self.root):
            for name in [top, *(os.path.join(top, n) for n in dirs + files)]:
                os.lchown(name, uid, gid)

    # ---- the program, as the compositor sees it

    def main_window(self, proc, timeout=30):
        def found():
            if proc.poll() is not None:
                raise Failure(f"vantro exited with {proc.returncode}: {self.output()}")
            return self.wl.node(proc.pid)
        return wait_for("the Vantro window", found, timeout)

    def keys(self, *chords):
        """Key presses into the focused window through the session's one virtual keyboard."""
        self.keyboard.stdin.write("keys " + " ".join(chords) + "\n")
        self.keyboard.stdin.flush()
        reply = json.loads(self.keyboard.stdout.readline() or "{}")
        if not reply.get("ok"):
            raise Failure(f"the virtual keyboard: {reply.get('error')}")

    def _remove_stale_socket(self):
        super()._remove_stale_socket()
        # What the session's user left at the machine-wide path of earlier releases.
        with contextlib.suppress(FileNotFoundError):
            st = os.lstat(PREVIOUS_RELEASE_SOCKET)
            if self.account and st.st_uid == self.account[0] and stat.S_ISSOCK(st.st_mode):
                os.unlink(PREVIOUS_RELEASE_SOCKET)

    def __exit__(self, *exc):
        if getattr(self, "keyboard", None) and self.keyboard.poll() is None:
            with contextlib.suppress(OSError):
                self.keyboard.stdin.close()
        try:
            return super().__exit__(*exc)
        finally:
            if getattr(self, "runtime", None):
                shutil.rmtree(self.runtime, ignore_errors=True)
