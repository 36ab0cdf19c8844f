"""End-to-end cases of launches racing each other: many first launches at the same instant."""

import os

from cases import case, check, mapped_vantro_windows, quit_normally
from harness import Failure, handoff_listening, holds_for, wait_for

RACING_LAUNCHES = 10


def holds_open(pid, path):
    """Whether process pid has path open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


@case()
def simultaneous_first_launches_leave_one_instance(d, artifacts):
    """Ten first launches released at the same instant (a double click that starts the program
    twice, a login item racing a click): exactly one becomes the instance and shows its window;
    every other launch hands off to it and exits with status 0."""
    gate = os.path.join(d.root, "gate")
    os.mkfifo(gate)
    # Held open for writing, so every launcher's open of the gate returns and it waits in read.
    gate_fd = os.open(gate, os.O_RDWR)
    try:
        launches = []
        for i in range(RACING_LAUNCHES):
            proc = d._spawn(["/bin/sh", "-c", 'read x < "$0"; exec "$1"', gate, d.config["vantro"]],
                            f"vantro-race-{i}.log")
            d.apps.append(proc)
            launches.append(proc)
        wait_for("every launcher to wait at the gate",
                 lambda: all(holds_open(p.pid, gate) for p in launches), timeout=30)
        os.write(gate_fd, b"\n" * RACING_LAUNCHES)  # one line each: all go at once
    finally:
        os.close(gate_fd)

    def settled():
        running = [p for p in launches if p.poll() is None]
        return (running,) if len(running) <= 1 else None
    try:
        (running,) = wait_for("all but one launch to exit", settled, timeout=60)
    except Failure:
        running = [p for p in launches if p.poll() is None]
        raise Failure(f"{len(running)} of {RACING_LAUNCHES} launches kept running as instances; "
                      f"{len(mapped_vantro_windows(d))} windows shown") from None
    codes = sorted(p.returncode for p in launches if p.poll() is not None)
    check(len(running) == 1 and codes == [0] * (RACING_LAUNCHES - 1),
          f"{len(running)} instances kept running; the others exited with {codes}")
    instance = running[0]
    win = d.main_window(instance, timeout=60)
    wait_for("the instance to listen", lambda: handoff_listening(d.handoff_socket))
    check(holds_for(lambda: instance.poll() is None and mapped_vantro_windows(d) == [win], 1.0),
          f"windows shown: {mapped_vantro_windows(d)}")
    quit_normally(d, instance)
