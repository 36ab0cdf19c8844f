"""The end-to-end cases. Each runs against its own private desktop (see harness.py) and the real
vantro."""

import json
import os
import stat

from harness import (Desktop, Failure, PREVIOUS_RELEASE_SOCKET, Skip, SERVICE_ORIGIN,
                     handoff_listening, handoff_message, handoff_socket_stat, holds_for, send_handoff,
                     wait_for)

from registry import case, check, lab  # noqa: F401 (the cases' modules import them from here)

HERE = os.path.dirname(os.path.abspath(__file__))


def rects_after(d, count, page, kind="rects"):
    """The element rectangles of the next load of page reported after the first count reports."""
    def found():
        for r in d.reports()[count:]:
            if r.get("kind") == kind and r.get("page") == page:
                return r
        return None
    report = wait_for(f"{kind} of {page}", found)
    rects = json.loads(report["rects"])
    return report, rects


def element(report, rects, name):
    if name not in rects:
        raise Failure(f"the page reported no element {name}: {sorted(rects)}")
    x, y, w, h = rects[name]
    return {"x": x, "y": y, "w": w, "h": h, "vh": report["vh"]}


def vantro_windows(d, proc):
    return [w for w in d.x.windows_of(proc.pid) if d.x.title(w) == "Vantro" and d.x.is_mapped(w)]


def hide(d, win):
    """Closes the window as its title-bar button does; the instance keeps running."""
    d.x.send_close_request(win)
    wait_for("the window to unmap", lambda: d.x.info(win)["map_state"] == "IsUnMapped")


def settle(d, page):
    """Waits for page's element report and then for the service to hear nothing for half a
    second, so that later requests are the test's doing, not the page's own late loads."""
    rects_after(d, 0, page)
    wait_for("the page's requests to end",
             lambda: holds_for(lambda n=len(d.requests()): len(d.requests()) == n, 0.5))


def wait_callback(d, after):
    """The first page load of the in-app callback, whatever its query, after the first after."""
    return wait_for("a page load of /auth/callback", lambda: next(
        (l for l in d.top_documents()[after:] if l.path == "/auth/callback"), None))


def handed_off(d, proc, log_name, timeout=5.0):
    """A later launch ends on its own with status 0."""
    try:
        code = proc.wait(timeout)
    except Exception:
        raise Failure(f"the later launch was still running after {timeout:.0f}s: {d.output(log_name)}")
    check(code == 0, f"the later launch exited with {code}: {d.output(log_name)}")


def mapped_vantro_windows(d):
    """Every mapped "Vantro" window on the display, whichever process made it."""
    return [w for w in d.x.windows_named("Vantro") if d.x.is_mapped(w)]


def quit_normally(d, proc):
    code = d.stop(proc)
    check(code == 0, f"vantro exited with {code} after SIGTERM, not 0: {d.output()}")


# ---- first launch -------------------------------------------------------------------------------

def chrome_height(d, win, report):
    """Height of what the window shows above the page (a menu bar), from the window's client
    height and the page's own viewport height."""
    return d.x.info(win)["height"] - int(report["vh"])


@case()
def first_launch(d, artifacts):
    """The window appears titled "Vantro" with a 1280 by 860 content area, on the service's
    /portfolio."""
    app = d.launch()
    win = d.main_window(app)
    first = d.wait_document("/portfolio")
    check(d.top_documents()[0].target == "/portfolio",
          f"the first page the window loaded was {d.top_documents()[0]}")
    check(first.dest == "document", f"/portfolio was not loaded as a page: {first}")
    report, _ = rects_after(d, 0, "/portfolio")
    check((report["vw"], report["vh"]) == ("1280", "860"),
          f"the page's viewport is {report['vw']}x{report['vh']}, not 1280x860")
    info = d.x.info(win)
    check(info["width"] == 1280, f"the window is {info['width']} wide")
    check(info["map_state"] == "IsViewable", f"the window is not mapped: {info}")
    check(d.x.title(win) == "Vantro", f"title is {d.x.title(win)!r}")
    shot = d.x.screenshot_drawn(win, os.path.join(artifacts or d.root, "first_launch.png"))
    print("screenshot:", shot)
    quit_normally(d, app)


@case()
def minimum_size(d, artifacts):
    """The content area cannot be made smaller than 880 by 600; larger sizes are taken."""
    app = d.launch()
    win = d.main_window(app)
    report, _ = rects_after(d, 0, "/portfolio")
    chrome = chrome_height(d, win, report)
    for asked, expected in (((400, 300), (880, 600)), ((1000, 700), (1000, 700)),
                            ((870, 900), (880, 900)), ((1200, 500), (1200, 600))):
        d.x.resize(win, asked[0], asked[1] + chrome)
        wait_for(f"content size {expected} after asking for {asked}",
                 lambda: (i := d.x.info(win))["width"] == expected[0]
                 and i["height"] == expected[1] + chrome)
    quit_normally(d, app)


# ---- close and show -----------------------------------------------------------------------------

@case()
def close_hides_window(d, artifacts):
    """A close request through the window manager protocol unmaps the window; the process stays."""
    app = d.launch()
    win = d.main_window(app)
    d.wait_document("/portfolio")
    d.x.send_close_request(win)
    wait_for("the window to unmap", lambda: d.x.info(win)["map_state"] == "IsUnMapped")
    check(holds_for(lambda: app.poll() is None, 1.0), f"vantro exited after the close request: {d.output()}")
    check(d.x.info(win)["map_state"] == "IsUnMapped", "the window came back by itself")
    quit_normally(d, app)


@case()
def second_launch_shows_same_page(d, artifacts):
    """After a close, a second launch exits 0 within a second and the first instance's window is
    shown again on the same page, without a new request to the service."""
    app = d.launch()
    win = d.main_window(app)
    d.wait_document("/portfolio")
    d.x.send_close_request(win)
    wait_for("the window to unmap", lambda: d.x.info(win)["map_state"] == "IsUnMapped")
    before = len(d.requests())
    second = d.launch(log_name="vantro-second.log")
    try:
        code = second.wait(1.0)
    except Exception:
        raise Failure("the second launch did not exit within a second")
    check(code == 0, f"the second launch exited with {code}: {d.output('vantro-second.log')}")
    wait_for("the window to be shown again", lambda: d.x.is_mapped(win))
    check(holds_for(lambda: len([l for l in d.requests()[before:] if l.dest == "document"]) == 0, 1.0),
          f"showing the window loaded a page again: {d.requests()[before:]}")
    quit_normally(d, app)


# ---- deep links and the handoff socket ------------------------------------------------------------

SIGN_IN_RETURN = "pelmora://auth/callback?code=abc&next=%2Fportfolio&utm=x"
IN_APP_CALLBACK = "/auth/callback?code=abc&next=%2Fportfolio"


@case()
def deep_link_in_second_launch(d, artifacts):
    """A second launch with a sign-in return URL exits 0; the first instance's hidden window is
    shown again and loads the in-app callback with only the pass-through names."""
    app = d.launch()
    win = d.main_window(app)
    d.wait_document("/portfolio")
    hide(d, win)
    pages = len(d.top_documents())
    seen = len(d.reports())
    second = d.launch(SIGN_IN_RETURN, log_name="vantro-second.log")
    handed_off(d, second, "vantro-second.log")
    got = wait_callback(d, pages)
    check(got.target == IN_APP_CALLBACK, f"the window loaded {got.target}, not {IN_APP_CALLBACK}")
    # The page that reports is the one in the window, not some other client of the service.
    rects_after(d, seen, "/auth/callback")
    wait_for("the window to be shown again", lambda: d.x.is_mapped(win))
    later = [l.target for l in d.top_documents()[pages:]]
    check(later == [IN_APP_CALLBACK], f"pages loaded after the handoff: {later}")
    check(mapped_vantro_windows(d) == [win], f"windows shown: {mapped_vantro_windows(d)}")
    quit_normally(d, app)


@case()
def deep_link_on_first_launch(d, artifacts):
    """A first launch opened with a sign-in return URL shows its window and ends on the in-app
    callback: the URLs it was started with are handled during set-up."""
    app = d.launch("pelmora://auth/callback?code=first")
    win = d.main_window(app)
    got = wait_callback(d, 0)
    check(got.target == "/auth/callback?code=first", f"the window loaded {got.target}")
    rects_after(d, 0, "/auth/callback")
    pages = [l.target for l in d.top_documents()]
    check(pages[-1] == "/auth/callback?code=first" and set(pages[:-1]) <= {"/portfolio"},
          f"the window loaded {pages}, expected its start page, then the callback")
    check(holds_for(lambda: len(d.top_documents()) == len(pages), 1.0),
          f"the window moved on: {d.top_documents()[len(pages):]}")
    check(d.x.is_mapped(win), "the window is not shown")
    quit_normally(d, app)


@case()
def stale_socket_recovered(d, artifacts):
    """After the running instance is killed, its socket files stay (in the user's directory and
    at the previous release's path); the next launch removes them and becomes the running
    instance, which a third launch then hands off to."""
    first = d.launch()
    d.main_window(first)
    d.wait_document("/portfolio")
    sockets = (d.handoff_socket, PREVIOUS_RELEASE_SOCKET)
    for path in sockets:
        st = handoff_socket_stat(path)
        check(st is not None and stat.S_ISSOCK(st.st_mode), f"no socket at {path}")
        check(st.st_uid == os.geteuid() and stat.S_IMODE(st.st_mode) == 0o600,
              f"{path} is uid {st.st_uid} mode {stat.S_IMODE(st.st_mode):o}, not ours and 600")
        check(handoff_listening(path), f"nothing listens on {path}")
    directory = os.path.dirname(d.handoff_socket)
    mode = stat.S_IMODE(os.lstat(directory).st_mode)
    check(mode == 0o700, f"the socket's directory {directory} has mode {mode:o}, not 700")
    d.kill_instance(first)
    for path in sockets:
        check(handoff_socket_stat(path) is not None and not handoff_listening(path),
              f"killing the instance did not leave a stale {path}, so there is nothing to recover")

    second = d.launch(log_name="vantro-second.log")
    win = d.main_window(second)
    for path in sockets:
        wait_for(f"the new instance to listen on {path}", lambda: handoff_listening(path))
    check(holds_for(lambda: second.poll() is None, 1.0),
          f"the launch after the kill exited with {second.returncode}: {d.output('vantro-second.log')}")
    check(mapped_vantro_windows(d) == [win], f"windows shown: {mapped_vantro_windows(d)}")

    hide(d, win)
    pages = len(d.top_documents())
    third = d.launch(log_name="vantro-third.log")
    handed_off(d, third, "vantro-third.log")
    wait_for("the recovered instance's window to be shown", lambda: d.x.is_mapped(win))
    check(holds_for(lambda: len(d.top_documents()) == pages, 1.0),
          f"the third launch loaded pages: {d.top_documents()[pages:]}")
    check(mapped_vantro_windows(d) == [win], f"windows shown: {mapped_vantro_windows(d)}")
    quit_normally(d, second)
    for path in sockets:
        check(handoff_socket_stat(path) is None, f"{path} outlived a normal quit")


NOBODY = ("nobody", "nogroup")


@case()
def other_user_handoff_refused(d, artifacts):
    """Another user cannot hand off: the socket's directory is this user's alone, so the connect
    is refused; with the directory and the file opened to all, the connection is dropped
    unread. The window stays hidden and the service sees nothing. The same message from this
    user does show the window."""
    if os.geteuid() != 0:
        raise Skip("running a client as another user takes root")
    app = d.launch()
    win = d.main_window(app)
    settle(d, "/portfolio")
    hide(d, win)
    before = len(d.requests())
    pages = len(d.top_documents())
    message = handoff_message(["vantro", "pelmora://auth/callback?code=peer"])

    def nothing_happened():
        return not d.x.is_mapped(win) and len(d.requests()) == before

    for path in (d.handoff_socket, PREVIOUS_RELEASE_SOCKET):
        mode = stat.S_IMODE(handoff_socket_stat(path).st_mode)
        check(mode == 0o600, f"{path} has mode {mode:o}, not 600")
        got = send_handoff(path, message, user=NOBODY)
        check(got == ["connect failed: EACCES"], f"another user's connect to {path}: {got}")
    check(holds_for(nothing_happened, 1.0), f"the window moved: {d.requests()[before:]}")

    # Past the file modes, the listener's own check of the peer's user id has to refuse it.
    directory = os.path.dirname(d.handoff_socket)
    for path in (d.runtime_dir, directory):
        os.chmod(path, 0o711)
    for path in (d.handoff_socket, PREVIOUS_RELEASE_SOCKET):
        os.chmod(path, 0o666)
        got = send_handoff(path, message, user=NOBODY)
        check(got[:1] == ["connected"], f"another user could not reach the opened {path}: {got}")
    check(holds_for(nothing_happened, 2.0),
          f"another user's handoff had an effect: mapped={d.x.is_mapped(win)}, "
          f"requests {d.requests()[before:]}")
    check(app.poll() is None, f"the instance exited: {d.output()}")
    check(d.output().count("handoff from a later launch dropped: the sender runs as another user") == 2,
          f"the instance did not say why it dropped the handoffs: {d.output()}")

    # Control: the very same bytes from this user are a handoff.
    got = send_handoff(d.handoff_socket, message)
    check(got == ["connected", "sent"], f"this user's handoff: {got}")
    wait_for("the window to be shown by this user's handoff", lambda: d.x.is_mapped(win))
    d.wait_document("/auth/callback?code=peer", after=pages)
    quit_normally(d, app)


# ---- the page script in the real engine -------------------------------------------------------

@case(lab_script=lab("window_open.js"))
def window_open_rules(d, artifacts):
    """window.open() and window.open("") do nothing and return null; text that does not resolve
    throws a TypeError; window.open("/alerts") returns null and loads /alerts in the window; the
    embedded frame keeps the engine's own window.open."""
    app = d.launch()
    d.main_window(app)
    top = d.wait_report("the top page's report", {"kind": "top"})
    expected = {"native": "false", "open_none": "null", "open_empty": "null", "open_null": "null",
                "bad": "TypeError", "path_after": "/portfolio"}
    wrong = {k: (top.get(k), v) for k, v in expected.items() if top.get(k) != v}
    check(not wrong, f"window.open in the top page: (got, expected) {wrong}")
    frame = d.wait_report("the frame's report", {"kind": "frame"})
    check(frame["native"] == "true", f"the page script reached the embedded frame: {frame}")
    d.wait_report("window.open('/alerts')", {"kind": "open-alerts", "ret": "null"})
    d.wait_document("/alerts")
    check(len(vantro_windows(d, app)) == 1, "a second window appeared")
    quit_normally(d, app)


@case()
def blank_links_load_in_window(d, artifacts):
    """Real pointer clicks: a target="_blank" link without href does nothing; a click on the image
    inside a _blank link loads its page in the same window; a _blank link to a service page too."""
    app = d.launch()
    win = d.main_window(app)
    report, rects = rects_after(d, 0, "/portfolio")

    pages = len(d.top_documents())
    d.click_element(win, element(report, rects, "blank-nohref"))
    d.wait_report("the click on blank-nohref", {"kind": "click", "id": "blank-nohref"})
    check(holds_for(lambda: len(d.top_documents()) == pages, 1.0),
          f"a _blank link without href loaded {d.top_documents()[pages:]}")

    seen = len(d.reports())
    d.click_element(win, element(report, rects, "blank-image-img"))
    d.wait_document("/accounts", after=pages)
    check(len(vantro_windows(d, app)) == 1, "a second window appeared")

    report, rects = rects_after(d, seen, "/accounts")
    pages = len(d.top_documents())
    seen = len(d.reports())
    d.click_element(win, element(report, rects, "nav-first"))
    d.wait_document("/portfolio", after=pages)

    report, rects = rects_after(d, seen, "/portfolio")
    pages = len(d.top_documents())
    d.click_element(win, element(report, rects, "blank-alerts"))
    d.wait_document("/alerts", after=pages)
    check(len(vantro_windows(d, app)) == 1, "a second window appeared")
    quit_normally(d, app)


@case(lab_script="var LAB_SCROLL_TO = 'widget';\n" + lab("rects.js"))
def frame_links_keep_standard_behaviour(d, artifacts):
    """Inside the embedded frame the page script is absent: its target="_blank" link and its
    window.open button neither navigate the window nor open a second one."""
    app = d.launch()
    win = d.main_window(app)
    report, _ = rects_after(d, 0, "/portfolio")
    frame_report, frame_rects = rects_after(d, 0, "/embed/widget", kind="frame-rects")
    pages = len(d.top_documents())
    for name in ("frame-blank", "frame-open"):
        d.click_element(win, element(frame_report, frame_rects, name))
        d.wait_report(f"the click on {name}", {"kind": "click", "page": "/embed/widget", "id": name})
        check(holds_for(lambda: len(d.top_documents()) == pages and len(d.x.windows_of(app.pid)) > 0
                        and len(vantro_windows(d, app)) == 1, 1.0),
              f"{name} in the frame changed the window: {d.top_documents()[pages:]}")
    quit_normally(d, app)


# ---- the local origin -------------------------------------------------------------------------

OFFLINE_BACKGROUND = (245, 242, 234)  # #f5f2ea, the offline page in the light scheme


@case()
def local_origin_offline_page(d, artifacts):
    """The local origin shows the offline page; its "Try again" loads the service's /portfolio."""
    app = d.launch()
    win = d.main_window(app)
    report, rects = rects_after(d, 0, "/portfolio")
    pages = len(d.top_documents())
    d.click_element(win, element(report, rects, "local-origin"))
    shot = os.path.join(artifacts or d.root, "offline.png")
    # A point of the page, below the menu bar.
    top = chrome_height(d, win, report) + 8

    def offline_shown():
        d.x.screenshot(win, shot)
        return d.x.pixel(shot, 8, top) == OFFLINE_BACKGROUND
    wait_for("the offline page", offline_shown)
    check(len(d.top_documents()) == pages, f"the service was asked for {d.top_documents()[pages:]}")
    # "Try again" is the page's only control: focus it from the keyboard and press it.
    d.x.key(win, "Tab", "space")
    again = d.wait_document("/portfolio", after=pages)
    check(again.dest == "document", f"Try again did not load a page: {again}")
    quit_normally(d, app)


# ---- links that leave the window ----------------------------------------------------------------

@case()
def external_links_open_in_browser(d, artifacts):
    """Links to other sites, mail links and the sign-in button go to the desktop's default
    handler (the recording browser); the window stays on its page."""
    app = d.launch()
    win = d.main_window(app)
    report, rects = rects_after(d, 0, "/portfolio")
    pages = len(d.top_documents())
    cases = [
        ("other-site", "https://www.example.org/guide/net-worth"),
        ("blank-external", "https://www.example.com/markets"),
        ("plain-http", "http://localhost:8443/portfolio"),
        ("mailto", "mailto:support@pelmora.example?subject=Portfolio%20question"),
        ("sign-in", "https://demo-project.supabase.co/auth/v1/authorize?provider=github&redirect_to="
                    "https%3A%2F%2Flocalhost%3A8443%2Fdesktop-return%3Fnext%3D%2Fportfolio"),
    ]
    for name, url in cases:
        opened = len(d.browser_urls())
        d.click_element(win, element(report, rects, name))
        got = wait_for(f"the browser to receive {url}", lambda: d.browser_urls()[opened:])
        check(got == [url], f"{name}: the browser received {got}, expected [{url}]")
    check(len(d.top_documents()) == pages, f"the window left its page: {d.top_documents()[pages:]}")
    # tel: is refused without any effect.
    opened = len(d.browser_urls())
    d.click_element(win, element(report, rects, "tel"))
    check(holds_for(lambda: len(d.browser_urls()) == opened and len(d.top_documents()) == pages, 1.0),
          "a tel: link had an effect")
    quit_normally(d, app)


# ---- control ------------------------------------------------------------------------------------

@case(expect_failure="waiting for the browser to receive the service page")
def control_service_link_is_not_sent_to_browser(d, artifacts):
    """Control: a service link stays in the window, so waiting for the browser to receive it must
    time out. Anything else means the browser log or the clicks prove nothing."""
    app = d.launch()
    win = d.main_window(app)
    report, rects = rects_after(d, 0, "/portfolio")
    d.click_element(win, element(report, rects, "blank-alerts"))
    d.wait_document("/alerts")
    wait_for("the browser to receive the service page", lambda: any(
        u.endswith("/alerts") for u in d.browser_urls()), timeout=3)
    quit_normally(d, app)
