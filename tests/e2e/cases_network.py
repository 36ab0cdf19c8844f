"""End-to-end cases of the networks users have: a real HTTP proxy (Debian's tinyproxy) on the
case's loopback with every direct connection to the service refused by nftables, reached through
the desktop's proxy settings or the environment's, where the page and the update check must both
go through it; and a name server that never answers, where the window must show the offline page
rather than the engine's "cancelled"."""

import os
import pwd
import re
import shutil
import socket
import subprocess
import threading

from harness import Failure, Skip, wait_for
from cases import element, rects_after
from registry import case, check

FEED = "/downloads/linux/latest.json"
SERVICE_PORT = 8443
PROXY_PORT = 8888
OFFLINE = "Offline"


# ---- the proxy and the refused direct way ---------------------------------------------------------

def start_proxy(d):
    """tinyproxy on 127.0.0.1:8888, as its own account, tunnelling to the service's port only;
    its log in a folder that account may write. Returns (the account's uid, the log's path)."""
    tinyproxy = shutil.which("tinyproxy", path="/usr/bin:/usr/sbin")
    nft = shutil.which("nft", path="/usr/sbin:/usr/bin:/sbin")
    if not tinyproxy or not nft:
        raise Skip("tinyproxy or nftables is not installed (scripts/install-deps.sh)")
    try:
        account = pwd.getpwnam("tinyproxy")
    except KeyError:
        account = pwd.getpwnam("nobody")
    folder = f"/tmp/proxy-{os.getpid()}"
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o777)
    log = f"{folder}/tinyproxy.log"
    conf = f"{d.root}/tinyproxy.conf"
    with open(conf, "w") as f:
        f.write(f"User {account.pw_name}\nGroup {account.pw_gid}\nPort {PROXY_PORT}\nListen 127.0.0.1\n"
                f"Timeout 60\nAllow 127.0.0.1\nConnectPort {SERVICE_PORT}\nLogFile \"{log}\"\n"
                f"LogLevel Connect\nPidFile \"{folder}/tinyproxy.pid\"\nMaxClients 50\n")
    d._spawn([tinyproxy, "-d", "-c", conf], "tinyproxy.out")

    def listening():
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", PROXY_PORT)) == 0
    wait_for("the proxy listening", listening, timeout=15)
    # Only the proxy's account may reach the service: every direct way is refused at once.
    rules = (f"table inet vantro_case {{\n chain out {{\n  type filter hook output priority 0;\n"
             f"  tcp dport {SERVICE_PORT} meta skuid != {account.pw_uid} reject with tcp reset\n }}\n}}\n")
    subprocess.run([nft, "-f", "-"], input=rules.encode(), check=True)
    with socket.socket() as s:
        check(s.connect_ex(("127.0.0.1", SERVICE_PORT)) != 0, "a direct connection was not refused")
    return log


def proxy_tunnels(log):
    try:
        with open(log, errors="replace") as f:
            return re.findall(r"CONNECT localhost:8443", f.read())
    except OSError:
        return []


def desktop_proxy_settings(d, ignored):
    """GNOME's proxy settings (mode manual, the https proxy, ignored the hosts named), written as
    the desktop writes them, through the settings back end the program then reads. Returns the
    environment of such a desktop session."""
    desktop = {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"}
    gsettings = shutil.which("gsettings", path="/usr/bin:/bin")
    if not gsettings:
        raise Skip("gsettings (libglib2.0-bin) is not installed")
    for schema, key, value in (("org.gnome.system.proxy", "mode", "manual"),
                               ("org.gnome.system.proxy", "ignore-hosts", f"['{ignored}']"),
                               ("org.gnome.system.proxy.https", "host", "127.0.0.1"),
                               ("org.gnome.system.proxy.https", "port", str(PROXY_PORT))):
        subprocess.run([gsettings, "set", schema, key, value], env={**d.env, **desktop}, check=True)
    return desktop


def page_and_update_go_through_the_proxy(d, log, env):
    """The portfolio is drawn and the schedule's first check (20 s after start) gets the feed's
    204, both through the proxy, and nothing failed."""
    d.env.update(env)
    app = d.launch()
    d.main_window(app)
    d.wait_document("/portfolio", timeout=30)
    got = wait_for("the schedule's feed request", lambda: d.update_requests(), timeout=60)
    check(all((l.path, l.status) == (FEED, 204) for l in got), f"update requests: {got}")
    wait_for("the proxy's record of two tunnels (page, update)", lambda: len(proxy_tunnels(log)) >= 2,
             timeout=20)
    check("vantro:" not in d.output(), f"a failure line: {d.output()}")
    d.stop(app)


@case(service_args=["--no-content", FEED])
def proxy_from_the_desktop_settings(d, artifacts):
    """GNOME's proxy settings (mode manual, the https proxy) and no proxy variable in the
    environment, as a desktop session has it."""
    log = start_proxy(d)
    page_and_update_go_through_the_proxy(d, log, desktop_proxy_settings(d, "example.invalid"))


@case(service_args=["--no-content", FEED])
def proxy_ignored_hosts_go_direct_for_page_and_update(d, artifacts):
    """The desktop's proxy settings name the service among the hosts to reach directly: page and
    update check both go direct, and both meet the refused way (the offline page's line and the
    check's), never one through the proxy and the other not."""
    log = start_proxy(d)
    d.env.update(desktop_proxy_settings(d, "localhost"))
    app = d.launch()
    d.main_window(app)
    wait_for("the page's failure line", lambda: re.search(
        r"^vantro: page load: connection refused: https://localhost:8443/portfolio; showing the "
        r"offline page$", d.output(), re.M), timeout=30)
    wait_for("the scheduled check's failure line", lambda: re.search(
        r"^vantro: scheduled update run: the check failed: request failed \(.*\): "
        r"https://localhost:8443/downloads/linux/latest.json$", d.output(), re.M), timeout=60)
    check(proxy_tunnels(log) == [], f"tunnels through the proxy: {proxy_tunnels(log)}")
    d.stop(app)


@case(service_args=["--no-content", FEED])
def proxy_from_the_environment(d, artifacts):
    """https_proxy in the environment, no desktop settings."""
    log = start_proxy(d)
    page_and_update_go_through_the_proxy(
        d, log, {"https_proxy": f"http://127.0.0.1:{PROXY_PORT}", "no_proxy": "example.invalid"})


# ---- a name server that never answers ---------------------------------------------------------------

class SilentNameServer:
    """Takes DNS queries on 127.0.0.1:53 and answers none."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        self.queries = 0
        self.thread = threading.Thread(target=self._drop, daemon=True)
        self.thread.start()

    def _drop(self):
        while True:
            try:
                self.sock.recvfrom(4096)
            except OSError:
                return
            self.queries += 1


@case(accessibility=True)
def silent_name_server_shows_the_offline_page(d, artifacts):
    """A page the window keeps (the partner's checkout) whose name goes to a name server that never
    answers: the window shows the offline page with one stderr line, never the engine's
    "cancelled" for good. (The demo service itself is "localhost", which never goes to DNS.)"""
    resolver = SilentNameServer()
    # An address besides loopback's, as a machine on a network has (a documentation address, on
    # the case's own loopback): without one the system's resolver gives up at once, asking no
    # server, for want of a configured address.
    subprocess.run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"], check=True)
    # The case's own /etc: every name not in the hosts file goes to the silent server.
    with open("/etc/resolv.conf", "w") as f:
        f.write("nameserver 127.0.0.1\n")
    app = d.launch()
    win = d.main_window(app)
    report, rects = rects_after(d, 0, "/portfolio")
    d.click_element(win, element(report, rects, "partner-checkout"))
    page = d.a11y.wait_page(OFFLINE, timeout=90)
    check(page["buttons"] == ["Try again"], f"the offline page's buttons: {page['buttons']}")
    check(resolver.queries > 0, "the name server was never asked")
    lines = re.findall(r"^vantro: page load: (.*)$", d.output(), re.M)
    check(len(lines) == 1 and lines[0].endswith(
        ": https://checkout.stripe.com/c/pay/cs_demo_upgrade; showing the offline page"),
        f"failure lines: {lines}")
    d.stop(app)
