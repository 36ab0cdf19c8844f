#!/usr/bin/env python3
"""Start-up cost of the real program against the floor, a bare GTK 3 + WebKitGTK program
(bare_webview) opening a window of the same inner size on the same URL with the same handling
of the demo CA. The program runs its web processes in the engine's sandbox, so its floor is the
bare program with the sandbox switched on the same way (bare_webview --sandbox); the bare
program without it is measured too, to show what the sandbox itself costs. All run on one
private desktop (display, window manager, session bus, tray host, demo service; the end-to-end
harness's), in the same run, interleaved, with the order turned round every run. For each run:

  start-up  exec to the page's load report reaching the demo service (the page's own "load"
            event, sent by a script the service serves to all), seen in the service's log
  memory    5 s after that report, summed over the program's processes (the program, the
            engine's processes and their sandbox launchers): USS (Private_Clean +
            Private_Dirty), which is what the goal judges, and PSS, which also charges a share
            of every library page another process maps and so swings with whatever else runs

Beside them runs what a user would pick instead of the program: Chromium's app window
(`chromium --app=URL`, Debian's package) on the same URL and window size, as an unprivileged
user (--chromium-user, made as a system user when missing) with Chromium's own sandbox, a fresh
profile and the demo CA in that profile's NSS database; left out with --no-chromium.

Medians are compared with the goals: start-up at most 1.03 times the sandboxed floor and at most
0.95 times Chromium's app window, USS at most 5 MiB above the sandboxed floor. Run from the build
directory:

  bench/startup_bench.py --vantro bin/vantro --bare bench/bare_webview \\
      --service bin/vantro-demo-service --certs demo-certs [--runs 15]
"""

import argparse
import grp
import os
import pwd
import shutil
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


def memory_kib(pid):
    """(USS, PSS) of one process in KiB, from its smaps rollup."""
    uss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Private_Clean", "Private_Dirty"):
                    uss += int(value.split()[0])
                elif key == "Pss":
                    pss = int(value.split()[0])
    except OSError:
        pass
    return uss, pss


def load_reports(d):
    return [l for l in d.requests() if l.path == "/report" and l.params().get("kind") == "startup"]


def one_run(d, name, args, env=None):
    seen = len(load_reports(d))
    start = time.monotonic()
    proc = d._spawn(args, f"{name}.log", **({"env": env} if env else {}))
    while len(load_reports(d)) == seen:
        if proc.poll() is not None:
            raise harness.Failure(f"{name} exited with {proc.returncode}: {d.output(name + '.log')}")
        if time.monotonic() - start > 60:
            raise harness.Failure(f"{name} did not load the page within 60 s")
        time.sleep(0.002)
    elapsed = time.monotonic() - start
    time.sleep(SETTLE)
    processes = harness.process_tree(proc.pid)
    sizes = [memory_kib(p) for p in processes]
    uss, pss = sum(s[0] for s in sizes), sum(s[1] for s in sizes)
    stop(name, proc, processes)
    return elapsed, uss, pss, len(processes)


def chromium_user(name):
    """(uid, gid) of the unprivileged user Chromium runs as, made as a system user if missing."""
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                        "--shell", "/usr/sbin/nologin", name], check=True, capture_output=True)
        entry = pwd.getpwnam(name)
    return entry.pw_uid, entry.pw_gid


def chromium_command(d, user, ca, url):
    """The command and environment of Chromium's app window: a profile under the desktop's root
    kept from run to run (as the program keeps its data directory), owned by the user, whose
    NSS database trusts the demo CA."""
    uid, gid = user
    home = os.path.join(d.root, "chromium-home")
    nssdb = os.path.join(home, ".pki", "nssdb")
    if not os.path.isdir(nssdb):
        os.makedirs(nssdb)
        subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-N", "--empty-password"], check=True,
                       capture_output=True)
        subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-A", "-t", "C,,", "-n",
                        "vantro-demo-ca", "-i", ca], check=True, capture_output=True)
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        for root, dirs, files in os.walk(home):
            for name in [root, *(os.path.join(root, f) for f in dirs + files)]:
                os.chown(name, uid, gid)
        os.chmod(d.root, 0o755)
    runtime = os.path.join(home, "runtime")
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "DISPLAY": d.env["DISPLAY"],
           "XDG_RUNTIME_DIR": runtime, "LANG": d.env.get("LANG", "C.UTF-8")}
    args = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "/usr/bin/chromium",
            f"--app={url}", f"--user-data-dir={os.path.join(home, 'profile')}",
            f"--window-size={INNER[0]},{INNER[1]}", "--no-first-run", "--no-default-browser-check",
            "--disable-sync", "--password-store=basic"]
    return args, env


def stop(name, proc, processes):
    """A normal quit (the program saves its window state and removes its socket), then the rest
    of the process group; returns once every one of processes has ended."""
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantro", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ca", help="the CA the program trusts (default: CERTS/ca.pem)")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--no-tray", action="store_true", help="without a tray host on the bus")
    parser.add_argument("--no-chromium", action="store_true", help="without Chromium's app window")
    parser.add_argument("--before", help="another build of the program, measured beside it")
    parser.add_argument("--chromium-user", default="vantro-bench",
                        help="the unprivileged user Chromium runs as")
    args = parser.parse_args()
    ca = args.ca or os.path.join(args.certs, "ca.pem")
    config = {"vantro": os.path.abspath(args.vantro), "service": args.service, "certs": args.certs}
    bare = [URL, str(INNER[0]), str(INNER[1]), ca]
    programs = {
        "vantro": [config["vantro"]],
        "sandboxed-bare": [os.path.abspath(args.bare), "--sandbox", *bare],
        "bare": [os.path.abspath(args.bare), *bare],
    }
    if args.before:
        programs["before"] = [os.path.abspath(args.before)]
    chromium = not args.no_chromium and shutil.which("chromium") and shutil.which("certutil")
    if not args.no_chromium and not chromium:
        print("chromium or certutil is missing (scripts/install-deps.sh): left out")
    user = chromium_user(args.chromium_user) if chromium else None
    if chromium:
        programs["chromium"] = None  # made on the desktop, which holds its profile
    results = {name: [] for name in programs}

    def run(d, name):
        if name == "chromium":
            command, env = chromium_command(d, user, ca, URL)
            return one_run(d, name, command, env)
        return one_run(d, name, programs[name])

    with harness.Desktop(config, lab_script=LOAD_REPORT, name="startup-bench") as d:
        if not args.no_tray:
            d.start_tray_host()
        # One unmeasured run each: the first start fills the page cache and the engine's caches.
        for name in programs:
            run(d, name)
        names = list(programs)
        for i in range(args.runs):
            # Every program takes every place in the order in turn.
            shift = i % len(names)
            order = names[shift:] + names[:shift]
            if (i // len(names)) % 2:
                order.reverse()
            for name in order:
                elapsed, uss, pss, count = run(d, name)
                results[name].append((elapsed, uss, pss, count))
                print(f"run {i + 1:2d} {name:14s} {elapsed * 1000:7.1f} ms  USS {uss / 1024:6.1f} MiB  "
                      f"PSS {pss / 1024:6.1f} MiB in {count} processes", flush=True)

    def median(name, index):
        return statistics.median(r[index] for r in results[name])

    def quartiles(name):
        times = [r[0] * 1000 for r in results[name]]
        if len(times) < 2:
            return "none (one run)"
        q = statistics.quantiles(times, n=4)
        return f"{q[0]:.0f}-{q[2]:.0f} ms"

    def compare(title, a, b, goal=None):
        """goal: (start-up ratio, USS difference in MiB), or None for a comparison not judged."""
        t_a, t_b = median(a, 0), median(b, 0)
        u_a, u_b = median(a, 1) / 1024, median(b, 1) / 1024
        p_a, p_b = median(a, 2) / 1024, median(b, 2) / 1024
        ratio, extra = t_a / t_b, u_a - u_b

        def verdict(met, limit):
            return f" (goal <= {limit}): {'met' if met else 'NOT met'}" if goal else ""
        print(f"{title}, medians of {args.runs}:")
        print(f"  start-up {a} {t_a * 1000:.1f} ms, {b} {t_b * 1000:.1f} ms, ratio {ratio:.3f}"
              + verdict(goal and ratio <= goal[0], goal and goal[0]))
        # Run-to-run spread: a ratio closer to 1 than this is within the noise of the machine.
        print(f"  quartiles of start-up: {a} {quartiles(a)}, {b} {quartiles(b)}")
        print(f"  USS {a} {u_a:.1f} MiB, {b} {u_b:.1f} MiB, difference {extra:+.1f} MiB"
              + verdict(goal and extra <= goal[1], goal and goal[1]))
        print(f"  PSS {a} {p_a:.1f} MiB, {b} {p_b:.1f} MiB, difference {p_a - p_b:+.1f} MiB "
              "(reported, not judged)")

    print()
    compare("the program against its floor", "vantro", "sandboxed-bare", goal=(1.03, 5))
    compare("the sandbox's own cost", "sandboxed-bare", "bare")
    if args.before:
        compare("the program against the other build", "vantro", "before")
    if chromium:
        compare("the program against Chromium's app window", "vantro", "chromium",
                goal=(0.95, float("inf")))  # Chromium's memory is reported, not judged
        compare("the floor against Chromium's app window", "sandboxed-bare", "chromium")
    return 0


if __name__ == "__main__":
    sys.exit(main())
