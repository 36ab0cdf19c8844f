"""The end-to-end harness: the real vantro under a private X display, window manager, session
bus and XDG directories, with a recording "browser" as the default handler for http, https and
mailto, and the demo service on loopback. Tests observe from outside only: window properties,
the service's request log, the browser's log, exit codes and screenshots."""

import base64
import contextlib
import ctypes
import ctypes.util
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse

SERVICE_PORT = 8443
SERVICE_ORIGIN = f"https://localhost:{SERVICE_PORT}"
# The port of a second demo service some cases start: another origin of the same host.
OTHER_SERVICE_PORT = 8444
APP_ID = "com.pelmora.desktop"
SOCKET_NAME = "com_pelmora_desktop_si.sock"
# The first release's machine-wide socket path. An instance still listens there (when it is free
# or a dead socket of its user's) for launchers of that release, and a launch that finds nobody
# in its own directory tries it when the socket there is its user's.
PREVIOUS_RELEASE_SOCKET = f"/tmp/{SOCKET_NAME}"
# The longest Unix socket path the program uses; a runtime directory too deep for it is passed
# over for the per-user directory in /tmp.
MAX_SOCKET_PATH = 103
# Where the sanitizers of a sanitized build write their reports: the case's private /tmp.
SANITIZER_DIR = "/tmp/vantro-sanitizer"
# Rows at the top of a window screenshot that hold its menu bar, not the page.
MENU_BAR_ALLOWANCE = 40


class Failure(AssertionError):
    pass


class Skip(Exception):
    """The machine is not fit for the case (reported as skipped, exit code 77)."""


def handoff_socket_path(runtime_dir, uid=None):
    """Where a launch with this XDG_RUNTIME_DIR finds its user's instance: in the runtime
    directory when the path fits a socket address, else in the checked per-user directory in
    /tmp."""
    path = f"{runtime_dir.rstrip('/')}/{APP_ID}/{SOCKET_NAME}"
    if len(path) <= MAX_SOCKET_PATH:
        return path
    return f"/tmp/{APP_ID}-{os.geteuid() if uid is None else uid}/{SOCKET_NAME}"


def handoff_listening(path):
    """Whether a process listens on the handoff socket, read from the kernel's table of Unix
    sockets: connecting to find out would itself be a handoff and bring a window forward."""
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            fields = line.split()
            # Num RefCount Protocol Flags Type St Inode Path; flag 0x10000 marks a listener.
            if len(fields) >= 8 and fields[7] == path and int(fields[3], 16) & 0x10000:
                return True
    return False


def handoff_socket_stat(path):
    """The handoff socket file's lstat, or None when there is no file at the path."""
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None


def handoff_message(args, cwd="/", fields=()):
    """A handoff message as a launch writes it: working directory, its name=value fields each
    after a zero byte, two zero bytes, the arguments joined by one zero byte."""
    head = cwd.encode() + b"".join(b"\0" + f.encode() for f in fields)
    return head + b"\0\0" + b"\0".join(a.encode() for a in args)


# Connects to the handoff socket, writes one message (hex on the command line) and closes; says
# how far it got, so a test can tell a refused connect from a connection dropped by the peer.
HANDOFF_CLIENT = r"""
import errno, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(sys.argv[1])
except OSError as e:
    print("connect failed:", errno.errorcode.get(e.errno, e.errno)); sys.exit(0)
print("connected")
try:
    s.sendall(bytes.fromhex(sys.argv[2]))
    s.close()
    print("sent")
except OSError as e:
    print("write failed:", errno.errorcode.get(e.errno, e.errno))
"""


def send_handoff(path, message, user=None):
    """Runs the handoff client against the socket at path, as this user or (user given) as that
    user and its group with no supplementary groups; returns its report lines."""
    # A system interpreter: another user may not be able to reach this one (under /root, say).
    python = shutil.which("python3", path="/usr/bin:/bin") or sys.executable
    args = [python, "-c", HANDOFF_CLIENT, path, message.hex()]
    if user:
        name, group = user
        args = ["setpriv", f"--reuid={name}", f"--regid={group}", "--clear-groups", *args]
    out = subprocess.run(args, capture_output=True, text=True, timeout=30, cwd="/",
                         env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    if out.returncode != 0:
        raise Failure(f"the handoff client failed ({out.returncode}): {out.stderr.strip()}")
    return out.stdout.split("\n")[:-1]


def processes():
    """(pid, parent pid, state letter) of every process on the machine."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out.append((int(name), int(fields[1]), fields[0]))
        except (OSError, ValueError, IndexError):
            continue
    return out


def children_of(pid):
    """The live (not yet reaped or zombie) processes whose parent is pid."""
    return {p for p, parent, state in processes() if parent == pid and state != "Z"}


def process_tree(root):
    """root and every process below it."""
    children = {}
    for pid, parent, _ in processes():
        children.setdefault(parent, []).append(pid)
    out, pending = [], [root]
    while pending:
        pid = pending.pop()
        out.append(pid)
        pending += children.get(pid, [])
    return out


def processes_named(root, comm):
    """The processes below root whose command name (at most 15 characters) is comm: the
    engine's web process is "WebKitWebProces", its network process "WebKitNetworkPr" (not the
    sandbox launchers, whose command lines name them too)."""
    found = []
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == comm:
                    found.append(pid)
        except OSError:
            pass
    return found


def wait_for(what, predicate, timeout=15.0, step=0.05):
    """Waits until predicate() returns something truthy and returns it; fails after timeout. A
    window query the X server refuses (XQueryError) is an answer not yet given."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
        except XQueryError as error:
            value, last_error = None, error
        if value:
            return value
        if time.monotonic() > deadline:
            detail = f" (last: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f}s waiting for {what}{detail}")
        time.sleep(step)


def holds_for(predicate, duration, step=0.05):
    """True when predicate() stays truthy for the whole duration (for "nothing happens"). A
    refused window query is no sample; the last one must answer."""
    def sample():
        try:
            return bool(predicate())
        except XQueryError:
            return None
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if sample() is False:
            return False
        time.sleep(step)
    last = wait_for("an answer from the X server",
                    lambda: (value := sample()) is not None and [value], timeout=15.0)
    return last[0]


class LogLine:
    """One line of the demo service's request log: METHOD TARGET STATUS dest=... referer=..."""

    def __init__(self, text):
        self.text = text
        parts = text.split(" ")
        self.method, self.target, self.status = parts[0], parts[1], int(parts[2])
        fields = dict(p.split("=", 1) for p in parts[3:] if "=" in p)
        self.dest = fields.get("dest", "-")
        self.referer = fields.get("referer", "-")
        self.path, _, self.query = self.target.partition("?")

    def params(self):
        return dict(urllib.parse.parse_qsl(self.query, keep_blank_values=True))

    def __repr__(self):
        return self.text


class XQueryError(Failure):
    """An X request about a window failed: the window manager destroyed a frame, or the
    program a window, between two requests. While polling this means "not yet"."""


class _Xlib:
    """The few Xlib calls the window queries need, through ctypes. Errors are collected by an
    error handler instead of ending the process, as Xlib's default handler would."""

    class WindowAttributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                    ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                    ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                    ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                    ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                    ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                    ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                    ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                    ("screen", ctypes.c_void_p)]

    _lib = None
    _errors = 0

    @classmethod
    def load(cls):
        if cls._lib:
            return cls._lib
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        p, ul, ulp = ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)
        ip, uip = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint)
        x.XOpenDisplay.restype, x.XOpenDisplay.argtypes = p, [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [p]
        x.XDefaultRootWindow.restype, x.XDefaultRootWindow.argtypes = ul, [p]
        x.XInternAtom.restype, x.XInternAtom.argtypes = ul, [p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowAttributes.argtypes = [p, ul, ctypes.POINTER(cls.WindowAttributes)]
        x.XTranslateCoordinates.argtypes = [p, ul, ul, ctypes.c_int, ctypes.c_int, ip, ip, ulp]
        x.XQueryTree.argtypes = [p, ul, ulp, ulp, ctypes.POINTER(ulp), uip]
        x.XGetWindowProperty.argtypes = [p, ul, ul, ctypes.c_long, ctypes.c_long, ctypes.c_int, ul,
                                         ulp, ip, ulp, ulp, ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [p]
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, p, p)

        def on_error(display, event):
            cls._errors += 1
            return 0
        cls._handler = handler_type(on_error)  # kept alive for as long as Xlib may call it
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler(cls._handler)
        cls._lib = x
        return x

    @classmethod
    def call(cls, what, fn, *args):
        """Runs one Xlib request; a failed status or an X error raises XQueryError."""
        before = cls._errors
        status = fn(*args)
        if cls._errors != before or not status:
            raise XQueryError(f"the X server refused {what}")
        return status


MAP_STATES = {0: "IsUnMapped", 1: "IsUnviewable", 2: "IsViewable"}


class XDisplay:
    """The X server's view: window state read straight from the client windows through Xlib
    (never by walking up to the window manager's frame, which comes and goes as the window is
    shown and hidden), input through the usual X11 tools."""

    def __init__(self, env):
        self.env = env
        self._display = None

    def run(self, *args, check=True):
        out = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise Failure(f"{args[0]} failed: {out.stderr.strip()}")
        return out.stdout

    def _open(self):
        if not self._display:
            x = _Xlib.load()
            self._display = x.XOpenDisplay(self.env["DISPLAY"].encode())
            if not self._display:
                raise Failure("cannot open the test display")
            self._root = x.XDefaultRootWindow(self._display)
        return _Xlib.load(), self._display

    def close(self):
        """Closes the query connection; before the display goes away, or Xlib ends the process
        on the broken connection."""
        if self._display:
            _Xlib.load().XCloseDisplay(self._display)
            self._display = None

    def _atom(self, name):
        x, d = self._open()
        return x.XInternAtom(d, name.encode(), 0)

    def _property(self, window, name, kind):
        """A property's raw bytes (format 8) or values (format 32), or None when it is unset."""
        x, d = self._open()
        actual, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        # Success is 0 here, not a true status.
        _Xlib.call(f"property {name} of {window:#x}", lambda *a: x.XGetWindowProperty(*a) == 0,
                   d, window, self._atom(name), 0, 1 << 20, 0, kind, ctypes.byref(actual),
                   ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        try:
            if not data.value or actual.value == 0:
                return None
            if fmt.value == 8:
                return ctypes.string_at(data.value, count.value)
            if fmt.value == 32:
                return list((ctypes.c_ulong * count.value).from_address(data.value))
            return None
        finally:
            if data.value:
                x.XFree(data)

    def _tree(self):
        """Every window below the root; a subtree destroyed during the walk is left out."""
        x, d = self._open()
        found, pending = [], [self._root]
        while pending:
            window = pending.pop()
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            try:
                _Xlib.call(f"the children of {window:#x}", x.XQueryTree, d, window,
                           ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count))
            except XQueryError:
                continue
            kids = [children[i] for i in range(count.value)]
            if children:
                x.XFree(children)
            found += kids
            pending += kids
        return found

    def parent(self, window):
        """The window's parent: for a managed client window, the window manager's frame."""
        x, d = self._open()
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        _Xlib.call(f"the parent of {window:#x}", x.XQueryTree, d, window, ctypes.byref(root),
                   ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        if children:
            x.XFree(children)
        return parent.value

    def _try(self, fn, window):
        try:
            return fn(window)
        except XQueryError:
            return None

    def windows_named(self, name):
        return [w for w in self._tree() if self._try(self.title, w) == name]

    def windows_of(self, pid):
        cardinal = self._atom("CARDINAL")
        return [w for w in self._tree()
                if self._try(lambda w: self._property(w, "_NET_WM_PID", cardinal), w) == [pid]]

    def info(self, window):
        """Position, size and map state of a client window, as xwininfo reports them."""
        x, d = self._open()
        attrs = _Xlib.WindowAttributes()
        _Xlib.call(f"the attributes of {window:#x}", x.XGetWindowAttributes, d, window,
                   ctypes.byref(attrs))
        ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        _Xlib.call(f"the position of {window:#x}", x.XTranslateCoordinates, d, window, self._root,
                   -attrs.border_width, -attrs.border_width, ctypes.byref(ax), ctypes.byref(ay),
                   ctypes.byref(child))
        return {"x": ax.value, "y": ay.value, "width": attrs.width, "height": attrs.height,
                "map_state": MAP_STATES.get(attrs.map_state, str(attrs.map_state))}

    def is_mapped(self, window):
        return self.info(window)["map_state"] == "IsViewable"

    def title(self, window):
        name = self._property(window, "_NET_WM_NAME", self._atom("UTF8_STRING"))
        if name is None:
            name = self._property(window, "WM_NAME", 0)  # AnyPropertyType
        return name.decode("utf-8", "replace") if isinstance(name, bytes) else None

    def resize(self, window, width, height):
        self.run("xdotool", "windowsize", str(window), str(width), str(height))

    def click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def key(self, window, *keys):
        """Real key presses (XTEST) into the window, after giving it the input focus; events sent
        to a window directly are marked synthetic and ignored by the toolkit."""
        self.run("xdotool", "windowactivate", "--sync", str(window), check=False)
        self.run("xdotool", "windowfocus", "--sync", str(window), check=False)
        self.run("xdotool", "key", "--delay", "80", *keys)

    def screenshot(self, window, path):
        out = subprocess.run(["import", "-window", str(window), path], env=self.env,
                             capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            # The window was not viewable at that moment, as while the window manager maps it.
            raise XQueryError(f"import failed: {out.stderr.strip()}")
        return path

    def colours(self, path, skip_top=0):
        """The number of colours in the image, without its top skip_top rows."""
        crop = ["-crop", f"+0+{skip_top}", "+repage"] if skip_top else []
        return int(self.run("convert", path, *crop, "-format", "%k", "info:").strip() or 0)

    def screenshot_drawn(self, window, path, timeout=15):
        """A screenshot once the page has been painted (a blank web view is one colour; the
        window's menu bar, at the top, is not counted)."""
        def drawn():
            self.screenshot(window, path)
            return self.colours(path, skip_top=MENU_BAR_ALLOWANCE) > 64
        wait_for("the page to be drawn", drawn, timeout, step=0.2)
        return path

    def pixel(self, path, x, y):
        out = self.run("convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:")
        m = re.search(r"\((\d+),(\d+),(\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else None

    def send_close_request(self, window):
        """WM_DELETE_WINDOW through the window manager protocol, as a title-bar close button
        sends it: a WM_PROTOCOLS ClientMessage to the client window."""
        self.send_client_message(window, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0])

    def send_client_message(self, window, message_type, data, to_root=False):
        """A 32-bit ClientMessage of message_type about window; data holds up to five longs,
        where a text stands for its atom. to_root sends it to the root window with the
        redirect mask, as a request to the window manager is sent."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(Event)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise Failure("cannot open the test display")
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = x11.XInternAtom(display, message_type.encode(), 0)
            event.xclient.format = 32
            for i, value in enumerate(data):
                event.xclient.data[i] = (x11.XInternAtom(display, value.encode(), 0)
                                         if isinstance(value, str) else value)
            if to_root:
                mask = (1 << 20) | (1 << 19)  # SubstructureRedirect | SubstructureNotify
                x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, mask,
                               ctypes.byref(event))
            else:
                x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)


class TrayHost:
    """A tray host stand-in on the desktop's session bus: it owns org.kde.StatusNotifierWatcher
    (a separate program, tray_host.py, run with the system's python3 and its GIO) and looks at
    the registered status items from outside, over D-Bus only, as a desktop's panel does.

    Made by Desktop.start_tray_host(); it ends with the desktop, or earlier through stop().
    Every method fails the case (Failure) when the item or the bus does not answer.

        host = d.start_tray_host()          # owns the watcher name when this returns
        item = host.wait_registered()       # the first registered item, "<bus name><path>"
        host.items()                        # every registered item
        host.prop("Id"), host.label(), host.tooltip(), host.icon_pixmaps()
        host.wait_label("$1,234")           # until XAyatanaLabel reads so (and returns it)
        host.label_signals()                # the labels of XAyatanaNewLabel signals so far
        host.activate(), host.secondary_activate(), host.context_menu()   # at (0, 0)
        host.menu_layout()                  # the dbusmenu tree: {"id", "label", "type", ...,
                                            #   "children": [...]}
        host.menu_labels()                  # top-level entries: labels, "-" for a separator
        host.click_menu_item("Alerts")      # a dbusmenu "clicked" event on that entry
        host.stop()

    item: every method takes an optional item; without one it means the first registered.
    tooltip() is [icon name, pixmaps, title, text]; icon_pixmaps() is [(width, height,
    ARGB32 bytes in network order), ...]."""

    PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_host.py")

    def __init__(self, desktop, args=()):
        # args: ["--observe"] reads the items of a real panel's host instead (see tray_host.py).
        python = shutil.which("python3", path="/usr/bin:/bin")
        if not python:
            raise Skip("no system python3 for the tray host stand-in")
        log = open(f"{desktop.root}/tray-host.log", "ab")
        self.proc = subprocess.Popen(desktop.session_command([python, self.PROGRAM, *args]),
                                     env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=log, start_new_session=True)
        desktop.processes.append(self.proc)
        self.log_path = f"{desktop.root}/tray-host.log"
        first = self._read_line(30)
        if not first.get("ready"):
            raise Failure(f"the tray host did not start: {first.get('error')} {self._log()}")

    def _log(self):
        try:
            return open(self.log_path).read()[-2000:]
        except OSError:
            return ""

    def _read_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else b""
        if not line:
            raise Failure(f"the tray host stopped answering: {self._log()}")
        return json.loads(line)

    def request(self, op, timeout=30, **args):
        if self.proc.poll() is not None:
            raise Failure(f"the tray host has ended ({self.proc.returncode}): {self._log()}")
        self.proc.stdin.write((json.dumps({"op": op, **args}) + "\n").encode())
        self.proc.stdin.flush()
        reply = self._read_line(timeout)
        if not reply.get("ok"):
            raise Failure(f"tray host {op} {args}: {reply.get('error')}")
        return reply.get("value")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    # ---- the registry

    def items(self):
        return self.request("items")

    def wait_registered(self, timeout=20):
        return wait_for("a status item to register with the watcher",
                        lambda: (self.items() or [None])[0], timeout)

    def _item(self, item):
        if item:
            return item
        items = self.items()
        if not items:
            raise Failure("no status item is registered")
        return items[0]

    # ---- the item's properties and methods

    def prop(self, name, item=None):
        return self.request("get", item=self._item(item), name=name)

    def label(self, item=None):
        return self.prop("XAyatanaLabel", item)

    def wait_label(self, text, timeout=15, item=None):
        wait_for(f"the item's label to read {text!r}", lambda: self.label(item) == text, timeout)
        return text

    def label_signals(self, item=None):
        return [args[0] for name, args in self.request("signals", item=self._item(item))
                if name == "XAyatanaNewLabel"]

    def signals(self, item=None):
        return self.request("signals", item=self._item(item))

    def tooltip(self, item=None):
        icon, pixmaps, title, text = self.prop("ToolTip", item)
        return [icon, [(w, h, base64.b64decode(b)) for w, h, b in pixmaps], title, text]

    def icon_pixmaps(self, item=None):
        return [(w, h, base64.b64decode(b)) for w, h, b in self.prop("IconPixmap", item)]

    def activate(self, x=0, y=0, item=None):
        self.request("call", item=self._item(item), method="Activate", args=[x, y])

    def secondary_activate(self, x=0, y=0, item=None):
        self.request("call", item=self._item(item), method="SecondaryActivate", args=[x, y])

    def context_menu(self, x=0, y=0, item=None):
        self.request("call", item=self._item(item), method="ContextMenu", args=[x, y])

    # ---- the item's menu (com.canonical.dbusmenu)

    def menu_layout(self, item=None):
        return self.request("layout", item=self._item(item))

    def menu_labels(self, item=None):
        out = []
        for entry in self.menu_layout(item)["children"]:
            if entry.get("visible", True) is False:
                continue
            out.append("-" if entry.get("type") == "separator" else entry.get("label", ""))
        return out

    def click_menu_item(self, label, item=None):
        item = self._item(item)
        for entry in self.menu_layout(item)["children"]:
            if entry.get("label") == label and entry.get("type", "standard") != "separator":
                self.request("event", item=item, id=entry["id"], event="clicked")
                return
        raise Failure(f"the item's menu has no entry {label!r}")


class Accessibility:
    """The desktop's accessibility tree, read by accessibility.py (the system's python3 with
    Atspi) in this desktop's environment; each call is a fresh look at the tree.

        d.a11y.dialogs()                      [{"labels": [title, message], "buttons": [...]}, ...]
        d.a11y.wait_dialog("No update")       the showing dialog whose first label is the title
        d.a11y.press("Update ready", "Later") clicks a button through its action
    """

    PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessibility.py")

    def __init__(self, desktop):
        self.desktop = desktop
        self.python = shutil.which("python3", path="/usr/bin:/bin")

    def _run(self, *args):
        out = subprocess.run(self.desktop.session_command([self.python, self.PROGRAM, *args]),
                             env=self.desktop.env,
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise Failure(f"accessibility.py {args} failed: {out.stderr.strip()[-1500:]}")
        return json.loads(out.stdout)

    def ready(self):
        try:
            self._run("dialogs")
            return True
        except Failure:
            return False

    def dialogs(self):
        return self._run("dialogs")

    def labels(self, window_name):
        """The showing labels' texts in the showing windows of that name."""
        return self._run("labels", window_name)

    def popup_items(self):
        """The item names of the pop-up menus showing now (a context menu, not the menu bar)."""
        return self._run("popup")

    def wait_dialog(self, title, timeout=30):
        return wait_for(f"a dialog titled {title!r}", lambda: next(
            (d for d in self.dialogs() if d["labels"][:1] == [title]), None), timeout, step=0.3)

    def choose_menu_item(self, label, timeout=30):
        """Activates an item of the application's menu bar, as a keyboard or screen-reader
        user would; waits for the item to be in the tree."""
        def chosen():
            got = self._run("menu", label)
            if got.get("pressed"):
                return True
            if "no menu item" in (got.get("error") or ""):
                return False
            raise Failure(f"could not choose {label!r}: {got.get('error')}")
        wait_for(f"the menu item {label!r}", chosen, timeout, step=0.5)

    def menu_item_checked(self, label, timeout=30):
        """Whether the application menu's check item is checked; waits for it to be in the tree."""
        got = wait_for(f"the check item {label!r}", lambda: (
            r := self._run("checked", label)) and "checked" in r and r, timeout, step=0.5)
        return got["checked"]

    def press(self, title, button):
        got = self._run("press", title, button)
        if not got.get("pressed"):
            raise Failure(f"could not press {button!r} in {title!r}: {got.get('error')}")

    def pages(self):
        """The showing web documents: [{"app", "title", "buttons"}, ...]."""
        return self._run("pages")

    def wait_page(self, title, timeout=30):
        return wait_for(f"a page titled {title!r}", lambda: next(
            (p for p in self.pages() if p["title"] == title), None), timeout, step=0.3)

    def press_in_page(self, title, button):
        got = self._run("press-page", title, button)
        if not got.get("pressed"):
            raise Failure(f"could not press {button!r} on the page {title!r}: {got.get('error')}")


class Desktop(contextlib.AbstractContextManager):
    """A private desktop session for one test: display, window manager, session bus, XDG
    directories with the recording browser, and the demo service."""

    def __init__(self, config, lab_script=None, name="e2e", accessibility=False, service_args=(),
                 screen="1920x1200"):
        self.config = config
        self.lab_script = lab_script
        self.name = name
        # Dialogs are read through the accessibility tree, which only cases that need it pay for:
        # the toolkit's bridge and an accessibility bus on this desktop's session bus.
        self.accessibility = accessibility
        self.service_args = list(service_args)
        self.screen = screen  # the X display's size, WIDTHxHEIGHT
        self.processes = []
        self.apps = []
        # Directories of the case outside its own (a runtime directory), removed at the end, and
        # query connections to displays of its own, closed before the displays end.
        self.cleanup_dirs = []
        self.displays = []
        self.owns_socket = False

    # ---- set-up

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix=f"vantro-{self.name}-")
        try:
            self._check_no_instance()
            # From here on a socket file at the path is this case's to clean up.
            self.owns_socket = True
            self._make_home()
            self._start_display()
            self._start_bus()
            if self.accessibility:
                self._start_accessibility_bus()
            self._start_service()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _check_no_instance(self):
        """A vantro of this user already listening at the previous release's path would take this
        case's launches (a launch that finds nobody in its own directory hands off there): skip
        instead. Another user's file there is no concern: launches leave it alone."""
        st = handoff_socket_stat(PREVIOUS_RELEASE_SOCKET)
        if st is None or st.st_uid != os.geteuid():
            return
        # The instance of the case before this one may still be on its way out.
        deadline = time.monotonic() + 15
        while handoff_listening(PREVIOUS_RELEASE_SOCKET) and time.monotonic() < deadline:
            time.sleep(0.2)
        if handoff_listening(PREVIOUS_RELEASE_SOCKET):
            raise Skip(f"a vantro not started by the tests is running ({PREVIOUS_RELEASE_SOCKET} "
                       "has a listener); quit it to run the end-to-end cases")
        # A stale socket of ours: the program recovers it.

    def _make_home(self):
        r = self.root
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": f"{r}/home",
            "XDG_CONFIG_HOME": f"{r}/home/.config",
            "XDG_DATA_HOME": f"{r}/home/.local/share",
            "XDG_CACHE_HOME": f"{r}/home/.cache",
            # Short, apart from the case's long-named root: the web engine's sandbox and the
            # handoff put sockets in it, and a socket's path is short (at most 107 bytes; the
            # handoff allows itself 103).
            "XDG_RUNTIME_DIR": tempfile.mkdtemp(prefix="rt-"),
            "LANG": "C.UTF-8",
            # Software rendering: the test display has no GPU.
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        }
        self.runtime_dir = self.env["XDG_RUNTIME_DIR"]
        self.handoff_socket = handoff_socket_path(self.runtime_dir)
        if not self.accessibility:
            self.env["NO_AT_BRIDGE"] = "1"
        # Sanitizer settings of a sanitized build reach the program, and every program of the
        # project the case starts (the program, its helpers, the demo service) writes its reports
        # to the case's own folder, which the case reads at its end: a report fails the case.
        # The folder is in the case's private /tmp, open to the other accounts a case runs
        # programs as.
        os.makedirs(SANITIZER_DIR, exist_ok=True)
        os.chmod(SANITIZER_DIR, 0o1777)
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            options = [o for o in os.environ.get(key, "").split(":") if o]
            self.env[key] = ":".join([*options, f"log_path={SANITIZER_DIR}/{key[:-8].lower()}"])
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        # The recording browser: the default handler for http, https and mailto, which
        # appends each URL it is given to a log, one per line.
        self.browser_log = f"{r}/browser.log"
        open(self.browser_log, "w").close()
        recorder = f"{r}/record-url"
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nfor u in "$@"; do printf "%s\\n" "$u" >> "{self.browser_log}"; done\n')
        os.chmod(recorder, 0o755)
        apps = f"{self.env['XDG_DATA_HOME']}/applications"
        os.makedirs(apps, exist_ok=True)
        with open(f"{apps}/recording-browser.desktop", "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recording browser\n"
                    f"Exec={recorder} %u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
        with open(f"{self.env['XDG_CONFIG_HOME']}/mimeapps.list", "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto"):
                f.write(f"x-scheme-handler/{scheme}=recording-browser.desktop\n")

    def session_command(self, args):
        """The command line that runs args inside this desktop's session (a session of another
        user wraps it)."""
        return list(args)

    def _spawn(self, args, log_name, **kwargs):
        log = open(f"{self.root}/{log_name}", "ab")
        proc = subprocess.Popen(args, env=kwargs.pop("env", self.env), stdout=kwargs.pop("stdout", log),
                                stderr=log, stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append(proc)
        return proc

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.screen}x24",
                                 "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        self.x = XDisplay(self.env)
        # A window manager: it enforces size hints and maps windows as a desktop does.
        self.wm = self._spawn(["openbox", "--sm-disable"], "openbox.log")
        wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 self.x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))

    def _start_bus(self):
        read_fd, write_fd = os.pipe()
        self.bus = self._spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
                               "dbus.log", pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise Failure("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_accessibility_bus(self):
        """The accessibility bus of this desktop, as a session starts it: the bus launcher
        registers org.a11y.Bus on the private session bus and runs the bus and its registry."""
        launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher",
                                     "/usr/lib/at-spi2-core/at-spi-bus-launcher") if os.access(p, os.X_OK)), None)
        if not launcher or not shutil.which("python3", path="/usr/bin:/bin"):
            raise Skip("the accessibility bus (at-spi2-core) or the system python3 is missing")
        self._spawn([launcher, "--launch-immediately"], "at-spi.log")
        self.a11y = Accessibility(self)
        wait_for("the accessibility bus", self.a11y.ready, timeout=30, step=0.2)

    def start_other_origin(self, port=OTHER_SERVICE_PORT):
        """A second demo service on another port: another origin of the same host, which the
        navigation policy lets into the window and its frames. Returns its request log's path."""
        log = os.path.join(self.root, "other-service.log")
        open(log, "w").close()
        certs = self.config["certs"]
        proc = self._spawn([self.config["service"], "--port", str(port), "--log", log,
                            "--cert", f"{certs}/server.pem", "--key", f"{certs}/server.key"],
                           "other-service.out", stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode()
        if "listening" not in line:
            raise Failure(f"the second demo service did not start: {line}")
        return log

    def _start_service(self):
        self.service_log = f"{self.root}/service.log"
        open(self.service_log, "w").close()
        # Releases and feeds a case publishes are served from here as "/downloads/...".
        self.downloads = f"{self.root}/downloads"
        os.makedirs(self.downloads, exist_ok=True)
        args = [self.config["service"], "--port", str(SERVICE_PORT), "--log", self.service_log,
                "--cert", f"{self.config['certs']}/server.pem", "--key", f"{self.config['certs']}/server.key",
                "--root", self.downloads, *self.service_args]
        if self.lab_script:
            path = f"{self.root}/lab.js"
            with open(path, "w") as f:
                f.write(self.lab_script)
            args += ["--lab-script", path]
        self.service = self._spawn(args, "service.out", stdout=subprocess.PIPE)
        line = self.service.stdout.readline().decode()
        if "listening" not in line:
            raise Failure(f"the demo service did not start: {open(self.root + '/service.out').read()}")

    # ---- the program

    def launch(self, *args, log_name="vantro.log", program=None):
        """Starts vantro (program: another copy of it, such as an installed application
        directory's)."""
        proc = self._spawn([program or self.config["vantro"], *args], log_name)
        self.apps.append(proc)
        return proc

    def main_window(self, proc, timeout=20):
        def found():
            if proc.poll() is not None:
                raise Failure(f"vantro exited with {proc.returncode}: {self.output()}")
            wins = [w for w in self.x.windows_of(proc.pid) if self.x.title(w) == "Vantro"]
            return wins[0] if wins else None
        return wait_for("the Vantro window", found, timeout)

    def kill_instance(self, proc):
        """Ends an instance the hard way, with its engine processes: nothing of it runs its
        shutdown, so its socket file stays behind."""
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(10)

    def output(self, log_name="vantro.log"):
        try:
            return open(f"{self.root}/{log_name}").read()[-4000:]
        except OSError:
            return ""

    def stop(self, proc, timeout=10):
        """A normal quit request (what logout sends); returns the exit status."""
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise Failure("vantro did not exit after SIGTERM")

    def start_tray_host(self):
        """A tray host stand-in owning org.kde.StatusNotifierWatcher on this desktop's bus (see
        TrayHost); call it before a launch, or after one for a watcher that appears late."""
        return TrayHost(self)

    # ---- what the service and the browser saw

    def all_requests(self):
        with open(self.service_log) as f:
            return [LogLine(l.rstrip("\n")) for l in f if l.strip()]

    def requests(self):
        """What the window's pages asked for. The program's own update checks (the schedule's
        first one comes 20 s after start) are left out: see update_requests()."""
        return [l for l in self.all_requests() if not l.path.startswith("/downloads/")]

    def update_requests(self):
        return [l for l in self.all_requests() if l.path.startswith("/downloads/")]

    def documents(self):
        """Top-level and frame page loads, in order."""
        return [l for l in self.requests() if l.dest in ("document", "iframe")]

    def top_documents(self):
        return [l for l in self.requests() if l.dest == "document"]

    def reports(self):
        return [l.params() for l in self.requests() if l.path == "/report"]

    def wait_report(self, what, match, timeout=15):
        def found():
            for r in self.reports():
                if all(r.get(k) == v for k, v in match.items()):
                    return r
            return None
        return wait_for(what, found, timeout)

    def wait_document(self, path, after=0, timeout=15):
        return wait_for(f"a page load of {path}",
                        lambda: next((l for l in self.top_documents()[after:] if l.target == path), None),
                        timeout)

    def browser_urls(self):
        with open(self.browser_log) as f:
            return [l.rstrip("\n") for l in f if l.strip()]

    # ---- clicks at element positions the page reports

    def click_element(self, window, report):
        """Clicks the centre of an element whose viewport rectangle a page reported (x, y, w, h in
        CSS pixels, plus the viewport's innerHeight so any window chrome above it is allowed for)."""
        info = self.x.info(window)
        offset_y = info["height"] - int(float(report["vh"]))
        cx = info["x"] + int(float(report["x"]) + float(report["w"]) / 2)
        cy = info["y"] + offset_y + int(float(report["y"]) + float(report["h"]) / 2)
        self.x.click(cx, cy)

    # ---- teardown

    def __exit__(self, *exc):
        # vantro first, while its display is still there, so that it quits as it would (and
        # removes its socket file); then each process's whole group, since a vantro that has
        # exited or was killed may have left engine processes behind.
        for proc in self.apps:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in self.apps:
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(10)
        if hasattr(self, "x"):
            self.x.close()
        for display in self.displays:
            display.close()
        for proc in reversed(self.processes):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGTERM)
        for proc in reversed(self.processes):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                pass
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            if proc.stdout:
                proc.stdout.close()
        self._remove_stale_socket()
        reports = self.sanitizer_reports()
        for name, text in reports:
            print(f"--- sanitizer report {name} ---\n{text[-6000:]}", file=sys.stderr)
        keep = os.environ.get("VANTRO_E2E_KEEP")
        runtime = getattr(self, "env", {}).get("XDG_RUNTIME_DIR")
        if keep:
            # The case's folders live in its own namespace's /tmp, which ends with it.
            kept = os.path.join(self.config.get("artifacts") or os.getcwd(), f"kept-{self.name}")
            shutil.rmtree(kept, ignore_errors=True)
            os.makedirs(kept)
            for path in [self.root, runtime]:
                if path:
                    subprocess.run(["cp", "-a", path, kept], check=False)
            print(f"kept {self.root} and {runtime} in {kept}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)
            for path in [runtime, *self.cleanup_dirs]:
                if path:
                    shutil.rmtree(path, ignore_errors=True)
        if reports and exc[0] is None:
            raise Failure(f"the sanitizers reported {len(reports)} fault(s): "
                          f"{', '.join(name for name, _ in reports)}")
        return False

    def sanitizer_reports(self):
        """The sanitizer reports the case's programs wrote, as (file, text)."""
        reports = []
        with contextlib.suppress(OSError):
            for name in sorted(os.listdir(SANITIZER_DIR)):
                with open(os.path.join(SANITIZER_DIR, name), errors="replace") as f:
                    text = f.read()
                if text.strip():
                    reports.append((name, text))
        shutil.rmtree(SANITIZER_DIR, ignore_errors=True)
        return reports

    def _remove_stale_socket(self):
        """A killed instance leaves its socket at the previous release's path too; the next case's
        launch would recover it, but another build tree's harness may not expect it."""
        path = PREVIOUS_RELEASE_SOCKET
        st = handoff_socket_stat(path)
        if not self.owns_socket or st is None or st.st_uid != os.geteuid() or handoff_listening(path):
            return
        if stat.S_ISSOCK(st.st_mode):
            print(f"removing the socket file a case left behind: {path}")
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
