"""End-to-end cases of the update routine: "Check for Updates…" from the menu bar and the
schedule's first run, against the demo service's feed, with the alerts read and answered through
the accessibility tree. Releases are made by the project's own release tool and signed with the
demo key; the program runs from an application directory of its own in the case's HOME, which
an update replaces."""

import hashlib
import os
import shutil
import subprocess

from harness import Failure, Skip, holds_for, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_RELEASE = os.path.join(HERE, "..", "..", "tools", "release", "make-release")
FEED = "/downloads/linux/latest.json"
IDENTIFIER = "com.pelmora.desktop"
MENU_ITEM = "Check for Updates\u2026"

CASES = {}
DESKTOP_OPTIONS = {}


def update_case(**options):
    def register(fn):
        CASES[fn.__name__] = (fn, None)
        DESKTOP_OPTIONS[fn.__name__] = {"accessibility": True, **options}
        return fn
    return register


def register(cases):
    cases.update(CASES)


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- application directories and releases -------------------------------------------------------

def application_files(d):
    """The files of the build's application directory: the launcher, the application module,
    the update client's module, the window shell module and the privileged helper."""
    bin_dir = os.path.dirname(os.path.abspath(d.config["vantro"]))
    names = ["vantro", "vantro-app.so", "vantro-update.so", "vantro-exchange"]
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

@update_case(service_args=["--no-content", FEED])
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


@update_case()
def update_menu_check_service_down(d, artifacts):
    """With the service down, "Check for Updates…" says it couldn't check."""
    app, _ = start(d)
    d.service.terminate()
    d.service.wait(10)
    d.a11y.choose_menu_item(MENU_ITEM)
    expect_alert(d, "Update", "Couldn't check for updates. Check your connection and try again.", ["OK"])
    d.a11y.press("Update", "OK")
    check(app.poll() is None, "vantro exited")


@update_case()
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

@update_case()
def update_scheduled_install_and_restart(d, artifacts):
    """The schedule's first run, about 20 s after start, installs a real signed 1.0.3 while the
    window is hidden and says so; "Restart now" ends the 1.0.2 program and the 1.0.3 one, started
    from the replaced directory, shows its window and checks with its own user agent."""
    module = next_module(d)
    installed = make_application(d, os.path.join(d.root, "apps", "Vantro"))
    release = make_application(d, os.path.join(d.root, "release", "Vantro"), module=module)
    publish(d, release, "1.0.3")
    app, win = start(d, program=os.path.join(installed, "vantro"))
    d.x.send_close_request(win)
    wait_for("the window to hide", lambda: d.x.info(win)["map_state"] == "IsUnMapped")

    expect_alert(d, "Update ready", "Vantro 1.0.3 is ready. Restart now to use it, or it opens next time.",
                 ["Restart now", "Later"])
    check(not d.x.is_mapped(win), "the window was shown for the alert")
    first = d.update_requests()
    check(first and all(ua_of(l) == "vantro-updater/1.0.2" for l in first),
          f"the 1.0.2 program's update requests: {first}")
    with open(os.path.join(installed, "vantro-app.so"), "rb") as a, open(module, "rb") as b:
        check(a.read() == b.read(), "the application directory does not hold 1.0.3")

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


@update_case()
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
