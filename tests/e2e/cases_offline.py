"""End-to-end cases of the offline page: a service page that cannot be reached for a network
reason is replaced by the program's own offline notice, read through the accessibility tree
(its title and its one button), and its "Try again" brings the service back. The tray keeps the
text the service's page set."""

import re
import subprocess

from cases import case, check, quit_normally
from harness import holds_for, wait_for

OFFLINE = "Offline"
TRY_AGAIN = "Try again"
FAILURE_LINE = re.compile(r"^vantro: page load: connection refused: https://localhost:8443/(\w+); "
                          r"showing the offline page$", re.M)
MONEY = re.compile(r"\$\d{3},\d{3}\.\d{2}")


def stop_service(d):
    d.service.terminate()
    d.service.wait(10)


def expect_offline_page(d):
    page = d.a11y.wait_page(OFFLINE)
    check(page["buttons"] == [TRY_AGAIN], f"the offline page's buttons: {page['buttons']}")


@case(accessibility=True)
def offline_page_when_service_down_then_try_again(d, artifacts):
    """Started with the service down: the offline page titled "Offline" with its one button
    "Try again", and one stderr line naming the reason and the page; with the service back,
    "Try again" draws the portfolio, whose figure reaches the tray."""
    stop_service(d)
    host = d.start_tray_host()
    app = d.launch()
    d.main_window(app)
    host.wait_registered()
    expect_offline_page(d)
    lines = FAILURE_LINE.findall(d.output())
    check(lines == ["portfolio"], f"failure lines {lines}: {d.output()}")
    check(host.label() == "", f"a label before the service answered: {host.label()!r}")

    d._start_service()
    d.a11y.press_in_page(OFFLINE, TRY_AGAIN)
    d.wait_document("/portfolio", timeout=30)
    wait_for("the portfolio drawn", lambda: any(p["title"].startswith("Portfolio")
                                                for p in d.a11y.pages()), 30, step=0.3)
    wait_for("the net worth in the tray", lambda: MONEY.fullmatch(host.label()), 30)
    quit_normally(d, app)


@case(accessibility=True)
def offline_page_when_service_stops_mid_session(d, artifacts):
    """The service stops while the portfolio is shown; "Alerts" from the menu then shows the
    offline page, and the tray keeps the figure the portfolio set."""
    host = d.start_tray_host()
    app = d.launch()
    d.main_window(app)
    host.wait_registered()
    wait_for("the net worth in the tray", lambda: MONEY.fullmatch(host.label()), 30)
    stop_service(d)
    d.a11y.choose_menu_item("Alerts")
    expect_offline_page(d)
    lines = FAILURE_LINE.findall(d.output())
    check(lines == ["alerts"], f"failure lines {lines}: {d.output()}")
    # The portfolio's re-pricing timer is gone with its page: the last figure stays.
    label = host.label()
    check(MONEY.fullmatch(label), f"the tray text after the failure: {label!r}")
    check(holds_for(lambda: host.label() == label, 1.5), f"the tray text changed from {label!r}")
    quit_normally(d, app)


OTHER_PORT = 8444
# Sends the window once from the portfolio to the service's host on another port, whose
# certificate no trusted authority issued.
TO_UNTRUSTED = f"""
if (location.port === '8443' && location.pathname === '/portfolio' && !sessionStorage.moved) {{
  sessionStorage.moved = '1';
  location.href = 'https://localhost:{OTHER_PORT}/portfolio';
}}
"""


def self_signed(d):
    """A certificate for localhost that signs itself: valid in every way but trust."""
    key, cert = f"{d.root}/untrusted.key", f"{d.root}/untrusted.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
                    "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True)
    return key, cert


@case(accessibility=True, lab_script=TO_UNTRUSTED)
def certificate_failure_keeps_engine_refusal(d, artifacts):
    """A service-host page whose certificate is not trusted is not replaced by the offline page:
    the engine's refusal stays, no request reaches that server, and no failure line is written
    (the refusal is the engine's to show)."""
    key, cert = self_signed(d)
    log = f"{d.root}/untrusted-service.log"
    open(log, "w").close()
    proc = d._spawn([d.config["service"], "--port", str(OTHER_PORT), "--log", log, "--cert", cert,
                     "--key", key], "untrusted-service.out", stdout=subprocess.PIPE)
    check("listening" in proc.stdout.readline().decode(), "the untrusted service did not start")
    app = d.launch()
    d.main_window(app)
    d.wait_document("/portfolio")

    def left_portfolio():
        pages = d.a11y.pages()
        return pages if pages and not any(p["title"].startswith("Portfolio") for p in pages) else None
    pages = wait_for("the window to leave the portfolio", left_portfolio, 30, step=0.3)
    check(all(p["title"] != OFFLINE for p in pages), f"a certificate failure shows {pages}")
    check(holds_for(lambda: (lambda pages: pages and all(
        p["title"] != OFFLINE and not p["title"].startswith("Portfolio") for p in pages))(
            d.a11y.pages()), 3.0),
          f"the engine's refusal did not stay: {d.a11y.pages()}")
    print(f"the refusal as the accessibility tree reads it: {d.a11y.pages()}")
    check(open(log).read().strip() == "", f"the untrusted server was asked: {open(log).read()}")
    check("page load" not in d.output(), f"a failure line for a refusal: {d.output()}")
    quit_normally(d, app)
