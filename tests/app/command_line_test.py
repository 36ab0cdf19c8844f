#!/usr/bin/env python3
"""bin/vantro --version and --help answer on stdout by themselves: with no display and with a
running-instance stand-in listening on the handoff socket, which must get no connection. Any
other command line (an unknown option, --version after another argument) still hands off, which
also shows the stand-in would have seen a launch that reached it.

  command_line_test.py VANTRO VERSION
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

SOCKET_NAME = "com_pelmora_desktop_si.sock"


class StandIn:
    """Listens where a running instance would and records every handoff message."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.messages = []
        self.done = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.done:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            conn.settimeout(30)
            data = b""
            with conn:
                while chunk := conn.recv(65536):
                    data += chunk
            self.messages.append(data)

    def close(self):
        self.done = True
        self.thread.join()
        self.sock.close()
        os.unlink(self.path)


def main():
    vantro, version = sys.argv[1], sys.argv[2]
    # A runtime directory of this test's own: the launches look for a running instance there
    # first, so no other instance on the machine is in the way. /tmp keeps the socket path short.
    runtime = tempfile.mkdtemp(prefix="vantro-cl-", dir="/tmp")
    try:
        os.mkdir(os.path.join(runtime, "com.pelmora.desktop"), 0o700)
        return run_cases(vantro, version, runtime)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def run_cases(vantro, version, runtime):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = runtime
    usage_words = ["Usage: vantro", "pelmora:", "--version", "--help", "tray"]
    # args, what stdout must hold, whether the stand-in must receive the launch
    cases = [
        (["--version"], [f"Vantro {version}\n"], False),
        (["--help"], usage_words, False),
        (["--version", "ignored"], [f"Vantro {version}\n"], False),
        (["--unknown"], [], True),
        (["pelmora://auth/callback?code=x", "--version"], [], True),
    ]
    failures = []
    stand_in = StandIn(os.path.join(runtime, "com.pelmora.desktop", SOCKET_NAME))
    try:
        for args, expected, hands_off in cases:
            seen = len(stand_in.messages)
            out = subprocess.run([vantro, *args], env=env, capture_output=True, text=True,
                                 timeout=60)
            if hands_off:
                # The launch exits once its message is written; the stand-in may still be
                # reading it.
                for _ in range(600):
                    if len(stand_in.messages) > seen:
                        break
                    threading.Event().wait(0.05)
            got = stand_in.messages[seen:]
            where = f"vantro {' '.join(args)}"
            if out.returncode != 0:
                failures.append(f"{where}: exit {out.returncode}, stderr {out.stderr!r}")
            if not hands_off and out.stdout != expected[0] and len(expected) == 1:
                failures.append(f"{where}: stdout {out.stdout!r}, expected {expected[0]!r}")
            for word in expected:
                if word not in out.stdout:
                    failures.append(f"{where}: {word!r} not in stdout {out.stdout!r}")
            if hands_off and (len(got) != 1 or args[0].encode() not in got[0]):
                failures.append(f"{where}: the stand-in got {got!r}, expected this launch")
            if not hands_off and got:
                failures.append(f"{where}: reached the running instance with {got!r}")
            if not hands_off and out.stderr:
                failures.append(f"{where}: wrote to stderr {out.stderr!r}")
    finally:
        stand_in.close()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
