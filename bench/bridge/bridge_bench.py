#!/usr/bin/env python3
"""Page-bridge round trips: 10,000 sequential awaited set_tray_title calls made by the service's
page in the real program (demo build), against the floor of a bare WebKitGTK program whose page
makes the same fetch POSTs to its own ipc scheme, interleaved in the same run on the same
private desktop (display, window manager, session bus with a tray host, demo service).

    bench/bridge_bench [--calls N] [--rounds R] [--breakdown]

Each round runs both sides back to back, in alternating order so that a change of the
machine's load during the run weighs on both alike. Prints calls per second of each side per
round, the median of each and the median of the rounds' ratios (goal: the program reaches at
least 1.2 times the bare program's calls per second).

With --breakdown each round also runs the bare program's other transports (an answer from an
idle source of the main loop, a message channel, a relay through a script world of its own, a
native function of a web-process extension with a user message, the program's shape) and
the program with a title that never changes, so the cost of each step of a round trip can be
read from the differences."""

import argparse
import statistics
import subprocess
import sys
import time

BUILD = "@PROJECT_BINARY_DIR@"
sys.path.insert(0, "@PROJECT_SOURCE_DIR@/tests/e2e")

from harness import Desktop, Failure, wait_for  # noqa: E402

# Runs once per launch, on the first /portfolio: waits for the page's own first call, then makes
# the calls one after another, each awaited, and reports the time they took.
LAB = """
(function () {
  if (window.top !== window || location.pathname !== '/portfolio' || !window.__VANTRO__) return;
  var calls = %d;
  var same = %s;
  var invoke = window.__VANTRO__.invoke;
  async function run() {
    await invoke('set_tray_title', {title: 'warm-up'});
    var start = performance.now();
    for (var i = 0; i < calls; i++) {
      var value = await invoke('set_tray_title', {title: same ? '$1' : '$' + i});
      if (value !== null) throw new Error('unexpected answer ' + value);
    }
    var seconds = (performance.now() - start) / 1000;
    fetch('/report?' + new URLSearchParams({kind: 'bench', calls: String(calls),
                                            seconds: String(seconds)}), {keepalive: true});
  }
  setTimeout(function () {
    run().catch(function (e) {
      fetch('/report?' + new URLSearchParams({kind: 'bench', error: String(e)}), {keepalive: true});
    });
  }, 500);
})();
"""


def program_round(d, calls, timeout):
    seen = len([r for r in d.reports() if r.get("kind") == "bench"])
    app = d.launch(log_name="vantro-bench.log")
    try:
        def done():
            found = [r for r in d.reports() if r.get("kind") == "bench"][seen:]
            return found[0] if found else None
        report = wait_for("the program's round trips", done, timeout)
    finally:
        d.stop(app, timeout=20)
    if "error" in report:
        raise Failure(f"the program's page failed: {report['error']}")
    return int(report["calls"]) / float(report["seconds"])


def set_lab(d, calls, same_title):
    with open(f"{d.root}/lab.js", "w") as f:
        f.write(LAB % (calls, "true" if same_title else "false"))


def bare_round(d, calls, timeout, transport="request"):
    out = subprocess.run([f"{BUILD}/bench/bridge_bare", "--calls", str(calls),
                          "--transport", transport], env=d.env,
                         capture_output=True, text=True, timeout=timeout)
    line = out.stdout.strip()
    if out.returncode != 0 or not line.startswith("calls="):
        raise Failure(f"the bare program failed ({out.returncode}): {line} {out.stderr[-2000:]}")
    fields = dict(part.split("=") for part in line.split())
    return int(fields["calls"]) / float(fields["seconds"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--breakdown", action="store_true")
    args = parser.parse_args()
    config = {"vantro": f"{BUILD}/bin/vantro", "service": f"{BUILD}/bin/vantro-demo-service",
              "certs": f"{BUILD}/demo-certs"}
    timeout = max(120, args.calls / 50)
    program, bare, ratios = [], [], []
    extra = {}
    with Desktop(config, lab_script=LAB % (args.calls, "false"), name="bridge-bench") as d:
        d.start_tray_host()
        for i in range(args.rounds):
            if args.breakdown:
                for transport in ("request-queued", "message", "relay", "relay-queued",
                                  "extension", "extension-queued"):
                    extra.setdefault(f"bare {transport}", []).append(
                        bare_round(d, args.calls, timeout, transport))
                set_lab(d, args.calls, True)
                extra.setdefault("program, unchanged title", []).append(
                    program_round(d, args.calls, timeout))
                set_lab(d, args.calls, False)
            if i % 2 == 0:
                bare.append(bare_round(d, args.calls, timeout))
                program.append(program_round(d, args.calls, timeout))
            else:
                program.append(program_round(d, args.calls, timeout))
                bare.append(bare_round(d, args.calls, timeout))
            ratios.append(program[-1] / bare[-1])
            print(f"round {i + 1}: program {program[-1]:6.0f} calls/s   bare WebKitGTK "
                  f"{bare[-1]:6.0f} calls/s   ratio {ratios[-1]:.2f}", flush=True)
    ratio = statistics.median(ratios)
    print(f"median of {args.rounds} rounds, {args.calls} sequential awaited round trips each:")
    print(f"  program (set_tray_title through the page bridge): "
          f"{statistics.median(program):6.0f} calls/s")
    print(f"  bare WebKitGTK program (fetch POST on ipc:):      "
          f"{statistics.median(bare):6.0f} calls/s")
    print(f"  ratio: {ratio:.2f} (goal: at least 1.20) -> {'met' if ratio >= 1.2 else 'NOT met'}")
    if extra:
        print("breakdown, median calls/s and microseconds per call:")
        rows = {"bare request": bare, "program": program, **extra}
        for name, values in rows.items():
            rate = statistics.median(values)
            print(f"  {name:28s} {rate:6.0f} calls/s  {1e6 / rate:6.0f} us/call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
