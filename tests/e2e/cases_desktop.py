"""End-to-end cases of the program as the desktop sees it: the window manager's frames, and the
desktop entry through which the desktop delivers "pelmora" URLs."""

import configparser
import contextlib
import os
import signal
import subprocess

from cases import case, check, hide, quit_normally, wait_callback
from harness import Failure, XQueryError, children_of, processes, wait_for


def poll_outcome(predicate):
    """What a short poll of predicate ends in: its value, or the text of its failure."""
    try:
        return f"returned {wait_for('the query', predicate, timeout=0.5)}"
    except XQueryError as error:
        return f"an X error escaped the poll: {error}"
    except Failure as failure:
        return str(failure)


@case()
def window_queries_outlive_frames(d, artifacts):
    """Hiding the window makes the window manager destroy its frame; a query of the frame then
    fails as an X error that polling reads as "not yet", while the client window answers
    throughout, hidden and shown again."""
    app = d.launch()
    win = d.main_window(app)
    d.wait_document("/portfolio")
    root = d.x.parent(d.x.parent(win))
    frame = d.x.parent(win)
    check(frame != root and d.x.is_mapped(frame), f"window {win:#x} has no frame")
    for round in range(3):
        hide(d, win)
        wait_for("the frame to be destroyed", lambda: frame not in d.x._tree())
        check(poll_outcome(lambda: d.x.info(frame)).startswith("timed out"),
              f"polling the destroyed frame {frame:#x}: {poll_outcome(lambda: d.x.info(frame))}")
        second = d.launch(log_name=f"vantro-show-{round}.log")
        wait_for("the window to be shown again", lambda: d.x.is_mapped(win))
        second.wait(10)
        frame = wait_for("the new frame", lambda: (p := d.x.parent(win)) != root and p)
    quit_normally(d, app)


# ---- scheme delivery through the desktop ------------------------------------------------------

ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                     "desktop", "vantro.desktop")


def install_desktop_entry(d):
    """Installs the program's desktop entry into the test's private data directory, its command
    pointing at the program under test, and makes it the handler of pelmora: URLs; returns the
    entry's keys."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(ENTRY)
    entry = parser["Desktop Entry"]
    command, *rest = entry["Exec"].split()
    check(command == "vantro", f"the entry runs {command!r}, not vantro")
    entry["Exec"] = " ".join([d.config["vantro"], *rest])
    with open(f"{d.env['XDG_DATA_HOME']}/applications/vantro.desktop", "w") as f:
        parser.write(f, space_around_delimiters=False)
    with open(f"{d.env['XDG_CONFIG_HOME']}/mimeapps.list", "a") as f:
        f.write("x-scheme-handler/pelmora=vantro.desktop\n")
    return dict(entry)


def gio_open(d, url):
    """What a browser does with a pelmora: link: hands it to the desktop's handler. gio's output
    goes to a file: a program it starts inherits it and may keep it open for its whole life."""
    log_path = f"{d.root}/gio.log"
    with open(log_path, "ab") as log:
        code = subprocess.run(["gio", "open", url], env=d.env, stdout=log, stderr=log,
                              stdin=subprocess.DEVNULL, timeout=60, cwd=d.root).returncode
    check(code == 0, f"gio open {url} failed ({code}): {open(log_path).read()[-2000:]}")


def wm_class(d, window):
    value = d.x._property(window, "WM_CLASS", d.x._atom("STRING"))
    return value.rstrip(b"\0").decode().split("\0") if value else []


def check_startup_class(d, win, entry):
    instance_and_class = wm_class(d, win)
    check(entry.get("StartupWMClass") in instance_and_class,
          f"StartupWMClass {entry.get('StartupWMClass')!r} is not the window's class "
          f"{instance_and_class}")


@case()
def scheme_url_through_desktop_reaches_running_instance(d, artifacts):
    """With the desktop entry installed and registered as the pelmora: handler, `gio open` of a
    sign-in return URL reaches the running instance: its hidden window is shown on the in-app
    callback, and no other instance stays."""
    entry = install_desktop_entry(d)
    app = d.launch()
    win = d.main_window(app)
    d.wait_document("/portfolio")
    check_startup_class(d, win, entry)
    hide(d, win)
    pages = len(d.top_documents())
    gio_open(d, "pelmora://auth/callback?code=desk&next=%2Falerts&utm=x")
    got = wait_callback(d, pages)
    check(got.target == "/auth/callback?code=desk&next=%2Falerts",
          f"the window loaded {got.target}")
    wait_for("the window to be shown again", lambda: d.x.is_mapped(win))
    wait_for("the handed-off launch to end", lambda: d.x.windows_named("Vantro") == [win]
             and len(vantro_processes(d)) == 1)
    check(vantro_processes(d) == [app.pid], f"vantro processes: {vantro_processes(d)}")
    quit_normally(d, app)


@case()
def scheme_url_through_desktop_starts_program(d, artifacts):
    """With no instance running, `gio open` of a sign-in return URL starts the program, which
    handles the URL at set-up: its window ends on the in-app callback."""
    entry = install_desktop_entry(d)
    gio_open(d, "pelmora://auth/callback?code=cold")
    win = wait_for("the Vantro window", lambda: (w := d.x.windows_named("Vantro")) and w[0],
                   timeout=30)
    pids = vantro_processes(d)
    check(len(pids) == 1, f"vantro processes: {pids}")
    try:
        got = wait_callback(d, 0)
        check(got.target == "/auth/callback?code=cold", f"the window loaded {got.target}")
        pages = [l.target for l in d.top_documents()]
        check(set(pages[:-1]) <= {"/portfolio"} and pages[-1] == got.target,
              f"the window loaded {pages}, expected its start page, then the callback")
        wait_for("the window to be shown", lambda: d.x.is_mapped(win))
        check_startup_class(d, win, entry)
    finally:
        # Not a child of the harness: ask it to quit as logout would, and wait for it.
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGTERM)
        wait_for("the program to quit", lambda: not vantro_processes(d), timeout=20)


def vantro_processes(d):
    """Processes of the program under test, found by their executable (a launch through the
    desktop is not the harness's child). A child the program has forked shows the program's
    executable until it runs its own (the engine starts its helpers so), so a process whose
    parent is one of them is left out."""
    target = os.path.realpath(d.config["vantro"])
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{name}/exe") != target:
                continue
            with open(f"/proc/{name}/environ", "rb") as f:
                mine = f"HOME={d.env['HOME']}".encode() in f.read().split(b"\0")
        except OSError:
            continue
        if mine:
            pids.append(int(name))
    parents = {pid: ppid for pid, ppid, _ in processes()}
    return sorted(pid for pid in pids if parents.get(pid) not in pids)


# ---- what the program loads ---------------------------------------------------------------------

# Libraries only the update client needs, by file-name prefix.
UPDATE_LIBRARIES = ("libcurl", "libarchive", "libsodium", "libssl")


def mapped_files(pid):
    """File names of everything mapped into the process."""
    names = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].startswith("/"):
                names.add(os.path.basename(fields[5].strip()))
    return names


def update_libraries(pid):
    return sorted(n for n in mapped_files(pid) if n.startswith(UPDATE_LIBRARIES))


@case()
def update_runs_in_a_process_of_its_own(d, artifacts):
    """Start-up maps the window's, menus' and tray's libraries but none of the update client's
    (HTTPS and TLS, archives, signatures). The first scheduled update run, 20 s after set-up, is
    a child process of its own (vantro-update); the program gets its outcome (the demo feed has
    no release for this build: one stderr line), still maps none of them, and the child ends."""
    d.start_tray_host()
    app = d.launch()
    d.main_window(app)
    d.wait_document("/portfolio")
    loaded = mapped_files(app.pid)
    check("vantro-app.so" in loaded and any(n.startswith("libwebkit2gtk") for n in loaded),
          f"the process maps neither the application nor the engine: {sorted(loaded)}")
    check(not update_libraries(app.pid),
          f"start-up loaded the update client's libraries: {update_libraries(app.pid)}")
    helpers = set()

    def helper_seen():
        helpers.update(p for p in children_of(app.pid) if exe_name(p) == "vantro-update")
        return helpers

    wait_for("the first update run's helper process", helper_seen, timeout=60, step=0.01)
    wait_for("the run's outcome", lambda: "vantro: scheduled update run: " in d.output(), timeout=60)
    check(d.update_requests(), "the run asked the service for nothing")
    check(not update_libraries(app.pid),
          f"the update run loaded the client's libraries into the program: {update_libraries(app.pid)}")
    wait_for("the helper to end", lambda: not children_of(app.pid) & helpers)
    quit_normally(d, app)


def exe_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None
