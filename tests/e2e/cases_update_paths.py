"""End-to-end cases of the update routine for a program installed where its path is not text."""

import os

from harness import wait_for
from registry import case, check
from cases_updates import FEED, MENU_ITEM, expect_alert, make_application, start


@case(accessibility=True, service_args=["--no-content", FEED])
def update_check_from_a_folder_not_named_in_utf8(d, artifacts):
    """Regression: a program in a folder whose name is Latin-1 ("Caf\\xe9", not UTF-8) made no
    feed request and said nothing. Its "Check for Updates…" now asks the feed and answers."""
    folder = os.path.join(d.root, "apps", os.fsdecode(b"Caf\xe9"), "Vantro")
    installed = make_application(d, folder)
    app, _ = start(d, program=os.path.join(installed, "vantro"))
    d.a11y.choose_menu_item(MENU_ITEM)
    expect_alert(d, "No update", "You have the latest version (1.0.2).", ["OK"])
    got = wait_for("the feed request", lambda: d.update_requests())
    check(all((l.path, l.status) == (FEED, 204) for l in got), f"update requests: {got}")
    check(app.poll() is None, "vantro exited")
