#!/usr/bin/env python3
"""Idle cost of the real program hidden in the tray, against the floor: the bare GTK 3 +
WebKitGTK program of the start-up benchmark (bare_webview) on the same page, with the engine's
sandbox on as in the program (--bare-unsandboxed: off), hidden the same way
(a close request through the window manager, which both answer by hiding the window). Both run
on one private desktop (the end-to-end harness's, with the tray host stand-in), one after the
other, interleaved, alternating which goes first. For each run, once the page has loaded and the
window is hidden:

  CPU       utime + stime of every process of the tree (the program and the engine's processes
            it started), summed over the measured span
  wake-ups  voluntary + involuntary context switches of every thread of the tree over the span
  USS       Private_Clean + Private_Dirty from smaps_rollup, summed over the tree, at minute 1
            and at the end

The span starts 30 s after the launch at the earliest, so the program's first scheduled update
check (20 s after start) is not in it. Right after hiding, the page itself reports what the engine
does with a hidden page: its visibility state, how many animation frames it got and how often a
100 ms interval fired over 10 s. The per-thread CPU of the program's own process is printed too.

Goals: CPU at most 1.1 times the floor, USS at most 5 MiB above it, USS growth between minute 1
and the end at most 2 MiB. Run from the build directory:

  bench/idle_bench.py --vantro bin/vantro --bare bench/bare_webview \\
      --service bin/vantro-demo-service --certs demo-certs [--minutes 5] [--rounds 2] [--floors]

The floor's page hands nothing to its program, while the program's page sets the menu-bar text
on every re-pricing (every 10 s). --floors adds, interleaved in every round, the bare program
whose page makes that same call in the barest forms the engine offers (bare_webview --call:
"channel", a message channel; "request", a fetch to its own scheme; "relay", a relay through a
script world of its own, the program's former transport; "extension", a native function of a
web-process extension that sends a user message to the web view, the program's transport,
without the rest of the program), so the cost of one call to the engine itself can be read
apart from the program's. --before PATH adds another build of the program (an earlier one, say)
to every round, so that two versions are measured side by side.

--minutes 0.5 --rounds 1 is a quick check that the harness works.
"""

import argparse
import collections
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
import startup_bench  # noqa: E402
from startup_bench import harness  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
HIDDEN_PROBE = """
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState !== 'hidden' || window.__idleProbe) return;
  window.__idleProbe = true;
  var frames = 0, ticks = 0, start = performance.now();
  function frame() { frames++; if (performance.now() - start < 10000) requestAnimationFrame(frame); }
  requestAnimationFrame(frame);
  var timer = setInterval(function () { ticks++; }, 100);
  setTimeout(function () {
    clearInterval(timer);
    fetch('/report?' + new URLSearchParams({kind: 'hidden', page: location.pathname,
        state: document.visibilityState, frames: frames, ticks: ticks,
        elapsed: Math.round(performance.now() - start)}));
  }, 10000);
});
"""
LAB_SCRIPT = startup_bench.LOAD_REPORT + HIDDEN_PROBE
EARLIEST_START = 30.0  # s after launch
FLOOR_TRANSPORTS = ("channel", "request", "relay", "extension")


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(path):
    """comm and the fields after it of a /proc stat file, or None once it has gone."""
    text = read(path)
    if text is None:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    return comm, text[text.rindex(")") + 2:].split()


def cpu_ticks(fields):
    return int(fields[11]) + int(fields[12])  # utime, stime


def switches(pid, tid):
    text = read(f"/proc/{pid}/task/{tid}/status") or ""
    total = 0
    for line in text.splitlines():
        if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
            total += int(line.split()[1])
    return total


def uss_kib(pid):
    total = 0
    for line in (read(f"/proc/{pid}/smaps_rollup") or "").splitlines():
        if line.startswith(("Private_Clean:", "Private_Dirty:")):
            total += int(line.split()[1])
    return total


def private_split(pid):
    """The process's private KiB by kind of mapping: heap, other anonymous memory, files."""
    out, kind = collections.Counter(), None
    for line in (read(f"/proc/{pid}/smaps") or "").splitlines():
        parts = line.split()
        if parts and not parts[0].endswith(":"):
            path = parts[5] if len(parts) > 5 else ""
            kind = "heap" if path == "[heap]" else "file" if path.startswith("/") else "anon"
        elif parts and parts[0] in ("Private_Clean:", "Private_Dirty:"):
            out[kind] += int(parts[1])
    return out


def snapshot(root):
    """Per process: comm and CPU ticks; per thread: comm, CPU ticks and context switches."""
    processes, threads = {}, {}
    for pid in harness.process_tree(root):
        got = stat_fields(f"/proc/{pid}/stat")
        if got is None:
            continue
        processes[pid] = (got[0], cpu_ticks(got[1]))
        for tid in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
            t = stat_fields(f"/proc/{pid}/task/{tid}/stat")
            if t is not None:
                threads[(pid, int(tid))] = (t[0], cpu_ticks(t[1]), switches(pid, tid))
    return processes, threads


def tree_uss(root, by_process=None):
    total = 0
    for pid in harness.process_tree(root):
        kib = uss_kib(pid)
        total += kib
        if by_process is not None:
            got = stat_fields(f"/proc/{pid}/stat")
            by_process[got[0] if got else str(pid)] += kib
    return total


def wait_hidden(d, window):
    def hidden():
        try:
            return not d.x.is_mapped(window)
        except harness.XQueryError:
            return False
    harness.wait_for("the window to be hidden", hidden, timeout=20)


def hidden_reports(d):
    return [r for r in d.reports() if r.get("kind") == "hidden" and r.get("page") == "/portfolio"]


def stop(d, proc):
    startup_bench.stop("the program", proc, harness.process_tree(proc.pid))


def wait_loaded(d, name, proc, log_name, seen_loads):
    def loaded():
        if proc.poll() is not None:
            raise harness.Failure(f"{name} exited: {d.output(log_name)}")
        return len(startup_bench.load_reports(d)) > seen_loads
    harness.wait_for(f"{name} to load the page", loaded, timeout=60)


def one_run(d, name, args, seconds, uss_at):
    seen_loads = len(startup_bench.load_reports(d))
    seen_hidden = len(hidden_reports(d))
    launched = time.monotonic()
    proc = d._spawn(args, f"{name}.log")
    try:
        wait_loaded(d, name, proc, f"{name}.log", seen_loads)
        window = d.main_window(proc) if name in ("vantro", "before") else harness.wait_for(
            "the bare window", lambda: next((w for w in d.x.windows_of(proc.pid)
                                             if d.x.title(w) == "Vantro"), None))
        d.x.send_close_request(window)
        wait_hidden(d, window)
        probe = harness.wait_for("the hidden page's report",
                                 lambda: hidden_reports(d)[seen_hidden:][:1], timeout=60)[0]
        if proc.poll() is not None:
            raise harness.Failure(f"{name} exited on the close request: {d.output(name + '.log')}")
        delay = EARLIEST_START - (time.monotonic() - launched)
        if delay > 0:
            time.sleep(delay)

        start = time.monotonic()
        before = snapshot(proc.pid)
        time.sleep(max(0.0, start + uss_at - time.monotonic()))
        uss_first_by_process = collections.Counter()
        uss_first = tree_uss(proc.pid, uss_first_by_process)
        split_first = private_split(proc.pid)
        time.sleep(max(0.0, start + seconds - time.monotonic()))
        after = snapshot(proc.pid)
        elapsed = time.monotonic() - start
        uss_by_process = collections.Counter()
        uss_end = tree_uss(proc.pid, uss_by_process)
        split_end = private_split(proc.pid)
    finally:
        stop(d, proc)

    (p0, t0), (p1, t1) = before, after
    per_process = collections.Counter()
    for pid, (comm, ticks) in p1.items():
        per_process[comm] += ticks - p0.get(pid, (comm, 0))[1]
    wakeups = sum(sw - (t0[key][2] if key in t0 else 0) for key, (_, _, sw) in t1.items())
    own_threads = collections.Counter()
    own_wakeups = collections.Counter()
    for (pid, tid), (comm, ticks, sw) in t1.items():
        if pid != proc.pid:
            continue
        if tid == pid:
            comm = "main thread"
        old = t0.get((pid, tid), (comm, 0, 0))
        own_threads[comm] += ticks - old[1]
        own_wakeups[comm] += sw - old[2]
    return {
        "cpu_s": sum(per_process.values()) / TICK,
        "wakeups_per_s": wakeups / elapsed,
        "uss_first_mib": uss_first / 1024,
        "uss_end_mib": uss_end / 1024,
        "processes": {k: v / TICK for k, v in per_process.items()},
        "uss_processes_mib": {k: v / 1024 for k, v in uss_by_process.items()},
        "uss_growth_processes_mib": {k: (v - uss_first_by_process.get(k, 0)) / 1024
                                     for k, v in uss_by_process.items()},
        "own_process_split_mib": {k: (split_first[k] / 1024, split_end[k] / 1024)
                                  for k in ("heap", "anon", "file")},
        "threads": {k: (own_threads[k] / TICK, own_wakeups[k] / elapsed) for k in own_threads},
        "probe": {k: probe.get(k) for k in ("state", "frames", "ticks", "elapsed")},
        "span_s": elapsed,
    }


def warm_up(d, name, args):
    seen = len(startup_bench.load_reports(d))
    proc = d._spawn(args, f"{name}-warm-up.log")
    try:
        wait_loaded(d, name, proc, f"{name}-warm-up.log", seen)
    finally:
        stop(d, proc)


def print_run(i, name, r):
    print(f"round {i + 1} {name:6s} CPU {r['cpu_s']:6.2f} s  wake-ups {r['wakeups_per_s']:6.1f}/s  "
          f"USS {r['uss_first_mib']:6.1f} -> {r['uss_end_mib']:6.1f} MiB "
          f"(growth {r['uss_end_mib'] - r['uss_first_mib']:+.2f})", flush=True)
    procs = ", ".join(f"{k} {v:.2f} s" for k, v in sorted(r["processes"].items(), key=lambda kv: -kv[1]))
    print(f"        processes: {procs}")
    print("        USS at the end: " + ", ".join(
        f"{k} {v:.1f} MiB ({r['uss_growth_processes_mib'].get(k, 0):+.2f})"
        for k, v in sorted(r["uss_processes_mib"].items(), key=lambda kv: -kv[1])))
    print("        own process, private at minute 1 -> end: " + ", ".join(
        f"{k} {a:.1f} -> {b:.1f} MiB" for k, (a, b) in r["own_process_split_mib"].items()))
    threads = sorted(r["threads"].items(), key=lambda kv: (-kv[1][0], -kv[1][1]))
    print("        own process threads: " + ", ".join(
        f"{k} {cpu:.2f} s {wk:.2f}/s" for k, (cpu, wk) in threads if cpu > 0 or wk >= 0.05))
    p = r["probe"]
    print(f"        hidden page: visibility {p['state']}, {p['frames']} animation frames and "
          f"{p['ticks']} ticks of a 100 ms interval in {p['elapsed']} ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantro", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ca", help="the CA the program trusts (default: CERTS/ca.pem)")
    parser.add_argument("--minutes", type=float, default=5.0, help="measured span of each run")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--json", help="write every run's figures here")
    parser.add_argument("--bare-unsandboxed", action="store_true",
                        help="the floor without the engine's sandbox (the program runs with it)")
    parser.add_argument("--before", help="another build of the program, measured beside it")
    parser.add_argument("--floors", action="store_true",
                        help="also the bare program whose page makes the program's call over "
                             "each of the engine's transports")
    args = parser.parse_args()
    seconds = args.minutes * 60
    uss_at = min(60.0, seconds)
    ca = args.ca or os.path.join(args.certs, "ca.pem")
    config = {"vantro": os.path.abspath(args.vantro), "service": args.service, "certs": args.certs}
    programs = {
        "vantro": [config["vantro"]],
        "bare": [os.path.abspath(args.bare), *([] if args.bare_unsandboxed else ["--sandbox"]),
                 startup_bench.URL, str(startup_bench.INNER[0]), str(startup_bench.INNER[1]), ca],
    }
    if args.before:
        programs["before"] = [os.path.abspath(args.before)]
    if args.floors:
        bare = programs["bare"]
        for transport in FLOOR_TRANSPORTS:
            programs[transport] = [bare[0], *bare[1:-4], "--call", transport, *bare[-4:]]
    results = {name: [] for name in programs}
    with harness.Desktop(config, lab_script=LAB_SCRIPT, name="idle-bench") as d:
        d.start_tray_host()
        # One unmeasured start each. The first GTK program on a fresh display probes its GL
        # visuals and leaves them on the root window for every later one (about 0.5 MiB of GL
        # libraries that stay mapped): a real desktop has done that long before, so neither
        # program may pay it here. It also fills the page cache and the engine's caches.
        for name, command in programs.items():
            warm_up(d, name, command)
        for i in range(args.rounds):
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            for name in order:
                r = one_run(d, name, programs[name], seconds, uss_at)
                results[name].append(r)
                print_run(i, name, r)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    cpu_v, cpu_b = median("vantro", "cpu_s"), median("bare", "cpu_s")
    uss_v, uss_b = median("vantro", "uss_end_mib"), median("bare", "uss_end_mib")
    growth = max(r["uss_end_mib"] - r["uss_first_mib"] for r in results["vantro"])
    ratio = cpu_v / cpu_b if cpu_b else float("inf")
    span = f"{args.minutes:g} min hidden, median of {args.rounds}"
    print()
    print(f"CPU over {span}: vantro {cpu_v:.2f} s, bare {cpu_b:.2f} s, ratio {ratio:.2f} "
          f"(goal <= 1.1): {'met' if ratio <= 1.1 else 'NOT met'}")
    print(f"wake-ups: vantro {median('vantro', 'wakeups_per_s'):.1f}/s, "
          f"bare {median('bare', 'wakeups_per_s'):.1f}/s")
    print(f"USS at the end: vantro {uss_v:.1f} MiB, bare {uss_b:.1f} MiB, difference "
          f"{uss_v - uss_b:+.1f} MiB (goal <= 5): {'met' if uss_v - uss_b <= 5 else 'NOT met'}")
    print(f"USS growth from minute {uss_at / 60:g} to the end, largest of the vantro runs: "
          f"{growth:+.2f} MiB (goal <= 2): {'met' if growth <= 2 else 'NOT met'}")
    if args.before:
        cpu_p, uss_p = median("before", "cpu_s"), median("before", "uss_end_mib")
        print(f"the other build: CPU {cpu_p:.2f} s ({cpu_p / cpu_b:.2f}x bare), wake-ups "
              f"{median('before', 'wakeups_per_s'):.1f}/s, USS {uss_p:.1f} MiB "
              f"({uss_p - uss_b:+.1f} MiB over bare), growth "
              f"{max(r['uss_end_mib'] - r['uss_first_mib'] for r in results['before']):+.2f} MiB")
    for transport in FLOOR_TRANSPORTS if args.floors else ():
        cpu_f, uss_f = median(transport, "cpu_s"), median(transport, "uss_end_mib")
        print(f"bare with a call per change over its {transport}: CPU {cpu_f:.2f} s "
              f"({cpu_f / cpu_b:.2f}x bare; vantro {cpu_v / cpu_f:.2f}x it), wake-ups "
              f"{median(transport, 'wakeups_per_s'):.1f}/s (vantro "
              f"{median('vantro', 'wakeups_per_s') / max(median(transport, 'wakeups_per_s'), 1e-9):.2f}x), "
              f"USS {uss_f:.1f} MiB (vantro {uss_v - uss_f:+.1f} MiB), growth "
              f"{max(r['uss_end_mib'] - r['uss_first_mib'] for r in results[transport]):+.2f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
