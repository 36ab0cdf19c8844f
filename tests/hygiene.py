#!/usr/bin/env python3
"""hygiene.py before|after STATE [--root DIR ...]: the machine as the suite found it, and the
check that the suite left it so.

`before` records, into STATE, what the suite could leave behind: the entries of /tmp and
/run/user, the accounts and groups, the listening sockets and the processes. `after` compares
the machine with STATE and fails, naming each, on:
- an entry of /tmp or /run/user that was not there before and belongs to the suite: its name
  says the program's or the suite's (vantro, pelmora, rt-, an X display's lock or socket), or its
  owner is an account that no longer exists;
- an account or group that was not there before;
- a listening socket, or a process, that was not there before and is the suite's: a process in
  this PID namespace whose executable lies in one of the roots (the source and build trees) or
  is one of the programs the end-to-end cases run, in this PID and mount namespace.

plant STATE also puts the leftovers of a failed run of an earlier release in place (a handoff
socket of another account at the first release's fixed path, the old case lock), which the
suite's cases must not notice; unplant removes them."""

import json
import os
import pwd
import re
import socket
import stat
import sys

SUITE_NAME = re.compile(r"vantro|pelmora|^rt-|^\.X\d+-lock$", re.I)
# Programs of the system the end-to-end cases start, as their comm names (15 characters at most);
# the project's own programs are known by their executable's place in the roots instead, so
# those of another tree on the machine do not count.
SUITE_PROGRAMS = {"Xvfb", "openbox", "dbus-daemon", "sway", "swaybg", "Xwayland", "xfce4-panel",
                  "xfconfd", "at-spi-bus-laun", "at-spi2-registr", "WebKitWebProces",
                  "WebKitNetworkPr", "bwrap", "xdg-dbus-proxy", "gnome-shell", "tinyproxy",
                  "squid", "nginx"}
WATCHED_DIRS = ("/tmp", "/tmp/.X11-unix", "/run/user")
OLD_SOCKET = "/tmp/com_pelmora_desktop_si.sock"
OLD_LOCK = "/tmp/vantro-e2e.lock"


def entries():
    out = {}
    for top in WATCHED_DIRS:
        try:
            names = os.listdir(top)
        except OSError:
            continue
        for name in names:
            path = os.path.join(top, name)
            try:
                out[path] = os.lstat(path).st_uid
            except OSError:
                pass
    return out


def accounts():
    with open("/etc/passwd") as p, open("/etc/group") as g:
        return sorted({"user " + l.split(":")[0] for l in p if ":" in l} |
                      {"group " + l.split(":")[0] for l in g if ":" in l})


def in_own_namespaces(pid):
    """Whether pid shares this process's PID and mount namespaces: what the suite's cases start
    inside namespaces of their own ends with them, and another tree's isolated runs on the
    machine are none of this run's business."""
    try:
        return all(os.readlink(f"/proc/{pid}/ns/{kind}") == os.readlink(f"/proc/self/ns/{kind}")
                   for kind in ("pid", "mnt"))
    except OSError:
        return False


def processes(roots):
    """pid -> description of the suite's processes in this PID namespace."""
    out = {}
    me = os.getpid()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == me or not in_own_namespaces(name):
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                raw = f.read()
            comm = raw[raw.index("(") + 1:raw.rindex(")")]
            state = raw.rsplit(")", 1)[1].split()[0]
            started = raw.rsplit(")", 1)[1].split()[19]
            try:
                exe = os.readlink(f"/proc/{name}/exe")
            except OSError:
                exe = ""
        except (OSError, ValueError, IndexError):
            continue
        if state == "Z":
            continue
        if comm in SUITE_PROGRAMS or any(exe.startswith(r + os.sep) for r in roots):
            out[f"{name}:{started}"] = f"pid {name} ({comm}, {exe or 'no executable'})"
    return out


def socket_inodes_of(pids):
    inodes = {}
    for key in pids:
        pid = key.split(":")[0]
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes[target[8:-1]] = pids[key]
        except OSError:
            continue
    return inodes


def listeners(procs):
    """Listening sockets of the suite's processes, as 'tcp 127.0.0.1:8443' or 'unix /path'."""
    inodes = socket_inodes_of(procs)
    out = {}
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/net/{table}") as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                port = int(fields[1].rsplit(":", 1)[1], 16)
                out[f"{table} port {port}"] = inodes[fields[9]]
    try:
        with open("/proc/net/unix") as f:
            rows = f.read().splitlines()[1:]
    except OSError:
        rows = []
    for row in rows:
        fields = row.split()
        if len(fields) >= 8 and fields[5] == "01" and fields[6] in inodes:  # listening
            out[f"unix {fields[7]}"] = inodes[fields[6]]
    return out


def snapshot(roots):
    procs = processes(roots)
    return {"entries": entries(), "accounts": accounts(), "processes": procs,
            "listeners": listeners(procs)}


def after(before, roots):
    now = snapshot(roots)
    known_uids = {u.pw_uid for u in pwd.getpwall()}
    faults = []
    for path, uid in sorted(now["entries"].items()):
        if path in before["entries"]:
            continue
        if SUITE_NAME.search(os.path.basename(path)) or uid not in known_uids:
            faults.append(f"left in {os.path.dirname(path)}: {path} (owner {uid})")
    faults += [f"account or group left: {a}" for a in now["accounts"]
               if a not in before["accounts"]]
    faults += [f"listening socket left: {l} of {who}" for l, who in sorted(now["listeners"].items())
               if l not in before["listeners"]]
    faults += [f"process left: {who}" for key, who in sorted(now["processes"].items())
               if key not in before["processes"]]
    return faults


def plant():
    """An earlier release's failed run: another account's handoff socket at the fixed path and
    the old case lock, as they were found on a machine."""
    if not os.path.lexists(OLD_SOCKET):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(OLD_SOCKET)
        s.close()
        if os.geteuid() == 0:
            os.chown(OLD_SOCKET, 65534, 65534)
    if not os.path.lexists(OLD_LOCK):
        open(OLD_LOCK, "a").close()


def unplant(planted):
    for path in planted:
        try:
            if stat.S_ISSOCK(os.lstat(path).st_mode) or path == OLD_LOCK:
                os.unlink(path)
        except OSError:
            pass


def main(argv):
    if len(argv) < 2 or argv[0] not in ("before", "after", "plant", "unplant"):
        print(__doc__, file=sys.stderr)
        return 2
    command, state = argv[0], argv[1]
    roots, args = [], argv[2:]
    while args[:1] == ["--root"] and len(args) >= 2:
        roots.append(os.path.realpath(args[1]))
        args = args[2:]
    if command == "before":
        with open(state, "w") as f:
            json.dump(snapshot(roots), f)
        return 0
    if command == "plant":
        planted = [p for p in (OLD_SOCKET, OLD_LOCK) if not os.path.lexists(p)]
        plant()
        with open(state, "w") as f:
            json.dump(planted, f)
        print("planted:", ", ".join(planted) or "nothing (already there)")
        return 0
    if command == "unplant":
        # A repeated run (ctest --repeat) may unplant twice.
        if os.path.exists(state):
            with open(state) as f:
                unplant(json.load(f))
            os.unlink(state)
        return 0
    with open(state) as f:
        before = json.load(f)
    faults = after(before, roots)
    for fault in faults:
        print(fault)
    if faults:
        print(f"the suite left {len(faults)} thing(s) behind")
        return 1
    print("the machine is as the suite found it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
