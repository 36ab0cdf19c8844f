"""End-to-end cases of the page bridge: the service's page sets the menu-bar text through it,
the page's own probes see the refusals, and pages of another origin (in a frame, or shown in
the window) cannot reach it. The tray is observed through the tray-host stand-in."""

import os
import re
import shutil

from cases import quit_normally, vantro_windows
from harness import OTHER_SERVICE_PORT, holds_for, wait_for
from registry import case, check, go_to, lab

OTHER_PORT = OTHER_SERVICE_PORT
OTHER_ORIGIN = f"https://localhost:{OTHER_PORT}"
NET_WORTH = "$482,310.55"
# The demo service on 8443 hears the reports of the pages of the other origin.
REPORT_TO = "https%3A%2F%2Flocalhost%3A8443"
DROPPED_LINE = "vantro: page bridge: dropped a call with a wrong or missing invoke key"


def launch_with_tray(d):
    host = d.start_tray_host()
    app = d.launch()
    win = d.main_window(app)
    host.wait_registered()
    return host, app, win


def wait_label_signal(host, text, timeout=20):
    """Until the item has announced the label (XAyatanaNewLabel), whatever came after it."""
    return wait_for(f"the label {text!r}", lambda: text in host.label_signals(), timeout)


def probe(d, name, kind="probe", timeout=20):
    return d.wait_report(f"the {kind} probe {name}", {"kind": kind, "probe": name},
                         timeout)["result"]


def expect_probes(d, expected, kind="probe"):
    got = {name: probe(d, name, kind) for name in expected}
    wrong = {k: (got[k], v) for k, v in expected.items() if got[k] != v}
    check(not wrong, f"{kind} probes, (got, expected): {wrong}")


def no_other_window(d, app):
    return holds_for(lambda: len([w for w in d.x.windows_of(app.pid) if d.x.is_mapped(w)])
                     == len(vantro_windows(d, app)) == 1, 1.5)


@case(lab_script=lab("bridge.js"))
def bridge_sets_tray_label(d, artifacts):
    """The portfolio's call resolves with null and the tray shows its figure; with the window
    hidden, the next change of the figure reaches the label too."""
    host, app, win = launch_with_tray(d)
    wait_label_signal(host, NET_WORTH)
    d.wait_report("the page saying the figure is in the menu bar",
                  {"kind": "figure", "figure": NET_WORTH, "note": "shown"})
    print("tray label:", host.label())
    # Hosts that show no label show the tooltip on hover: its description is the figure.
    check(host.tooltip()[2:] == ["Vantro", NET_WORTH], f"the tooltip {host.tooltip()[2:]}")
    check(any(name == "NewToolTip" for name, _ in host.signals()), "no NewToolTip signal")
    d.x.send_close_request(win)
    wait_for("the window to unmap", lambda: d.x.info(win)["map_state"] == "IsUnMapped")
    seen = len(host.label_signals())
    new = wait_for("a label after the window was hidden",
                   lambda: host.label_signals()[seen:], timeout=40)[0]
    check(re.fullmatch(r"\$\d{3},\d{3}\.\d{2}", new) and new != NET_WORTH,
          f"the label after a change of the figure is {new!r}")
    d.wait_report("the page's figure to match the label", {"kind": "figure", "figure": new})
    check(not d.x.is_mapped(win), "the window was shown again")
    check(DROPPED_LINE not in d.output(), f"a call was dropped: {d.output()}")
    print("tray label while hidden:", new)
    quit_normally(d, app)


@case(lab_script=go_to("/bridge-probes", "bridge.js"))
def bridge_page_probes(d, artifacts):
    """The probe page's own findings: refusals with their exact texts, the replaced page
    functions doing nothing, the first calls sent in order; its frame of another origin is
    refused by its own origin and reaches no transport."""
    d.start_other_origin()
    host, app, win = launch_with_tray(d)
    expect_probes(d, {
        "marker": "boolean true",
        "marker-read-only": "true",
        "labels": "main main",
        "early": "resolved null | resolved null | resolved null",
        "other-command": "rejected Command dialog_message not allowed by ACL",
        "unknown-command": "rejected Command open_devtools not allowed by ACL",
        "no-arguments": "rejected command set_tray_title missing required key title",
        "numeric-title": "rejected invalid args `title` for command `set_tray_title`: "
                         "invalid type: integer `5`, expected a string",
        "alert": "returned undefined at once",
        "confirm": "promise rejected Command dialog_message not allowed by ACL",
        "print": "returned undefined",
        "transport-hidden": "metadata,invoke,register,run,event",
        "title": "resolved null",
    })
    host.wait_label("Probes done")
    labels = host.label_signals()
    early = [l for l in labels if l.startswith("Early ")]
    check(early == ["Early 1", "Early 2", "Early 3"], f"the first calls came as {early}")
    check(no_other_window(d, app), "a dialog or print window appeared")
    # The frame of another origin: its own bridge refuses it by its own origin, no message
    # channel is in its reach, and the request transport drops its guessed key.
    expect_probes(d, {"bridge": "object boolean",
                      "invoke": "rejected Command set_tray_title not allowed by ACL",
                      "message": "no channel", "request": "status 403 outcome null"},
                  kind="frame")
    wait_for("the dropped call's diagnostic line", lambda: DROPPED_LINE in d.output())
    check(holds_for(lambda: not any(l.startswith("Hacked") for l in host.label_signals())
                    and host.label() == "Probes done", 1.5),
          f"the frame changed the label: {host.label_signals()}")
    quit_normally(d, app)


@case(lab_script=go_to("/bridge-probes?csp=1", "bridge.js"))
def bridge_strict_page_uses_messages(d, artifacts):
    """A page whose content-security policy blocks ipc: still gets every answer, and the
    label still changes: the message channel is not the page's to block, and the bridge
    makes no request the policy would report."""
    host, app, win = launch_with_tray(d)
    expect_probes(d, {
        "early": "resolved null | resolved null | resolved null",
        "other-command": "rejected Command dialog_message not allowed by ACL",
        "numeric-title": "rejected invalid args `title` for command `set_tray_title`: "
                         "invalid type: integer `5`, expected a string",
        "title": "resolved null",
    })
    host.wait_label("Via messages")
    early = [l for l in host.label_signals() if l.startswith("Early ")]
    check(early == ["Early 1", "Early 2", "Early 3"], f"the first calls came as {early}")
    violations = [r for r in d.reports() if r.get("probe") == "blocked"]
    check(not violations, f"the bridge made a request the page's policy blocked: {violations}")
    quit_normally(d, app)


@case(lab_script=go_to(f"{OTHER_ORIGIN}/bridge-hostile?report={REPORT_TO}", "bridge.js"))
def bridge_hostile_pages(d, artifacts):
    """Pages that do to their own world all a hostile script could (accessors and toJSON on
    the built-in prototypes, Symbol.hasInstance and Symbol.toPrimitive, proxies in place of
    globals, replaced JSON, fetch, Headers, Promise and Map, no channel and a bad header to
    force a fallback), before their first calls and after load. A partner-like page is
    refused, the service's page is answered as ever; neither reaches the message channel,
    no text their hooks caught opens the request transport to a frame of another origin, and
    no frame sets the tray text."""
    d.start_other_origin()
    host, app, win = launch_with_tray(d)
    refused = " | ".join(f"rejected Command {c} not allowed by ACL"
                         for c in ("set_tray_title", "set_tray_title", "dialog_message"))
    granted = ("resolved null | rejected command set_tray_title missing required key title"
               " | rejected Command dialog_message not allowed by ACL")
    for kind, calls in (("hostile-partner", refused), ("hostile-service", granted)):
        expect_probes(d, {"channel": "absent", "hooks-before": "installed",
                          "calls-before": calls, "hooks-after": "installed",
                          "calls-after": calls, "run-by-bridge": "none", "done": "yes"},
                      kind=kind)
    expect_probes(d, {"title": "resolved null"}, kind="hostile-service")
    host.wait_label("Hostile done")
    # One frame in each page: in the partner's, a frame of the service's own origin, which
    # a caught key would let through.
    frames = [r for r in wait_for("both frames' tries of the caught keys", lambda: (
        lambda found: found if len(found) >= 2 else None)(
            [r for r in d.reports() if r.get("probe") == "caught-keys"]), timeout=30)]
    # Each list holds at least the page's own decoy, so an empty try cannot pass.
    wrong = [r["result"] for r in frames
             if not re.fullmatch(r"answered 0 of [1-9]\d*", r["result"])]
    check(not wrong, f"a caught text was the invoke key, or none was tried: {wrong}")
    labels = host.label_signals()
    check(labels.count("Hostile before") == 1 and labels.count("Hostile after") == 1,
          f"the service page's calls came as {labels}")
    check(holds_for(lambda: not any(l.startswith("Hacked") for l in host.label_signals())
                    and host.label() == "Hostile done", 1.5),
          f"a frame changed the label: {host.label_signals()}")
    check(d.output().count(DROPPED_LINE) >= 2, f"the frames' tries left no lines: {d.output()}")
    quit_normally(d, app)


@case(lab_script=go_to(f"{OTHER_ORIGIN}/bridge-partner?report={REPORT_TO}", "bridge.js"))
def bridge_partner_page_refused(d, artifacts):
    """A page of another origin shown in the window gets the bridge like every top-level
    page, but its call is refused by the permission table."""
    d.start_other_origin()
    host, app, win = launch_with_tray(d)
    expect_probes(d, {"bridge": "object boolean",
                      "invoke": "rejected Command set_tray_title not allowed by ACL"},
                  kind="partner")
    check(holds_for(lambda: "Hacked by partner" not in host.label_signals(), 1.0),
          f"the partner page changed the label: {host.label_signals()}")
    quit_normally(d, app)


@case(lab_script=go_to("/bridge-probes", "bridge.js"))
def bridge_without_its_extension_refuses_every_call(d, artifacts):
    """An application directory without the web-process extension: the program says so in one
    line, and the page still finds the marker and the bridge, whose every call is refused; the
    menu-bar text never changes."""
    source = os.path.dirname(d.config["vantro"])
    app_dir = os.path.join(d.root, "app")
    os.makedirs(app_dir)
    for name in ("vantro", "vantro-app.so", "vantro-shell-gtk.so", "vantro-update"):
        shutil.copy2(os.path.join(source, name), app_dir)
    shutil.copytree(os.path.join(source, "icons"), os.path.join(app_dir, "icons"))
    host = d.start_tray_host()
    app = d.launch(program=os.path.join(app_dir, "vantro"))
    d.main_window(app)
    host.wait_registered()
    refused = "rejected Command set_tray_title not allowed by ACL"
    expect_probes(d, {
        "marker": "boolean true",
        "marker-read-only": "true",
        "labels": "main main",
        "early": " | ".join([refused] * 3),
        "other-command": "rejected Command dialog_message not allowed by ACL",
        "no-arguments": refused,
        "confirm": "promise rejected Command dialog_message not allowed by ACL",
        "transport-hidden": "metadata,invoke,register,run,event",
        "title": refused,
    })
    line = (f"vantro: page bridge: the web-process extension did not load from "
            f"{app_dir}/web-extensions, so every call of the page is refused")
    check(d.output().count(line) == 1, f"the missing extension's line: {d.output()}")
    check(holds_for(lambda: not host.label_signals(), 1.0),
          f"the label changed: {host.label_signals()}")
    quit_normally(d, app)
