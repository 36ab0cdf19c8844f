"""End-to-end cases of the window-state file: written at a normal quit, read at the next launch,
untouched by a killed instance. Observed from outside: the file in the private configuration
directory and the window's geometry and focus as the X server has them."""

import ctypes
import json
import os

from cases import case, check, hide, quit_normally, rects_after
from harness import Failure, holds_for, wait_for


def state_path(d):
    return os.path.join(d.env["XDG_CONFIG_HOME"], "com.pelmora.desktop", ".window-state.json")


def read_state(d):
    with open(state_path(d)) as f:
        text = f.read()
    try:
        return text, json.loads(text)
    except ValueError as error:
        raise Failure(f"the window-state file is not JSON ({error}): {text!r}")


def write_state(d, entries):
    os.makedirs(os.path.dirname(state_path(d)), exist_ok=True)
    with open(state_path(d), "w") as f:
        f.write(json.dumps(entries, indent=2))


def entry(width, height, x, y, visible=True):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": 0, "prev_y": 0,
            "maximized": False, "visible": visible, "decorated": True, "fullscreen": False}


def geometry(d, win):
    """The client window's size and the outer position: the top-left corner of the window
    manager's frame around it (the client's own position while it has no frame)."""
    d.x._open()
    info = d.x.info(win)
    parent = d.x.parent(win)
    outer = d.x.info(parent) if parent != d.x._root else info
    return {"x": outer["x"], "y": outer["y"], "width": info["width"], "height": info["height"]}


def settled_geometry(d, win):
    """The geometry once it has stayed the same for a second (the window manager has placed the
    window and the program has applied what it restores)."""
    def steady():
        first = geometry(d, win)
        return first if holds_for(lambda: geometry(d, win) == first, 1.0) else None
    return wait_for("the window's geometry to settle", steady, timeout=30)


def has_focus(d, win):
    """Whether the X input focus is on the window or inside it (toolkits focus a child of their
    top-level window). Read from the server, not from the window manager's _NET_ACTIVE_WINDOW,
    which can still name a window that is gone, and whose id a new window may reuse."""
    x, display = d.x._open()
    focus, revert = ctypes.c_ulong(), ctypes.c_int()
    x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int)]
    x.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
    window = focus.value
    while window not in (0, 1, d.x._root):  # None, PointerRoot, the root
        if window == win:
            return True
        window = d.x.parent(window)
    return False


def launch_window(d, log_name="vantro.log"):
    app = d.launch(log_name=log_name)
    win = d.main_window(app)
    wait_for("the window to be mapped", lambda: d.x.is_mapped(win))
    return app, win


def move_and_resize(d, win, x, y, width, height):
    d.x.run("xdotool", "windowmove", str(win), str(x), str(y))
    d.x.resize(win, width, height)
    wait_for(f"the window sized {width}x{height}",
             lambda: (g := geometry(d, win))["width"] == width and g["height"] == height)
    return settled_geometry(d, win)


def check_file_matches(d, saved, seen, chrome):
    check((saved["x"], saved["y"]) == (seen["x"], seen["y"]),
          f"the file has the window at {saved['x']},{saved['y']}, X at {seen['x']},{seen['y']}")
    check((saved["width"], saved["height"]) == (seen["width"], seen["height"] - chrome),
          f"the file has an inner size of {saved['width']}x{saved['height']}; X has a client "
          f"window of {seen['width']}x{seen['height']} with {chrome} above the page")


@case()
def window_state_first_launch_writes_main(d, artifacts):
    """Without a file the window opens as created, is shown and takes the focus; a normal quit
    writes the file with one entry "main" holding what X shows, in the pretty-printed form."""
    check(not os.path.exists(state_path(d)), "a window-state file exists before the first launch")
    app, win = launch_window(d)
    report, _ = rects_after(d, 0, "/portfolio")
    wait_for("the window to take the focus", lambda: has_focus(d, win))
    seen = settled_geometry(d, win)
    chrome = seen["height"] - int(report["vh"])
    quit_normally(d, app)
    text, states = read_state(d)
    check(list(states) == ["main"], f"the file holds {list(states)}, not one entry main")
    check(text == json.dumps(states, indent=2), f"the file is not in the pretty form: {text!r}")
    main = states["main"]
    check((main["width"], main["height"]) == (1280, 860), f"the inner size saved is {main}")
    check(main["visible"] and main["decorated"] and not main["maximized"]
          and not main["fullscreen"], f"the attributes saved are {main}")
    check_file_matches(d, main, seen, chrome)


@case()
def window_state_restored_after_quit(d, artifacts):
    """Moved and resized with xdotool, quit with SIGTERM, launched again: the window comes back
    with the same size and at the same place, as X reads them."""
    app, win = launch_window(d)
    report, _ = rects_after(d, 0, "/portfolio")
    chrome = settled_geometry(d, win)["height"] - int(report["vh"])
    moved = move_and_resize(d, win, 211, 143, 1001, 701 + chrome)
    quit_normally(d, app)
    _, states = read_state(d)
    check_file_matches(d, states["main"], moved, chrome)

    again, win = launch_window(d, log_name="vantro-2.log")
    restored = settled_geometry(d, win)
    check(restored == moved, f"the window came back as {restored}, not {moved}")
    quit_normally(d, again)
    _, states = read_state(d)
    check_file_matches(d, states["main"], moved, chrome)


@case()
def window_state_hidden_at_quit(d, artifacts):
    """Quit while the window is hidden: the file says "visible": false, and the next launch
    shows the window (it is created shown) without giving it the focus; the launch before,
    with the window visible, did give it the focus."""
    app, win = launch_window(d)
    d.wait_document("/portfolio")
    wait_for("the window to take the focus", lambda: has_focus(d, win))
    hide(d, win)
    quit_normally(d, app)
    _, states = read_state(d)
    check(states["main"]["visible"] is False, f"the file says {states['main']}")

    again, win = launch_window(d, log_name="vantro-2.log")
    d.wait_document("/portfolio", after=1)
    check(holds_for(lambda: not has_focus(d, win), 3.0),
          "the window took the focus although it was hidden at the last quit")
    quit_normally(d, again)


@case()
def window_state_kill_keeps_previous_exit(d, artifacts):
    """A killed instance writes nothing: the file stays as the last normal exit wrote it, and the
    next launch restores that state."""
    app, win = launch_window(d)
    d.wait_document("/portfolio")
    settled_geometry(d, win)
    saved = move_and_resize(d, win, 150, 120, 1000, 760)
    quit_normally(d, app)
    before, _ = read_state(d)

    second, win = launch_window(d, log_name="vantro-2.log")
    check(settled_geometry(d, win) == saved, "the second launch did not restore the window")
    move_and_resize(d, win, 400, 300, 900, 700)
    d.kill_instance(second)
    after, _ = read_state(d)
    check(after == before, f"the killed instance changed the file:\n{before}\n---\n{after}")

    third, win = launch_window(d, log_name="vantro-3.log")
    restored = settled_geometry(d, win)
    check(restored == saved, f"after the kill the window came back as {restored}, not {saved}")
    quit_normally(d, third)


@case()
def window_state_off_every_monitor(d, artifacts):
    """With only the left half of the screen as a monitor, a saved position whose four corners
    all lie on the right half is on no monitor: the window keeps the position it is created at
    and gets the saved size."""
    d.x.run("xrandr", "--setmonitor", "left", "960/254x1200/318+0+0", "screen")
    monitors = d.x.run("xrandr", "--listmonitors")
    check("960/254x1200/318+0+0" in monitors and monitors.count("+0+0") == 1,
          f"the test display did not take the monitor layout: {monitors}")

    # Where the window is created on this layout, from a launch without a file.
    first, win = launch_window(d)
    report, _ = rects_after(d, 0, "/portfolio")
    created = settled_geometry(d, win)
    chrome = created["height"] - int(report["vh"])
    d.kill_instance(first)
    write_state(d, {"main": entry(900, 650, 1000, 100)})

    second, win = launch_window(d, log_name="vantro-2.log")
    placed = wait_for("the saved size", lambda: (g := settled_geometry(d, win))["width"] == 900
                      and g["height"] == 650 + chrome and g)
    check((placed["x"], placed["y"]) == (created["x"], created["y"]),
          f"the window is at {placed['x']},{placed['y']}, not where it is created "
          f"({created['x']},{created['y']})")
    quit_normally(d, second)


def in_full_screen(d, win):
    state = d.x._property(win, "_NET_WM_STATE", d.x._atom("ATOM")) or []
    return d.x._atom("_NET_WM_STATE_FULLSCREEN") in state


@case()
def window_state_full_screen_keeps_normal_size(d, artifacts):
    """Full screen (F11) at quit: the file says so but keeps the normal size and place, the next
    launch opens in full screen, and leaving it gives the normal size back."""
    app, win = launch_window(d)
    report, _ = rects_after(d, 0, "/portfolio")
    chrome = settled_geometry(d, win)["height"] - int(report["vh"])
    normal = move_and_resize(d, win, 211, 143, 1001, 701 + chrome)
    d.x.key(win, "F11")
    wait_for("full screen", lambda: in_full_screen(d, win))
    settled_geometry(d, win)
    quit_normally(d, app)
    _, states = read_state(d)
    main = states["main"]
    check(main["fullscreen"], f"the file does not say full screen: {main}")
    check_file_matches(d, main, normal, chrome)

    again, win = launch_window(d, log_name="vantro-2.log")
    wait_for("the window restored in full screen", lambda: in_full_screen(d, win))
    d.x.key(win, "F11")
    wait_for("the window out of full screen", lambda: not in_full_screen(d, win))
    seen = []

    def normal_size():
        seen.append(settled_geometry(d, win))
        return seen[-1]["width"] == 1001 and seen[-1]["height"] == 701 + chrome and seen[-1]
    try:
        back = wait_for("the normal size", normal_size, timeout=30)
    except Failure as failure:
        raise Failure(f"{failure}: the window is {seen[-1:]}, its normal geometry was {normal}")
    print("out of full screen:", back)
    quit_normally(d, again)
    _, states = read_state(d)
    check(not states["main"]["fullscreen"], f"the last exit saved {states['main']}")
    check_file_matches(d, states["main"], back, chrome)


@case()
def window_state_absurd_sizes_fit_the_screen(d, artifacts):
    """Files holding 2147483647 and 100000 as width and height: the window opens no larger than
    the screen (1920 by 1200, no panels), and the next exit writes the size it really has."""
    for size in (2147483647, 100000):
        write_state(d, {"main": entry(size, size, 0, 0)})
        app, win = launch_window(d, log_name=f"vantro-{size}.log")
        report, _ = rects_after(d, len(d.reports()), "/portfolio")
        seen = settled_geometry(d, win)
        chrome = seen["height"] - int(report["vh"])
        check(seen["width"] <= 1920 and seen["height"] <= 1200 + chrome,
              f"a saved {size} x {size} gave a window of {seen}")
        quit_normally(d, app)
        _, states = read_state(d)
        main = states["main"]
        check(main["width"] <= 1920 and main["height"] <= 1200,
              f"after {size} x {size} the file says {main}")
        check((main["width"], main["height"]) == (seen["width"], seen["height"] - chrome),
              f"after {size} x {size} the file has {main}, X has {seen} with {chrome} of menu bar")
