"""End-to-end cases of the update routine: "Check for Updates…" from the menu bar and the
schedule's first run, against the demo service's feed, with the alerts read and answered through
the accessibility tree. Releases are made by the project's own release tool and signed with the
demo key; the program runs from an application directory of its own in the case's HOME, which
an update replaces."""

import hashlib
import os
import shutil
import subprocess
import tempfile

from harness import Failure, Skip, holds_for, wait_for
from registry import case, check

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_RELEASE = os.path.join(HERE, "..", "..", "tools", "release", "make-release")
FEED = "/downloads/linux/latest.json"
IDENTIFIER = "com.pelmora.desktop"
MENU_ITEM = "Check for Updates\u2026"


# ---- application directories and releases -------------------------------------------------------

def application_files(d):
    """The files of the build's application directory: the launcher, the application module,
    the update helper, the window shell module and the privileged helper."""
    bin_dir = os.path.dirname(os.path.abspath(d.config["vantro"]))
    names = ["vantro", "vantro-app.so", "vantro-update", "vantro-exchange"]
    names += sorted(n for n in os.listdir(bin_dir) if n.startswith("vantro-shell-") and n.endswith(".so"))
    return [(n, os.path.join(bin_dir, n)) for n in names]


def make_application(d, path, module=None):
    """An application directory at path, as an install puts it: the program's files (with
    module in place of the application module when given) and the marker an update checks."""
    os.makedirs(path)
    for name, source in application_files(d):
        if name == "vantro-app.so" and module:
            source = module
        shutil.copy2(source, os.path.join(path, name))
    with open(os.path.join(path, ".vantro-bundle"), "w") as f:
        f.write(IDENTIFIER + "\n")
    return path


def manifest(path):
    """Every file below path with its SHA-256, for "unchanged" checks."""
    out = {}
    for root, dirs, files in os.walk(path):
        for name in files:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, path)] = hashlib.sha256(f.read()).hexdigest()
    return out


def next_module(d):
    module = d.config.get("next_module")
    if not module or not os.path.exists(module):
        raise Skip("no application module built as the next version (--next-module)")
    return module


def publish(d, bundle, version):
    """Signs bundle as release version with the demo key through the release tool and puts the
    archive, its signature and the feed where the demo service serves them."""
    key = d.config.get("update_key")
    if not key or not os.path.exists(key):
        raise Skip("no demo update key (--update-key)")
    out = subprocess.run([MAKE_RELEASE, "--bundle", bundle, "--version", version, "--secret-key", key,
                          "--base-url", "https://localhost:8443/downloads", "--out", d.downloads],
                         capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, f"make-release failed: {out.stderr}")
    archive = os.path.join(d.downloads, "linux", f"{os.path.basename(bundle)}-{version}-linux-x86_64.tar.gz")
    check(os.path.exists(archive), f"make-release wrote no {archive}")
    return archive


def released_file(archive, name):
    """A file of the release as the archive holds it (the release tool strips binaries, so the
    build's own file differs)."""
    import tarfile
    with tarfile.open(archive) as tar:
        member = next(m for m in tar.getmembers() if m.name.split("/", 1)[-1] == name)
        return tar.extractfile(member).read()


def ua_of(line):
    return dict(p.split("=", 1) for p in line.text.split(" ")[3:] if "=" in p).get("ua", "")


def alert_text(dialog):
    return dialog["labels"][:2], dialog["buttons"]


def expect_alert(d, title, message, buttons):
    dialog = d.a11y.wait_dialog(title)
    got = alert_text(dialog)
    check(got == ([title, message], buttons), f"the alert reads {got}, not {([title, message], buttons)}")
    return dialog


def start(d, program=None):
    app = d.launch(program=program)
    win = d.main_window(app)
    d.wait_document("/portfolio")
    return app, win


# ---- menu checks ------------------------------------------------------------------------------------

@case(accessibility=True, service_args=["--no-content", FEED])
def update_menu_check_no_update(d, artifacts):
    """"Check for Updates…" against a feed answering 204: "No update" with the running version;
    "OK" closes it."""
    app, _ = start(d)
    d.a11y.choose_menu_item(MENU_ITEM)
    expect_alert(d, "No update", "You have the latest version (1.0.2).", ["OK"])
    got = wait_for("the feed request", lambda: d.update_requests())
    check(all((l.path, l.status) == (FEED, 204) for l in got), f"update requests: {got}")
    check(ua_of(got[0]) == "vantro-updater/1.0.2", f"the check's user agent: {got[0]}")
    d.a11y.press("No update", "OK")
    wait_for("the alert to close", lambda: not d.a11y.dialogs())
    check(app.poll() is None, "vantro exited")


@case(accessibility=True)
def update_menu_check_service_down(d, artifacts):
    """With the service down, "Check for Updates…" says it couldn't check."""
    app, _ = start(d)
    d.service.terminate()
    d.service.wait(10)
    d.a11y.choose_menu_item(MENU_ITEM)
    expect_alert(d, "Update", "Couldn't check for updates. Check your connection and try again.", ["OK"])
    d.a11y.press("Update", "OK")
    check(app.poll() is None, "vantro exited")


@case(accessibility=True)
def update_bad_signature_keeps_application(d, artifacts):
    """A release whose archive does not match its signature: "Check for Updates…" says the update
    didn't download, and the application directory is unchanged."""
    installed = make_application(d, os.path.join(d.root, "apps", "Vantro"))
    release = make_application(d, os.path.join(d.root, "release", "Vantro"))
    archive = publish(d, release, "1.0.3")
    with open(archive, "r+b") as f:
        f.seek(os.path.getsize(archive) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x40]))
    before = manifest(installed)
    app, _ = start(d, program=os.path.join(installed, "vantro"))
    d.a11y.choose_menu_item(MENU_ITEM)
    expect_alert(d, "Update", "The update didn't download. Try again later.", ["OK"])
    got = [(l.path, l.status) for l in d.update_requests()]
    check((FEED, 200) in got and any(p.endswith(".tar.gz") and s == 200 for p, s in got),
          f"the run did not fetch the feed and the archive: {got}")
    check(manifest(installed) == before, "the application directory changed")
    check(sorted(os.listdir(os.path.dirname(installed))) == ["Vantro"],
          f"left beside the application: {os.listdir(os.path.dirname(installed))}")
    check(app.poll() is None, "vantro exited")


# ---- the schedule -------------------------------------------------------------------------------------

@case(accessibility=True)
def update_scheduled_install_and_restart(d, artifacts):
    """The schedule's first run, about 20 s after start, installs a real signed 1.0.3 while the
    window is hidden and says so; "Restart now" ends the 1.0.2 program and the 1.0.3 one, started
    from the replaced directory, shows its window and checks with its own user agent."""
    module = next_module(d)
    installed = make_application(d, os.path.join(d.root, "apps", "Vantro"))
    release = make_application(d, os.path.join(d.root, "release", "Vantro"), module=module)
    archive = publish(d, release, "1.0.3")
    app, win = start(d, program=os.path.join(installed, "vantro"))
    d.x.send_close_request(win)
    wait_for("the window to hide", lambda: d.x.info(win)["map_state"] == "IsUnMapped")

    expect_alert(d, "Update ready", "Vantro 1.0.3 is ready. Restart now to use it, or it opens next time.",
                 ["Restart now", "Later"])
    check(not d.x.is_mapped(win), "the window was shown for the alert")
    first = d.update_requests()
    check(first and all(ua_of(l) == "vantro-updater/1.0.2" for l in first),
          f"the 1.0.2 program's update requests: {first}")
    with open(os.path.join(installed, "vantro-app.so"), "rb") as a:
        check(a.read() == released_file(archive, "vantro-app.so"), "the application directory does not hold 1.0.3")

    # The running program's file was replaced with the directory: the kernel names it removed.
    launcher = os.path.join(installed, "vantro")
    running = os.readlink(f"/proc/{app.pid}/exe")
    check(running != launcher, f"the 1.0.2 program still runs from {running}")

    seen = len(d.update_requests())
    d.a11y.press("Update ready", "Restart now")
    # The 1.0.2 program ends by starting the new launcher in its place (same process id).
    def relaunched():
        try:
            return os.readlink(f"/proc/{app.pid}/exe") == launcher
        except OSError:
            return False
    wait_for("the program to be started again from the replaced directory", relaunched, timeout=30)
    # X may give the new window the old one's id, so any shown Vantro window from here on counts.
    wait_for("the 1.0.3 window", lambda: any(d.x.is_mapped(w) for w in d.x.windows_of(app.pid)
                                             if d.x.title(w) == "Vantro"), timeout=60)
    check(app.poll() is None, "the restarted program is not running")
    # Its own first scheduled check, 20 s after its start.
    later = wait_for("an update request of the 1.0.3 program",
                     lambda: d.update_requests()[seen:], timeout=90)
    check(all(ua_of(l) == "vantro-updater/1.0.3" for l in later), f"after the restart: {later}")
    check(holds_for(lambda: not d.a11y.dialogs(), 1.0), "the 1.0.3 program announced an update")
    check(any(d.x.is_mapped(w) for w in d.x.windows_of(app.pid) if d.x.title(w) == "Vantro"),
          "the new window is not shown")


@case(accessibility=True)
def update_later_then_menu_check_installs_again(d, artifacts):
    """After "Later" the 1.0.2 program keeps running from files the update removed; a menu
    check still finds its own application directory, installs the same release again and says
    so again."""
    module = next_module(d)
    installed = make_application(d, os.path.join(d.root, "apps", "Vantro"))
    release = make_application(d, os.path.join(d.root, "release", "Vantro"), module=module)
    publish(d, release, "1.0.3")
    app, _ = start(d, program=os.path.join(installed, "vantro"))
    ready = ("Update ready", "Vantro 1.0.3 is ready. Restart now to use it, or it opens next time.",
             ["Restart now", "Later"])
    expect_alert(d, *ready)
    d.a11y.press("Update ready", "Later")
    wait_for("the alert to close", lambda: not d.a11y.dialogs())
    archives = lambda: [l for l in d.update_requests() if l.path.endswith(".tar.gz")]
    check(len(archives()) == 1, f"downloads so far: {archives()}")
    # Mark the installed copy, so the second install is seen replacing it.
    with open(os.path.join(installed, "marker-of-first-install"), "w") as f:
        f.write("1")
    d.a11y.choose_menu_item(MENU_ITEM)
    expect_alert(d, *ready)
    check(len(archives()) == 2, f"the menu check did not download again: {archives()}")
    check(not os.path.exists(os.path.join(installed, "marker-of-first-install")),
          "the application directory was not replaced again")
    check(all(ua_of(l) == "vantro-updater/1.0.2" for l in d.update_requests()),
          "a request did not come from the running 1.0.2")
    d.a11y.press("Update ready", "Later")
    check(app.poll() is None, "vantro exited")


# ---- a package's installation, owned by root, updated by an ordinary user ----------------------
#
# Real: the program (run as an unprivileged user the case creates), its update client, the
# helper vantro-exchange (run as root), the polkit policy file the package installs, the feed and
# the signed release. Stand-ins: pkexec and the polkit agent. A fake `pkexec` on the user's PATH
# hands its command line and its standard input to the case (which runs as root, as the real
# pkexec's setuid side would); the case checks the program against the package's action file
# and then, as the agent stand-in decides, runs the helper as root with PKEXEC_UID set and that
# standard input (approves), answers 126 (the agent's dialog is dismissed) or 127 (no agent on
# the session). The installation lives in the case's
# folder, not in /opt: the action's exec.path is read relative to that prefix.

UPDATE_USER = "vantro-e2e-updates"
ACTION = "com.pelmora.desktop.update"
AWAITING = ("Update ready to install",
            "Vantro 1.0.3 is ready to install with an administrator's approval.", ["Install", "Later"])
READY = ("Update ready", "Vantro 1.0.3 is ready. Restart now to use it, or it opens next time.",
         ["Restart now", "Later"])
NOT_APPROVED = ("Update", "Vantro 1.0.3 needs an administrator's approval to install. It was not installed.",
                ["OK"])

FAKE_PKEXEC = """#!/bin/sh
# Stands in for pkexec: the case, running as root, answers through the spool folder.
spool='{spool}'
id=$$
cat > "$spool/in.$id" || exit 127
printf '%s\\n' "$@" > "$spool/req.$id.tmp" && mv "$spool/req.$id.tmp" "$spool/req.$id" || exit 127
while [ ! -e "$spool/ans.$id" ]; do sleep 0.1; done
cat "$spool/err.$id" >&2
exit "$(cat "$spool/ans.$id")"
"""


def ensure_user():
    if os.geteuid() != 0:
        raise Skip("running the program as another user takes root")
    if not shutil.which("useradd"):
        raise Skip("useradd is not installed")
    import pwd
    try:
        entry = pwd.getpwnam(UPDATE_USER)
    except KeyError:
        out = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                              "--user-group", UPDATE_USER], capture_output=True, text=True)
        if out.returncode != 0:
            raise Skip(f"cannot create the user {UPDATE_USER}: {out.stderr.strip()}")
        entry = pwd.getpwnam(UPDATE_USER)
    return entry.pw_uid, entry.pw_gid


def policy_action(d):
    """The package's polkit action, as the build made it for the .deb."""
    import xml.etree.ElementTree as ET
    build = os.path.dirname(os.path.dirname(os.path.abspath(d.config["vantro"])))
    path = os.path.join(build, "package", f"{IDENTIFIER}.policy")
    if not os.path.isfile(path):
        raise Skip(f"no polkit policy in the build tree ({path})")
    for action in ET.parse(path).getroot().findall("action"):
        if action.get("id") == ACTION:
            return {
                "exec_path": next((a.text for a in action.findall("annotate")
                                   if a.get("key") == "org.freedesktop.policykit.exec.path"), None),
                "allow_active": action.findtext("defaults/allow_active"),
                "message": action.findtext("message", ""),
            }
    raise Failure(f"the policy has no action {ACTION}")


class AgentStandIn:
    """Answers the fake pkexec's requests, as polkit and an agent would: "approve", "refuse"
    (the dialog dismissed) or "none" (no agent)."""

    def __init__(self, d, prefix, uid, mode):
        import threading
        self.d, self.prefix, self.uid, self.mode = d, prefix, uid, mode
        self.action = policy_action(d)
        self.requests = []
        self.inputs = []  # the first bytes of each request's standard input
        self.spool = os.path.join(d.root, "pkexec-spool")
        os.makedirs(self.spool)
        os.chmod(self.spool, 0o1733)
        self.bin = os.path.join(d.root, "pkexec-bin")
        os.makedirs(self.bin)
        with open(os.path.join(self.bin, "pkexec"), "w") as f:
            f.write(FAKE_PKEXEC.format(spool=self.spool))
        os.chmod(os.path.join(self.bin, "pkexec"), 0o755)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _answer(self, argv, stdin):
        helper = argv[0] if argv else ""
        # The action covers exactly the helper at its installed path, with any arguments.
        if helper != self.prefix + (self.action["exec_path"] or ""):
            return 127, f"Error executing command as another user: {argv} is not {ACTION}\n"
        if self.action["allow_active"] != "auth_admin_keep":
            return 127, "the action does not ask for an administrator\n"
        if self.mode == "refuse":
            return 126, "Error executing command as another user: Request dismissed\n"
        if self.mode == "none":
            return 127, "Error executing command as another user: No authentication agent found.\n"
        out = subprocess.run(argv, stdin=stdin, capture_output=True, text=True, timeout=120,
                             env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID": str(self.uid)})
        return out.returncode, out.stderr

    def _serve(self):
        while not self.stopping.is_set():
            for name in sorted(os.listdir(self.spool)):
                if not name.startswith("req.") or name.endswith(".tmp"):
                    continue
                rid = name[4:]
                with open(os.path.join(self.spool, name)) as f:
                    argv = f.read().splitlines()
                os.unlink(os.path.join(self.spool, name))
                self.requests.append(argv)
                # pkexec passes its standard input through to the program it runs.
                with open(os.open(os.path.join(self.spool, f"in.{rid}"), os.O_RDONLY | os.O_NOFOLLOW), "rb",
                          buffering=0) as stdin:
                    self.inputs.append(stdin.read(64))
                    stdin.seek(0)
                    status, err = self._answer(argv, stdin)
                os.unlink(os.path.join(self.spool, f"in.{rid}"))
                with open(os.path.join(self.spool, f"err.{rid}"), "w") as f:
                    f.write(err)
                with open(os.path.join(self.spool, f"ans.{rid}.tmp"), "w") as f:
                    f.write(str(status))
                for n in (f"err.{rid}", f"ans.{rid}.tmp"):
                    os.chmod(os.path.join(self.spool, n), 0o644)
                os.rename(os.path.join(self.spool, f"ans.{rid}.tmp"), os.path.join(self.spool, f"ans.{rid}"))
            self.stopping.wait(0.1)

    def stop(self):
        self.stopping.set()
        self.thread.join(5)


class UserSession:
    """The ordinary user's side of the desktop: the case's display, and a session bus, an
    accessibility bus and XDG directories of the user's own (a bus admits its own user only)."""

    def __init__(self, d, uid, gid, path_first):
        from harness import Accessibility
        self.d, self.uid, self.gid = d, uid, gid
        base = os.path.join(d.root, "user")
        self.env = {
            "PATH": f"{path_first}:/usr/bin:/bin",
            "HOME": f"{base}/home",
            "XDG_CONFIG_HOME": f"{base}/home/.config",
            "XDG_DATA_HOME": f"{base}/home/.local/share",
            "XDG_CACHE_HOME": f"{base}/home/.cache",
            # Short, as the desktop's own: the web engine's sandbox puts sockets in it.
            "XDG_RUNTIME_DIR": tempfile.mkdtemp(prefix="rt-"),
            "TMPDIR": f"{base}/tmp",
            "DISPLAY": d.env["DISPLAY"],
            "LANG": "C.UTF-8",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        for root, dirs, files in os.walk(base):
            for n in [root] + [os.path.join(root, x) for x in dirs + files]:
                os.chown(n, uid, gid)
        os.chown(self.env["XDG_RUNTIME_DIR"], uid, gid)
        d.cleanup_dirs.append(self.env["XDG_RUNTIME_DIR"])
        read_fd, write_fd = os.pipe()
        d._spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"], "user-dbus.log",
                 env=self.env, pass_fds=(write_fd,), user=uid, group=gid, extra_groups=[])
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise Failure("the user's session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher",
                                     "/usr/lib/at-spi2-core/at-spi-bus-launcher") if os.access(p, os.X_OK)), None)
        if not launcher:
            raise Skip("the accessibility bus (at-spi2-core) is missing")
        d._spawn([launcher, "--launch-immediately"], "user-at-spi.log", env=self.env, user=uid, group=gid,
                 extra_groups=[])
        session = self

        class UserAccessibility(Accessibility):
            def _run(self, *args):
                out = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups",
                                      self.python, self.PROGRAM, *args], env=session.env,
                                     capture_output=True, text=True, timeout=60)
                if out.returncode != 0:
                    raise Failure(f"accessibility.py {args} failed: {out.stderr.strip()[-1500:]}")
                import json
                return json.loads(out.stdout)

        self.a11y = UserAccessibility(d)
        wait_for("the user's accessibility bus", self.a11y.ready, timeout=30, step=0.2)

    def launch(self, program):
        proc = self.d._spawn([program], "vantro.log", env=self.env, user=self.uid, group=self.gid,
                             extra_groups=[])
        self.d.apps.append(proc)
        return proc

    def expect_alert(self, title, message, buttons):
        dialog = self.a11y.wait_dialog(title, timeout=60)
        got = alert_text(dialog)
        check(got == ([title, message], buttons), f"the alert reads {got}, not {([title, message], buttons)}")


def package_update(d, agent, prepare_release=None, after=None):
    """The package-install journey with the agent stand-in answering agent; prepare_release(path)
    may change the release before it is signed, and after(installed, stand_in, user) checks more
    once the journey is done."""
    uid, gid = ensure_user()
    module = next_module(d)
    os.chmod(d.root, 0o755)
    prefix = os.path.join(d.root, "pkg")
    installed = make_application(d, os.path.join(prefix, "opt", "vantro"))
    for root, dirs, files in os.walk(prefix):
        os.chmod(root, 0o755)
    release = make_application(d, os.path.join(d.root, "release", "Vantro"), module=module)
    if prepare_release:
        prepare_release(release)
    archive = publish(d, release, "1.0.3")
    before = manifest(installed)

    stand_in = AgentStandIn(d, prefix, uid, agent)
    try:
        user = UserSession(d, uid, gid, stand_in.bin)
        app = user.launch(os.path.join(installed, "vantro"))
        d.main_window(app)
        d.wait_document("/portfolio")
        # The schedule's first run: verified and waiting, and nobody has been asked.
        user.expect_alert(*AWAITING)
        check(not stand_in.requests, f"a scheduled run asked for an administrator: {stand_in.requests}")
        downloads = [l for l in d.update_requests() if l.path.endswith(".tar.gz")]
        check(len(downloads) == 1, f"downloads: {downloads}")
        user.a11y.press(AWAITING[0], "Install")

        if agent == "approve":
            user.expect_alert(*READY)
            with open(os.path.join(installed, "vantro-app.so"), "rb") as a:
                check(a.read() == released_file(archive, "vantro-app.so"), "the installation does not hold 1.0.3")
            for root, dirs, files in os.walk(installed):
                for n in [root] + [os.path.join(root, x) for x in files]:
                    st = os.lstat(n)
                    check(st.st_uid == 0 and st.st_gid == 0, f"{n} is owned by {st.st_uid}:{st.st_gid}")
            check(sorted(os.listdir(os.path.dirname(installed))) == ["vantro"],
                  f"left beside the installation: {os.listdir(os.path.dirname(installed))}")
        else:
            user.expect_alert(*NOT_APPROVED)
            check(manifest(installed) == before, "the installation changed")
            status = 126 if agent == "refuse" else 127
            wait_for("pkexec's line on stderr",
                     lambda: f"vantro: administrator approval: pkexec exited with {status}" in d.output())
        check(len(stand_in.requests) == 1, f"pkexec was asked {stand_in.requests}")
        # The helper and the directory it replaces, no path of the user's: the signed release
        # goes on standard input.
        check(stand_in.requests[0] == [os.path.join(installed, "vantro-exchange"), installed],
              f"pkexec ran {stand_in.requests[0]}")
        check(stand_in.inputs[0].startswith(b"vantro-release 1\n"),
              f"the helper's input begins {stand_in.inputs[0]!r}")
        # The "Install" run used the release kept by the scheduled one.
        downloads = [l for l in d.update_requests() if l.path.endswith(".tar.gz")]
        check(len(downloads) == 1, f"the kept release was downloaded again: {downloads}")
        check(not os.listdir(user.env["TMPDIR"]), f"unpacked as the user: {os.listdir(user.env['TMPDIR'])}")
        check(app.poll() is None, f"vantro exited: {d.output()}")
        if after:
            after(installed, stand_in, user)
    finally:
        stand_in.stop()


@case(accessibility=True)
def update_package_install_approved(d, artifacts):
    """A root-owned installation, the program run by an ordinary user: the schedule says once that
    1.0.3 is ready to install with an administrator's approval; "Install" asks (the agent
    stand-in approves), the helper puts a root-owned 1.0.3 in place, and "Update ready" follows."""
    package_update(d, "approve")


@case(accessibility=True)
def update_package_install_refused(d, artifacts):
    """The same with the agent's dialog dismissed: the user is told the update needs an
    administrator's approval and was not installed; the installation is unchanged."""
    package_update(d, "refuse")


@case(accessibility=True)
def update_package_install_no_agent(d, artifacts):
    """The same with no agent to ask (pkexec exits 127): told the same, installation unchanged."""
    package_update(d, "none")
