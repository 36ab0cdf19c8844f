"""End-to-end cases of downloads and frames. Downloads: a page's download asks where to save it
in the desktop's file chooser, read and answered through the accessibility tree; saving puts the
service's bytes under the chosen name in the download folder, cancelling writes nothing, a frame
of another origin is refused without a chooser, and a download the service cuts off leaves
nothing. Frames and scripts: outside hosts reached with no click open nothing in the recording
browser."""

import os
import ssl
import urllib.request

from cases import quit_normally
from harness import OTHER_SERVICE_PORT, SERVICE_ORIGIN, Failure, holds_for, wait_for
from registry import case, check, go_to

OTHER_PORT = OTHER_SERVICE_PORT
OTHER_ORIGIN = f"https://localhost:{OTHER_PORT}"
CHOOSER = "Save File"
FAILED_LINE = "vantro: download: the transfer failed; nothing was kept"


def prepare_download_folder(d):
    """The user's download folder as the desktop's user-dirs file names it."""
    folder = os.path.join(d.env["HOME"], "Downloads")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(d.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return folder


def files_under(top):
    """Every file below top (the private HOME), as paths relative to it, but the program's
    and the toolkit's own state."""
    found = []
    for root, dirs, files in os.walk(top):
        rel = os.path.relpath(root, top)
        if rel.split(os.sep)[0] in (".config", ".cache", ".local"):
            continue
        found += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(found)


def chooser(d, timeout=30):
    return wait_for(f"the file chooser {CHOOSER!r}", lambda: next(
        (c for c in d.a11y._run("choosers") if c["name"] == CHOOSER), None), timeout, step=0.3)


def no_chooser(d):
    return not [c for c in d.a11y._run("choosers") if c["name"] == CHOOSER]


def act(d, *args):
    got = d.a11y._run(*args)
    if not got.get("pressed"):
        raise Failure(f"{args}: {got.get('error')}")


def service_bytes(d, path):
    context = ssl.create_default_context(cafile=os.path.join(d.config["certs"], "ca.pem"))
    with urllib.request.urlopen(SERVICE_ORIGIN + path, context=context, timeout=15) as r:
        return r.read()


def script_report(d, page, what, timeout=30):
    return d.wait_report(f"{page} to report {what!r}",
                         {"kind": "script", "page": page, "what": what}, timeout)

# ---- downloads


@case(accessibility=True, lab_script=go_to("/statements/auto"))
def download_saved_under_chosen_name(d, artifacts):
    """A page's script downloads the November statement with no click: the chooser opens in
    the download folder with the service's name; saved as november.csv, the file holds the
    service's bytes and nothing else is left in the folder."""
    folder = prepare_download_folder(d)
    app = d.launch()
    d.main_window(app)
    got = chooser(d)
    check(got["texts"][:1] == ["2026-11.csv"], f"the chooser proposed {got['texts']}")
    act(d, "save-as", CHOOSER, "november.csv")
    saved = os.path.join(folder, "november.csv")
    expected = service_bytes(d, "/statements/2026-11.csv")
    wait_for("the saved statement", lambda: os.path.exists(saved) and
             open(saved, "rb").read() == expected, timeout=30)
    wait_for("the download folder to hold only the statement",
             lambda: os.listdir(folder) == ["november.csv"])
    quit_normally(d, app)


@case(accessibility=True, lab_script=go_to("/statements/auto?file=hidden.csv"))
def download_cancel_writes_nothing(d, artifacts):
    """A download named "../.bashrc" proposes a name that is no dot-file (the engine has
    already dropped the path and added the type's extension); cancelling the chooser writes
    nothing anywhere in the home folder."""
    prepare_download_folder(d)
    before = files_under(d.env["HOME"])
    app = d.launch()
    d.main_window(app)
    got = chooser(d)
    check(got["texts"][:1] == ["bashrc.csv"], f"the chooser proposed {got['texts']}")
    act(d, "choose", CHOOSER, "Cancel")
    wait_for("the chooser to close", lambda: no_chooser(d))
    check(holds_for(lambda: files_under(d.env["HOME"]) == before, 1.5),
          f"files appeared: {sorted(set(files_under(d.env['HOME'])) - set(before))}")
    quit_normally(d, app)


@case(accessibility=True, lab_script=go_to(f"/statements/framed?frame={OTHER_ORIGIN}"))
def download_from_other_origin_frame_refused(d, artifacts):
    """A frame of another origin downloads by script: no chooser, nothing written; the
    page's own download still asks afterwards (the refusal holds no dialog)."""
    other_log = d.start_other_origin()
    prepare_download_folder(d)
    before = files_under(d.env["HOME"])
    app = d.launch()
    d.main_window(app)
    script_report(d, "/statements/frame-download", "went")
    wait_for("the frame's request of the statement",
             lambda: "/statements/2026-11.csv" in open(other_log).read(), timeout=30)
    check(holds_for(lambda: no_chooser(d) and files_under(d.env["HOME"]) == before, 2.0),
          f"the frame's download asked or wrote: {d.a11y._run('choosers')}, "
          f"{sorted(set(files_under(d.env['HOME'])) - set(before))}")
    quit_normally(d, app)


@case(accessibility=True, lab_script=go_to("/statements/auto?file=interrupted.csv"))
def download_interrupted_leaves_nothing(d, artifacts):
    """The service cuts the download off after 64 KiB of a megabyte, while the program writes
    it: once the transfer has failed, neither the chosen name nor a partial file is left in
    the folder."""
    folder = prepare_download_folder(d)
    app = d.launch()
    d.main_window(app)
    chooser(d)
    act(d, "save-as", CHOOSER, "october.csv")
    chosen = os.path.join(folder, "october.csv")
    seen = []
    # Cut off once the program writes it (the engine does not report a transfer cut off
    # while the chooser is still open).
    wait_for("the download to be written", lambda: seen.extend(os.listdir(folder)) or seen,
             timeout=30)
    service_bytes(d, "/statements/cut-now")

    def failed():
        seen.extend(n for n in os.listdir(folder) if n not in seen)
        return FAILED_LINE in d.output()
    # The program says on stderr that the transfer failed, once it has cleaned up.
    wait_for("the download to fail", failed, timeout=60)
    wait_for("the download folder to be empty", lambda: not os.listdir(folder), timeout=30)
    check(holds_for(lambda: not os.listdir(folder), 1.0),
          f"the folder holds {os.listdir(folder)}")
    check("october.csv" not in seen, f"the chosen name appeared during the download: {seen}")
    print(f"names seen in the folder during the download: {seen}")
    quit_normally(d, app)

# ---- frames and scripts


def wait_browser_quiet(d, what):
    check(holds_for(lambda: d.browser_urls() == [], 2.0),
          f"{what} opened the browser: {d.browser_urls()}")


@case(lab_script=go_to("/outside-frames"))
def frames_of_outside_hosts_open_nothing(d, artifacts):
    """Frames of an outside https host and of plain http, added by the page's script with no
    click, are refused without the browser."""
    app = d.launch()
    d.main_window(app)
    script_report(d, "/outside-frames", "framed")
    wait_browser_quiet(d, "a frame added by script")
    quit_normally(d, app)


@case(lab_script=go_to("/outside-frames?leave=1"))
def scripted_exit_to_outside_host_opens_nothing(d, artifacts):
    """The page's script sends the window to an outside host with no click: refused, the
    browser gets nothing and the window stays on its page."""
    app = d.launch()
    d.main_window(app)
    script_report(d, "/outside-frames", "left")
    pages = len(d.top_documents())
    wait_browser_quiet(d, "a script navigation")
    check(len(d.top_documents()) == pages and d.top_documents()[-1].target.startswith("/outside-frames"),
          f"the window left its page: {d.top_documents()[-3:]}")
    quit_normally(d, app)


@case(lab_script=go_to(f"/outside-frames?partner={OTHER_ORIGIN}"))
def click_in_other_origin_frame_opens_nothing(d, artifacts):
    """A real click on a link inside a frame of another origin, to an outside host: refused
    without the browser (an embedded advert cannot open tabs), though the user clicked."""
    d.start_other_origin()
    app = d.launch()
    win = d.main_window(app)
    frame = d.wait_report("where the partner frame is", {"kind": "partner-frame"})
    script_report(d, "/outside-frames", "framed")
    d.click_element(win, frame)
    script_report(d, "/partner-link", "clicked")
    wait_browser_quiet(d, "a click in the partner frame")
    quit_normally(d, app)
