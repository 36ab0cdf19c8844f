"""End-to-end cases of one instance per user and of how the instance presents itself: two
accounts with desktops of their own, the startup id a launch hands to the running instance,
and the dialogs standing over the window."""

import configparser
import os
import pwd
import shutil
import subprocess
import tempfile
import time

from harness import (Failure, Skip, XDisplay, handoff_listening, handoff_socket_path, holds_for,
                     processes, wait_for)
from registry import case, check

HERE = os.path.dirname(os.path.abspath(__file__))
ENTRY = os.path.join(HERE, "..", "..", "resources", "desktop", "vantro.desktop")
UPDATE_MENU_ITEM = "Check for Updates\u2026"
NO_UPDATE_FEED = "/downloads/linux/latest.json"
# The product mark's green, what the About dialog shows as its logo.
MARK_GREEN = "#1E6B52"


def xprop(x, window, name):
    """One property of a window as xprop prints it ("" when unset)."""
    out = x.run("xprop", "-id", hex(window), name, check=False).strip()
    return "" if "not found" in out or "no such atom" in out else out


def transient_for(x, window):
    out = xprop(x, window, "WM_TRANSIENT_FOR")
    return int(out.rsplit(" ", 1)[-1], 16) if "window id #" in out else None


def handed_off(proc, what, timeout=15):
    try:
        code = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} was still running after {timeout}s") from None
    check(code == 0, f"{what} exited with {code}")


# ---- two users ------------------------------------------------------------------------------------

class UserSession:
    """A desktop of one account: its own X display, window manager, session bus, HOME and
    runtime directory, with the program's desktop entry as its handler of pelmora: URLs. Its
    processes run as that user and are ended with the case's desktop."""

    def __init__(self, d, name):
        try:
            entry = pwd.getpwnam(name)
        except KeyError:
            out = subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                                  "--shell", "/usr/sbin/nologin", name],
                                 capture_output=True, text=True, timeout=60)
            if out.returncode != 0:
                raise Skip(f"cannot create the user {name}: {out.stderr.strip()}")
            entry = pwd.getpwnam(name)
        self.d, self.name, self.uid, self.gid = d, name, entry.pw_uid, entry.pw_gid
        # The case's directory is root's; each user may pass through it into its own.
        os.chmod(d.root, 0o711)
        self.root = tempfile.mkdtemp(prefix=f"{name}-", dir=d.root)
        # A short runtime directory of the user's, as logind makes /run/user/<uid>.
        self.runtime_dir = tempfile.mkdtemp(prefix="run-")
        d.cleanup_dirs.append(self.runtime_dir)
        home = f"{self.root}/home"
        self.env = {
            "PATH": d.env["PATH"], "HOME": home, "USER": name, "LOGNAME": name,
            "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
            "XDG_CACHE_HOME": f"{home}/.cache", "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": f"{self.root}/tmp", "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        self._install_desktop_entry()
        for top in (self.root, self.runtime_dir):
            for base, dirs, files in os.walk(top):
                for n in [base, *(os.path.join(base, f) for f in dirs + files)]:
                    os.lchown(n, self.uid, self.gid)
        os.chmod(self.runtime_dir, 0o700)
        self.handoff_socket = handoff_socket_path(self.runtime_dir, self.uid)
        self.launches = 0

    def _install_desktop_entry(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(ENTRY)
        entry = parser["Desktop Entry"]
        command, *rest = entry["Exec"].split()
        entry["Exec"] = " ".join([self.d.config["vantro"], *rest])
        apps = f"{self.env['XDG_DATA_HOME']}/applications"
        os.makedirs(apps, exist_ok=True)
        with open(f"{apps}/vantro.desktop", "w") as f:
            parser.write(f, space_around_delimiters=False)
        with open(f"{self.env['XDG_CONFIG_HOME']}/mimeapps.list", "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/pelmora=vantro.desktop\n")

    def spawn(self, args, log_name, app=False, **kwargs):
        log = open(f"{self.root}/{log_name}", "ab")
        proc = subprocess.Popen(args, env=kwargs.pop("env", self.env), stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL, start_new_session=True, cwd=self.root,
                                user=self.uid, group=self.gid, extra_groups=[], **kwargs)
        self.d.processes.append(proc)
        if app:
            self.d.apps.append(proc)
        return proc

    def start(self):
        read_fd, write_fd = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        check(number, f"{self.name}'s Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        self.x = XDisplay(self.env)
        self.d.displays.append(self.x)
        self.spawn(["openbox", "--sm-disable"], "openbox.log")
        wait_for(f"{self.name}'s window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 self.x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
        read_fd, write_fd = os.pipe()
        self.spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
                   "dbus.log", pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            address = pipe.readline().strip()
        check(address, f"{self.name}'s session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def launch(self, *args):
        self.launches += 1
        return self.spawn([self.d.config["vantro"], *args], f"vantro-{self.launches}.log", app=True)

    def output(self):
        text = ""
        for n in sorted(os.listdir(self.root)):
            if n.startswith("vantro-"):
                text += f"--- {n}\n" + open(os.path.join(self.root, n), errors="replace").read()[-1500:]
        return text

    def instances(self):
        """Process ids of this user's running vantro programs. A child the program has forked
        shows its executable until it runs its own (the engine starts its helpers so), so a
        process whose parent is one of them is left out."""
        exe = os.path.realpath(self.d.config["vantro"])
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                if os.stat(f"/proc/{pid}").st_uid == self.uid and os.readlink(f"/proc/{pid}/exe") == exe:
                    with open(f"/proc/{pid}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                            found.append(int(pid))
            except OSError:
                pass
        parents = {pid: ppid for pid, ppid, _ in processes()}
        return [pid for pid in found if parents.get(pid) not in found]

    def main_window(self, proc, timeout=60):
        def found():
            if proc.poll() is not None:
                raise Failure(f"{self.name}'s vantro exited with {proc.returncode}: {self.output()}")
            wins = [w for w in self.x.windows_of(proc.pid) if self.x.title(w) == "Vantro"]
            return wins[0] if wins else None
        return wait_for(f"{self.name}'s window", found, timeout)

    def gio_open(self, url):
        log = f"{self.root}/gio.log"
        with open(log, "ab") as f:
            code = subprocess.run(["gio", "open", url], env=self.env, stdout=f, stderr=f,
                                  stdin=subprocess.DEVNULL, timeout=60, cwd=self.root,
                                  user=self.uid, group=self.gid, extra_groups=[]).returncode
        check(code == 0, f"{self.name}'s gio open failed ({code}): {open(log).read()[-1500:]}")

    def hide(self, win):
        self.x.send_close_request(win)
        wait_for(f"{self.name}'s window to hide", lambda: not self.x.is_mapped(win))


@case()
def two_users_each_keep_one_instance(d, artifacts):
    """Two accounts, each on a desktop of its own, launch at the same moment: each gets exactly
    one instance, listening in its own runtime directory. Each one's second launch and each
    one's sign-in return through the desktop (gio open) reach its own instance only; killing one
    user's instance leaves the other's guard whole."""
    if os.geteuid() != 0:
        raise Skip("creating users and running their desktops takes root")
    users = [UserSession(d, "vantro-e2e-a"), UserSession(d, "vantro-e2e-b")]
    for u in users:
        u.start()
    # Both first launches, and a second one of each right behind them.
    launches = [(u, u.launch(), u.launch()) for u in users]
    wins = []
    for u, a, b in launches:
        wait_for(f"{u.name}'s launches to settle", lambda: len(u.instances()) <= 1 and
                 (a.poll() is not None or b.poll() is not None), timeout=60)
        running = [p for p in (a, b) if p.poll() is None]
        codes = [p.returncode for p in (a, b) if p.poll() is not None]
        check(len(running) == 1 and codes == [0],
              f"{u.name}: {len(running)} launches kept running, the others exited with {codes}: "
              f"{u.output()}")
        u.instance = running[0]
        wins.append(u.main_window(u.instance))
        check(u.instances() == [u.instance.pid], f"{u.name}'s instances: {u.instances()}")
        wait_for(f"{u.name}'s instance to listen in its directory",
                 lambda: handoff_listening(u.handoff_socket))
        st = os.lstat(u.handoff_socket)
        check(st.st_uid == u.uid, f"{u.handoff_socket} belongs to uid {st.st_uid}, not {u.uid}")
    check(users[0].handoff_socket != users[1].handoff_socket, "both users share one socket path")

    def only_own(k, what):
        """After user k's action: k's window is shown, the other's stays hidden, one instance
        each."""
        other = 1 - k
        wait_for(f"{users[k].name}'s window to be shown by {what}",
                 lambda: users[k].x.is_mapped(wins[k]))
        check(holds_for(lambda: not users[other].x.is_mapped(wins[other]), 1.0),
              f"{what} of {users[k].name} showed {users[other].name}'s window")
        for u in users:
            check(u.instances() == [u.instance.pid], f"{u.name}'s instances after {what}: {u.instances()}")

    for k, u in enumerate(users):
        for v, w in zip(users, wins):
            v.hide(w)
        handed_off(u.launch(), f"{u.name}'s second launch")
        only_own(k, "a second launch")

        for v, w in zip(users, wins):
            v.hide(w)
        pages = len(d.top_documents())
        u.gio_open(f"pelmora://auth/callback?code={u.name}")
        d.wait_document(f"/auth/callback?code={u.name}", after=pages, timeout=30)
        only_own(k, "gio open")
        check([l.target for l in d.top_documents()[pages:]].count(f"/auth/callback?code={u.name}") == 1,
              f"the sign-in return of {u.name} was loaded more than once")

    # One user's instance dies the hard way: the other's guard does not notice.
    a, b = users
    d.kill_instance(a.instance)
    check(b.instances() == [b.instance.pid], f"{b.name}'s instance went with {a.name}'s")
    check(handoff_listening(b.handoff_socket), f"{b.name}'s instance stopped listening")
    b.hide(wins[1])
    handed_off(b.launch(), f"{b.name}'s launch after {a.name}'s instance was killed")
    wait_for(f"{b.name}'s window to be shown", lambda: b.x.is_mapped(wins[1]))
    check(b.instances() == [b.instance.pid], f"{b.name}'s instances: {b.instances()}")
    # And the killed one's next launch recovers its own stale socket.
    a.instance = a.launch()
    a.main_window(a.instance)
    wait_for(f"{a.name}'s new instance to listen", lambda: handoff_listening(a.handoff_socket))
    check(holds_for(lambda: a.instances() == [a.instance.pid], 1.0),
          f"{a.name}'s instances after the recovery: {a.instances()}")


# ---- the launch's startup id -------------------------------------------------------------------

@case()
def second_launch_hands_over_its_startup_id(d, artifacts):
    """A launch the desktop started with a startup id (DESKTOP_STARTUP_ID, as launchers set it
    on X11) hands it to the running instance with its message: the instance's window carries it
    as _NET_STARTUP_ID and becomes the active window. A launch without one changes nothing of
    it."""
    first = d.launch()
    win = d.main_window(first)
    d.wait_document("/portfolio")
    check(xprop(d.x, win, "_NET_STARTUP_ID") == "", "the window has a startup id of its own")
    for round, startup_id in enumerate(("vantro-e2e-launch-1", "vantro-e2e-launch-2")):
        d.x.send_close_request(win)
        wait_for("the window to hide", lambda: not d.x.is_mapped(win))
        log = f"vantro-startup-{round}.log"
        later = d._spawn([d.config["vantro"]], log, env=dict(d.env, DESKTOP_STARTUP_ID=startup_id))
        d.apps.append(later)
        code = later.wait(15)
        check(code == 0, f"the launch exited with {code}: {d.output(log)}")
        wait_for("the window to be shown", lambda: d.x.is_mapped(win))
        wait_for(f"the window to carry the startup id {startup_id}",
                 lambda: xprop(d.x, win, "_NET_STARTUP_ID") == f'_NET_STARTUP_ID(UTF8_STRING) = "{startup_id}"')
        wait_for("the window to be the active window", lambda: d.x.run(
            "xprop", "-root", "_NET_ACTIVE_WINDOW", check=False).strip().endswith(hex(win)))
    check(first.poll() is None, f"the instance exited: {d.output()}")


# ---- dialogs over the window -------------------------------------------------------------------

def dialog_window(d, pid, main):
    """The program's one shown window that is not its main window."""
    def found():
        wins = [w for w in d.x.windows_of(pid) if w != main and d.x.is_mapped(w)]
        return wins[0] if len(wins) == 1 else None
    return wait_for("the dialog's window", found)


def green_pixels(d, path):
    out = d.x.run("convert", path, "-fuzz", "6%", "-fill", "white", "-opaque", MARK_GREEN,
                  "-fill", "black", "+opaque", "white", "-format", "%[fx:mean*w*h]", "info:")
    return int(float(out.strip() or 0))


@case(accessibility=True, service_args=["--no-content", NO_UPDATE_FEED])
def dialogs_stand_over_the_shown_window(d, artifacts):
    """While the window is shown, an alert is transient for it and modal to it, and the About
    dialog is transient for it and shows the product's mark rather than a missing-image
    placeholder."""
    app = d.launch()
    win = d.main_window(app)
    d.wait_document("/portfolio")

    d.a11y.choose_menu_item(UPDATE_MENU_ITEM)
    d.a11y.wait_dialog("No update")
    alert = dialog_window(d, app.pid, win)
    check(transient_for(d.x, alert) == win,
          f"the alert is transient for {transient_for(d.x, alert)}, not the window {win:#x}")
    check("_NET_WM_STATE_MODAL" in xprop(d.x, alert, "_NET_WM_STATE"),
          f"the alert is not modal: {xprop(d.x, alert, '_NET_WM_STATE')}")
    d.a11y.press("No update", "OK")
    wait_for("the alert to close", lambda: not d.a11y.dialogs())

    d.a11y.choose_menu_item("About Vantro")
    wait_for("the About dialog", lambda: d.a11y.dialogs())
    about = dialog_window(d, app.pid, win)
    check(transient_for(d.x, about) == win,
          f"the About dialog is transient for {transient_for(d.x, about)}, not the window {win:#x}")
    shot = os.path.join(d.root, "about.png")
    # The mark is 128 x 128 with about 10,000 pixels of its green; a placeholder has none.
    def mark_drawn():
        d.x.screenshot(about, shot)
        return green_pixels(d, shot) > 5000
    try:
        wait_for("the About dialog to show the product's mark", mark_drawn)
    finally:
        if artifacts:
            shutil.copy(shot, os.path.join(artifacts, "about-dialog.png"))
    d.x.send_close_request(about)
    wait_for("the About dialog to close", lambda: not d.a11y.dialogs())

    check(app.poll() is None, f"vantro exited: {d.output()}")


@case(accessibility=True)
def alert_of_a_hidden_window_stands_alone(d, artifacts):
    """With the window hidden in the tray, the schedule's first run installs a release and its
    alert "Update ready" still shows, as a window of its own: transient for nothing, and the
    window stays hidden."""
    import cases_updates
    module = cases_updates.next_module(d)
    installed = cases_updates.make_application(d, os.path.join(d.root, "apps", "Vantro"))
    release = cases_updates.make_application(d, os.path.join(d.root, "release", "Vantro"),
                                             module=module)
    cases_updates.publish(d, release, "1.0.3")
    app, win = cases_updates.start(d, program=os.path.join(installed, "vantro"))
    d.x.send_close_request(win)
    wait_for("the window to hide", lambda: not d.x.is_mapped(win))
    d.a11y.wait_dialog("Update ready", timeout=90)
    alert = dialog_window(d, app.pid, win)
    check(transient_for(d.x, alert) is None,
          f"the alert of a hidden window is transient for {transient_for(d.x, alert)}")
    check("_NET_WM_STATE_MODAL" not in xprop(d.x, alert, "_NET_WM_STATE"),
          "the alert of a hidden window is modal")
    check(not d.x.is_mapped(win), "the window was shown for the alert")
    d.a11y.press("Update ready", "Later")
    wait_for("the alert to close", lambda: not d.a11y.dialogs())
    check(app.poll() is None, f"vantro exited: {d.output()}")
