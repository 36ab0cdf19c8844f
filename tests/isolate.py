#!/usr/bin/env python3
"""isolate.py COMMAND [ARG...]: runs COMMAND in mount, network and PID namespaces of its own, so
that tests which need fixed ports, fixed /tmp paths or accounts of their own can run side by side
and leave nothing behind:

- /tmp, /dev/shm, /run/user and the X server's keymap folder are empty private tmpfs mounts
  (TMPDIR points at /tmp), but for the folders of /tmp the command lives in (a tree cloned
  there), which stay visible;
- /etc is an overlay whose changes vanish with the namespace, so accounts a test adds with
  useradd are its own;
- the network namespace has only its own loopback, up;
- the command runs under a small init that reaps orphans; when the command ends, or this
  process is killed (a CTest time-out), the kernel ends every process left in the namespace.

As root it uses the namespaces directly; otherwise it maps the user to root in a user namespace
of its own first (tests that need real accounts then skip, as they check for root). Exits with
the command's status (77, a skip, included), or 128 + the signal that ended it."""

import os
import subprocess
import sys

INSIDE = "--inside-namespaces"
# Set inside, so that a nested call (a test that isolates itself) does not nest namespaces.
MARK = "VANTRO_TEST_NAMESPACE"


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def kept_below(top, command):
    """The entries of top that the command needs to see through the private mount: the ones
    holding its working directory, its TMPDIR or a path it is given (a tree cloned into /tmp)."""
    paths = [os.getcwd(), os.environ.get("TMPDIR", ""), *command]
    kept = set()
    for path in paths:
        if os.path.isabs(path) and path.startswith(top + "/"):
            kept.add(os.path.join(top, path[len(top) + 1:].split("/")[0]))
    return sorted(p for p in kept if os.path.isdir(p))


def set_up_mounts(command):
    # Folders of /tmp the command lives in stay visible: a descriptor opened on each now is bound
    # back into the private /tmp.
    kept = [(path, os.open(path, os.O_RDONLY | os.O_DIRECTORY))
            for path in kept_below("/tmp", command)]
    # A first tmpfs on /tmp holds the overlay's upper and work folders; the tmpfs mounted over it
    # afterwards hides them, while the overlay keeps using them.
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
    os.makedirs("/tmp/etc-upper")
    os.makedirs("/tmp/etc-work")
    mount("-t", "overlay", "overlay", "-o",
          "lowerdir=/etc,upperdir=/tmp/etc-upper,workdir=/tmp/etc-work", "/etc")
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
    for path, fd in kept:
        os.makedirs(path)
        # Not canonicalised: the descriptor's link must not be read back as a path, which now
        # names the empty folder of the new /tmp.
        mount("--no-canonicalize", "--bind", f"/proc/{os.getpid()}/fd/{fd}", path)
        os.close(fd)
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/dev/shm")
    # The X server writes each display's compiled keymap there, named by display number, which
    # every namespace starts at 0.
    if os.path.isdir("/var/lib/xkb"):
        mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/var/lib/xkb")
    if os.path.isdir("/run/user"):
        mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run/user")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def run_as_init(command):
    """PID 1 of the namespace: starts the command and reaps every process until it ends."""
    env = dict(os.environ, TMPDIR="/tmp", **{MARK: "1"})
    child = subprocess.Popen(command, env=env)
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 1
        if pid == child.pid:
            return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else \
                128 + os.WTERMSIG(status)


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[0] == INSIDE:
        set_up_mounts(argv[1:])
        return run_as_init(argv[1:])
    if os.environ.get(MARK) == "1":
        os.execvp(argv[0], argv)
    unshare = ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc", "--kill-child",
               "--propagation", "private"]
    if os.geteuid() != 0:
        unshare[1:1] = ["--user", "--map-root-user"]
    # unshare takes this process's place, so a CTest time-out that kills it ends the namespace.
    os.execvp(unshare[0], [*unshare, sys.executable, os.path.abspath(__file__), INSIDE, *argv])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
