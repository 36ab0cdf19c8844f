"""End-to-end case of the privileged update helper as a hostile user meets it: a package's
root-owned installation, the real program run by an ordinary user, the real helper run as root
through the pkexec stand-in of cases_updates.py. An approved update installs the signed release
with the helper's own modes whatever the archive says; a release the update key did not sign,
or a tree named by its path, handed to the helper directly through pkexec, is refused and the
installation stays as it was."""

import base64
import os
import stat
import subprocess

from harness import Skip
from registry import case, check

import cases_updates


def loosen_modes(release):
    """Modes no root-owned installation may take: a world-writable folder and file, a set-user-ID
    program, a private file."""
    share = os.path.join(release, "share")
    os.makedirs(share)
    for name, mode in (("notes", 0o666), ("tool", 0o777), ("private", 0o600)):
        path = os.path.join(share, name)
        with open(path, "w") as f:
            f.write(name)
        os.chmod(path, mode)
    os.chmod(share, 0o777)
    os.chmod(os.path.join(release, "vantro-app.so"), 0o4777)


def check_modes(installed):
    """Folders 0755, files 0755 when their owner may run them, else 0644, all root's."""
    expected = {"share": 0o755, "share/notes": 0o644, "share/tool": 0o755, "share/private": 0o644,
                "vantro-app.so": 0o755, ".vantro-bundle": 0o644}
    seen = {}
    for root, dirs, files in os.walk(installed):
        for path in [root] + [os.path.join(root, n) for n in dirs + files]:
            st = os.lstat(path)
            check(st.st_uid == 0 and st.st_gid == 0, f"{path} is owned by {st.st_uid}:{st.st_gid}")
            mode = stat.S_IMODE(st.st_mode)
            if stat.S_ISDIR(st.st_mode):
                check(mode == 0o755, f"{path} has mode {mode:o}")
            elif stat.S_ISREG(st.st_mode):
                check(mode in (0o755, 0o644), f"{path} has mode {mode:o}")
            seen[os.path.relpath(path, installed)] = mode
    for name, mode in expected.items():
        check(seen.get(name) == mode, f"{name} has mode {seen.get(name, 0):o}, not {mode:o}")


def forged_input(d, archive):
    """The release's own archive, signed with a key pair the user made: no release of the update
    key's."""
    keys = os.path.join(d.root, "forger")
    os.makedirs(keys)
    pub, sec = os.path.join(keys, "k.pub"), os.path.join(keys, "k.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    forged = os.path.join(keys, "forged.tar.gz")
    with open(archive, "rb") as src, open(forged, "wb") as dst:
        dst.write(src.read())
    subprocess.run(["minisign", "-S", "-s", sec, "-m", forged, "-t", "timestamp:0\tversion:9.9.9"],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(forged + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read())
    with open(forged, "rb") as f:
        body = f.read()
    return b"vantro-release 1\n" + signature + b"\n" + str(len(body)).encode() + b"\n" + body


@case(accessibility=True)
def exchange_installs_only_signed_releases(d, artifacts):
    """A release whose archive holds a world-writable folder and file and a set-user-ID program
    is approved through the stand-in and installed with folders 0755 and files 0755 or 0644, all
    root's. Then, as the user, through the same approving stand-in: the archive re-signed with the
    user's own key, and the old attack's tree named by its path, are refused with the helper's
    line, and the installation is unchanged."""
    def after(installed, stand_in, user):
        check_modes(installed)
        before = cases_updates.manifest(installed)
        archive = os.path.join(d.downloads, "linux", "Vantro-1.0.3-linux-x86_64.tar.gz")
        helper = os.path.join(installed, "vantro-exchange")
        # The tree a user would hand over: the marker and a script named as the helper.
        tree = os.path.join(user.env["TMPDIR"], "r")
        os.makedirs(tree)
        with open(os.path.join(tree, ".vantro-bundle"), "w") as f:
            f.write(cases_updates.IDENTIFIER + "\n")
        with open(os.path.join(tree, "vantro-exchange"), "w") as f:
            f.write("#!/bin/sh\nid > /tmp/owned\n")
        os.chmod(tree, 0o755)
        attempts = [("a release signed with the user's own key", [helper, installed], forged_input(d, archive),
                     "vantro-exchange: signature was made with another key"),
                    ("a tree named by its path", [helper, tree, installed], b"",
                     "vantro-exchange: usage: vantro-exchange TARGET")]
        for name, argv, data, line in attempts:
            out = subprocess.run(["setpriv", f"--reuid={user.uid}", f"--regid={user.gid}", "--clear-groups",
                                  os.path.join(stand_in.bin, "pkexec"), *argv],
                                 input=data, capture_output=True, timeout=120, env=user.env)
            err = out.stderr.decode(errors="replace")
            check(out.returncode == 1, f"{name}: pkexec exited with {out.returncode}: {err}")
            check(err.startswith(line), f"{name}: the helper said {err!r}")
            check(cases_updates.manifest(installed) == before, f"{name}: the installation changed")
            check(sorted(os.listdir(os.path.dirname(installed))) == ["vantro"],
                  f"{name}: left beside the installation: {os.listdir(os.path.dirname(installed))}")
        check(not os.path.exists("/tmp/owned"), "the user's script ran")

    if not os.path.exists("/usr/bin/setpriv"):
        raise Skip("setpriv (util-linux) is not installed")
    cases_updates.package_update(d, "approve", prepare_release=loosen_modes, after=after)
