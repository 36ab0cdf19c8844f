#!/usr/bin/env python3
"""Start-up cost of the real program against the floor, a bare GTK 3 + WebKitGTK program
(bare_webview) opening a window of the same inner size on the same URL with the same handling
of the demo CA. Both run on one private desktop (display, window manager, session bus, tray
host, demo service; the end-to-end harness's), in the same run, interleaved, alternating which
goes first. For each run:

  start-up  exec to the page's load report reaching the demo service (the page's own "load"
            event, sent by a script the service serves to both), seen in the service's log
  memory    the summed PSS of the program's processes (the program and the engine's
            processes it started) 5 s after that report

Medians are compared with the goals: start-up at most 1.03 times the floor, memory at most
5 MiB above it. Run from the build directory:

  bench/startup_bench.py --vantro bin/vantro --bare bench/bare_webview \\
      --service bin/vantro-demo-service --certs demo-certs [--runs 15]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

URL = f"{harness.SERVICE_ORIGIN}/portfolio"
INNER = (1280, 860)
SETTLE = 5.0
LOAD_REPORT = """
window.addEventListener('load', function () {
  fetch('/report?' + new URLSearchParams({kind: 'startup', page: location.pathname}));
});
"""


def descendants(root):
    """root and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(name))
    out, pending = [], [root]
    while pending:
        pid = pending.pop()
        out.append(pid)
        pending += children.get(pid, [])
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def load_reports(d):
    return [l for l in d.requests() if l.path == "/report" and l.params().get("kind") == "startup"]


def one_run(d, name, args):
    seen = len(load_reports(d))
    start = time.monotonic()
    proc = d._spawn(args, f"{name}.log")
    while len(load_reports(d)) == seen:
        if proc.poll() is not None:
            raise harness.Failure(f"{name} exited with {proc.returncode}: {d.output(name + '.log')}")
        if time.monotonic() - start > 60:
            raise harness.Failure(f"{name} did not load the page within 60 s")
        time.sleep(0.002)
    elapsed = time.monotonic() - start
    time.sleep(SETTLE)
    processes = descendants(proc.pid)
    memory = sum(pss_kib(p) for p in processes)
    # A normal quit (the program saves its window state and removes its socket), then the rest
    # of the process group.
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()
    harness.wait_for(f"{name}'s processes to end",
                     lambda: all(not os.path.exists(f"/proc/{p}") for p in processes), timeout=30)
    return elapsed, memory, len(processes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantro", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ca", help="the CA the program trusts (default: CERTS/ca.pem)")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--no-tray", action="store_true", help="without a tray host on the bus")
    args = parser.parse_args()
    ca = args.ca or os.path.join(args.certs, "ca.pem")
    config = {"vantro": os.path.abspath(args.vantro), "service": args.service, "certs": args.certs}
    programs = {
        "vantro": [config["vantro"]],
        "bare": [os.path.abspath(args.bare), URL, str(INNER[0]), str(INNER[1]), ca],
    }
    results = {name: [] for name in programs}
    with harness.Desktop(config, lab_script=LOAD_REPORT, name="startup-bench") as d:
        if not args.no_tray:
            d.start_tray_host()
        # One unmeasured run each: the first start fills the page cache and the engine's caches.
        for name, command in programs.items():
            one_run(d, name, command)
        for i in range(args.runs):
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            for name in order:
                elapsed, memory, count = one_run(d, name, programs[name])
                results[name].append((elapsed, memory, count))
                print(f"run {i + 1:2d} {name:6s} {elapsed * 1000:7.1f} ms  {memory / 1024:6.1f} MiB "
                      f"PSS in {count} processes", flush=True)

    def median(name, index):
        return statistics.median(r[index] for r in results[name])

    t_v, t_b = median("vantro", 0), median("bare", 0)
    m_v, m_b = median("vantro", 1) / 1024, median("bare", 1) / 1024
    print()
    print(f"start-up, median of {args.runs}: vantro {t_v * 1000:.1f} ms, bare {t_b * 1000:.1f} ms, "
          f"ratio {t_v / t_b:.3f} (goal <= 1.03): {'met' if t_v / t_b <= 1.03 else 'NOT met'}")
    print(f"PSS {SETTLE:.0f} s after load, median: vantro {m_v:.1f} MiB, bare {m_b:.1f} MiB, "
          f"difference {m_v - m_b:+.1f} MiB (goal <= 5): {'met' if m_v - m_b <= 5 else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
