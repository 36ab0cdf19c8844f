#!/usr/bin/env python3
"""Takes the screenshot the AppStream metadata shows (com.pelmora.desktop.metainfo.xml.in): the
program's window on the demo service's portfolio, below an XFCE panel whose Indicator plugin
shows the net worth beside the tray icon. It runs the end-to-end harness's private desktop
(tests/e2e), so run it where the e2e cases may run (in namespaces of its own: the demo service
takes fixed ports), from a demo build:

  make-screenshot.py BUILD_DIR OUT.png      e.g. build/demo resources/desktop/screenshots/...
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness import Desktop, wait_for  # noqa: E402
from panels import Panel  # noqa: E402

NET_WORTH = "$482,310.55"
SIZE = "1280x800"  # the screen is 1920 by 1200, taken whole and scaled down


def main(argv):
    build, out = argv[1], os.path.abspath(argv[2])
    config = {"vantro": f"{build}/bin/vantro", "service": f"{build}/bin/vantro-demo-service",
              "certs": f"{build}/demo-certs", "next_module": "", "update_key": ""}
    with open(os.path.join(HERE, "..", "..", "tests", "e2e", "lab", "rects.js")) as f:
        lab = f.read()
    with Desktop(config, lab_script=lab, name="screenshot") as d:
        subprocess.run(["xsetroot", "-solid", "#5e6b73"], env=d.env, check=True, timeout=30)
        panel = Panel(d, "indicator", "light")
        host = panel.observer()
        app = d.launch()
        win = d.main_window(app)
        wait_for("the net worth in the panel", lambda: host.items() and host.label() == NET_WORTH,
                 timeout=60)
        d.x.screenshot_drawn(win, os.path.join(d.root, "window.png"))
        full = os.path.join(d.root, "screen.png")
        subprocess.run(["import", "-window", "root", full], env=d.env, check=True, timeout=60)
        subprocess.run(["convert", full, "-resize", SIZE, "-strip", out], check=True, timeout=60)
        d.stop(app)
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
