"""End-to-end cases of the web engine as a hostile page meets it: the web processes run in the
engine's sandbox (namespaces of their own, a seccomp filter, no new privileges) and the program
still works in it; where the sandbox cannot be set up the window says so; permission and
full-screen requests of a page are refused while the user's own full screen works; the context
menu offers nothing that opens a window or downloads."""

import os
import subprocess

from cases import (IN_APP_CALLBACK, OFFLINE_BACKGROUND, SIGN_IN_RETURN, case, chrome_height,
                   check, element, handed_off, lab, quit_normally, rects_after, wait_callback)
from harness import Failure, Skip, holds_for, process_tree, processes_named, wait_for

BUBBLEWRAP = "/usr/bin/bwrap"
NET_WORTH = "$482,310.55"
SANDBOX_LINE = "vantro: the web engine's sandbox cannot be set up, so no page is shown"


def require_working_bubblewrap():
    """Skips where this machine cannot give any program a sandbox (no bubblewrap, or the kernel
    refuses the namespaces); everywhere else the cases must pass."""
    if not os.access(BUBBLEWRAP, os.X_OK):
        raise Skip(f"{BUBBLEWRAP} is missing: install bubblewrap (scripts/install-deps.sh)")
    probe = subprocess.run([BUBBLEWRAP, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                            "true"], capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        raise Skip("bubblewrap cannot create namespaces on this machine (user namespaces "
                   f"refused?): {probe.stderr.strip()}")


def web_processes(app):
    """The engine's web-content processes below the program."""
    return processes_named(app.pid, "WebKitWebProces")


def confinement(pid):
    """The namespaces and the status lines that say how a process is confined."""
    out = {ns: os.readlink(f"/proc/{pid}/ns/{ns}") for ns in ("mnt", "pid", "net")}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Seccomp", "NoNewPrivs"):
                out[key] = value.strip()
    return out


def net_wm_state(d, win):
    atoms = d.x._property(win, "_NET_WM_STATE", 4) or []  # XA_ATOM
    return set(atoms)


def is_fullscreen(d, win):
    return d.x._atom("_NET_WM_STATE_FULLSCREEN") in net_wm_state(d, win)


def ask_window_manager_fullscreen(d, win):
    """What a user's key binding or a pager does: a _NET_WM_STATE request to the root window,
    marked as coming from the user (source 2), which the window manager carries out."""
    d.x.send_client_message(win, "_NET_WM_STATE", [1, "_NET_WM_STATE_FULLSCREEN", 0, 2],
                            to_root=True)


@case()
def engine_web_processes_sandboxed(d, artifacts):
    """Every web process of the window runs in mount, pid and network namespaces other than the
    program's, under a seccomp filter and without new privileges, and in it the page loads, the
    bridge sets the tray text, the offline page shows and the sign-in return arrives."""
    require_working_bubblewrap()
    host = d.start_tray_host()
    app = d.launch()
    win = d.main_window(app)
    host.wait_registered()
    host.wait_label(NET_WORTH, timeout=30)
    report, rects = rects_after(d, 0, "/portfolio")

    program = confinement(app.pid)
    found = web_processes(app)
    check(found, f"no web process below the program: {process_tree(app.pid)}")
    for pid in found:
        got = confinement(pid)
        shared = [ns for ns in ("mnt", "pid", "net") if got[ns] == program[ns]]
        check(not shared, f"web process {pid} shares the program's {shared} namespaces: {got}")
        check(got.get("Seccomp") == "2" and got.get("NoNewPrivs") == "1",
              f"web process {pid} is not filtered: {got}")
    print("web processes:", {pid: confinement(pid) for pid in found}, "program:", program)

    # The offline page, from the local origin.
    pages = len(d.top_documents())
    d.click_element(win, element(report, rects, "local-origin"))
    shot = os.path.join(artifacts or d.root, "sandboxed-offline.png")
    top = chrome_height(d, win, report) + 8

    def offline_shown():
        d.x.screenshot(win, shot)
        return d.x.pixel(shot, 8, top) == OFFLINE_BACKGROUND
    wait_for("the offline page", offline_shown)
    check(len(d.top_documents()) == pages, f"the service was asked for {d.top_documents()[pages:]}")

    # The sign-in return through a second launch.
    second = d.launch(SIGN_IN_RETURN, log_name="vantro-second.log")
    handed_off(d, second, "vantro-second.log")
    got = wait_callback(d, pages)
    check(got.target == IN_APP_CALLBACK, f"the window loaded {got.target}, not {IN_APP_CALLBACK}")
    check(SANDBOX_LINE not in d.output(), f"the program reported no sandbox: {d.output()}")
    quit_normally(d, app)


FAKE_BUBBLEWRAPS = {
    # Installed but not runnable: the engine could not even start it.
    "not executable": ("#!/bin/sh\nexit 0\n", 0o644,
                       "bubblewrap (/usr/bin/bwrap) is missing or cannot be run"),
    # What bubblewrap says where the kernel refuses unprivileged user namespaces.
    "namespaces refused": (
        "#!/bin/sh\necho 'bwrap: No permissions to create new namespace, likely because the "
        "kernel does not allow non-privileged user namespaces.' >&2\nexit 1\n", 0o755,
        "bubblewrap could not create the sandbox's namespaces (bwrap: No permissions"),
}


@case(accessibility=True)
def engine_sandbox_failure_explained(d, artifacts):
    """Where bubblewrap cannot set the sandbox up, the program neither aborts nor shows a blank
    window: the window explains (read through the accessibility tree), stderr says it in one
    line, no page of the service is ever asked for, and the program quits normally."""
    if not os.access(BUBBLEWRAP, os.F_OK):
        raise Skip(f"{BUBBLEWRAP} is missing, so it cannot be replaced by a failing one here")
    if os.geteuid() != 0:
        raise Skip(f"replacing {BUBBLEWRAP} in a mount namespace of the program's own takes root")
    for name, (script, mode, reason) in FAKE_BUBBLEWRAPS.items():
        fake = os.path.join(d.root, f"bwrap-{name.replace(' ', '-')}")
        with open(fake, "w") as f:
            f.write(script)
        os.chmod(fake, mode)
        log = f"vantro-{name.replace(' ', '-')}.log"
        # A mount namespace of the program's own, in which the fixed path the engine runs is
        # the failing stand-in; the pid stays the program's (unshare and sh exec it).
        app = d._spawn(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount --bind "$0" /usr/bin/bwrap && exec "$1"', fake, d.config["vantro"]],
                       log)
        d.apps.append(app)
        win = d.main_window(app)
        wait_for(f"{name}: the line on stderr", lambda: SANDBOX_LINE in d.output(log))
        check(reason in d.output(log), f"{name}: stderr does not say why: {d.output(log)}")
        texts = wait_for(f"{name}: the explanation in the window", lambda: [
            t for t in d.a11y.labels("Vantro") if "cannot show the service safely" in t], timeout=30)
        check(any("bubblewrap" in t and reason.split(" (")[0] in t for t in texts),
              f"{name}: the window says {texts}")
        check(holds_for(lambda: app.poll() is None and d.x.is_mapped(win), 1.0),
              f"{name}: the program ended or hid its window: {d.output(log)}")
        check(not d.top_documents(), f"{name}: pages were asked for: {d.top_documents()}")
        code = d.stop(app)
        check(code == 0, f"{name}: vantro exited with {code} after SIGTERM: {d.output(log)}")
        print(f"{name}: {texts[0]!r}")


@case(lab_script=lab("engine.js"))
def engine_page_powers_refused(d, artifacts):
    """A page asking for geolocation, notifications, camera and, on a real click, full screen,
    pointer lock and clipboard reading gets none of them, and the window never goes full
    screen; full screen asked for through the window manager still works, and the next launch
    restores it from the saved window state."""
    app = d.launch()
    win = d.main_window(app)
    rect = d.wait_report("the powers button", {"kind": "powers-rect"}, timeout=30)
    d.click_element(win, rect)
    powers = ("geolocation", "notifications", "camera", "fullscreen", "pointer-lock",
              "clipboard-read", "fullscreen-element")
    got = {p: d.wait_report(f"the answer to {p}", {"kind": "power", "power": p},
                            timeout=30)["result"] for p in powers}
    print("answers:", got)
    granted = [p for p, r in got.items() if r in ("granted", "default") or r.startswith("error 2")]
    check(not granted, f"granted to the page: {granted}: {got}")
    check(got["geolocation"] == "error 1" and got["notifications"] == "denied",
          f"geolocation and notifications were not denied: {got}")
    check(holds_for(lambda: not is_fullscreen(d, win), 1.5), "the page made the window full screen")
    ask_window_manager_fullscreen(d, win)
    wait_for("the window manager's full screen", lambda: is_fullscreen(d, win))
    quit_normally(d, app)
    again = d.launch(log_name="vantro-again.log")
    win = d.main_window(again)
    wait_for("the saved full screen to be restored", lambda: is_fullscreen(d, win), timeout=30)
    quit_normally(d, again)


# (report name, element in rects.js, items that must be there, items that must not)
CONTEXT_MENUS = (
    ("link", "other-site", {"Copy Link Location"},
     {"Open Link", "Open Link in New Window", "Download Linked File"}),
    ("image in a link", "blank-image-img", {"Copy Image"},
     {"Open Image in New Window", "Download Image", "Open Link in New Window",
      "Download Linked File", "Open Link"}),
)
NEVER = {"Inspect Element", "Open Frame in New Window", "Download Video", "Download Audio",
         "Open Video in New Window", "Open Audio in New Window"}


@case(accessibility=True)
def engine_context_menu_without_open_or_download(d, artifacts):
    """The context menu of a link and of a linked image, opened with the real pointer and read
    through the accessibility tree, keeps copying and leaves out every item that opens a new
    window or downloads, and the inspector; the page's own menu keeps reload."""
    app = d.launch()
    win = d.main_window(app)
    report, rects = rects_after(d, 0, "/portfolio")
    link = element(report, rects, "other-site")
    # A bare point of the page: on the link's line, well right of it.
    bare = {**link, "x": link["x"] + link["w"] + 60, "w": 1}
    targets = [*CONTEXT_MENUS, ("page", bare, {"Reload"}, set())]
    for name, target, present, absent in targets:
        el = element(report, rects, target) if isinstance(target, str) else target
        info = d.x.info(win)
        offset_y = info["height"] - int(float(report["vh"]))
        cx = info["x"] + int(float(el["x"]) + float(el["w"]) / 2)
        cy = info["y"] + offset_y + int(float(el["y"]) + float(el["h"]) / 2)
        d.x.run("xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "3")
        items = wait_for(f"the context menu of the {name}", d.a11y.popup_items, timeout=30)
        print(f"{name}: {items}")
        check(present <= set(items), f"{name}: the menu lacks {present - set(items)}: {items}")
        leaked = (absent | NEVER) & set(items)
        check(not leaked, f"{name}: the menu offers {leaked}: {items}")
        d.x.run("xdotool", "key", "Escape")
        wait_for(f"the context menu of the {name} to close", lambda: not d.a11y.popup_items(),
                 timeout=30)
    quit_normally(d, app)
