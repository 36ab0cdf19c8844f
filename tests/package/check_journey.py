#!/usr/bin/env python3
"""Runs the README's self-update journey without --run from a clean build folder and checks what
it leaves: the installed 1.0.2 application directory, and a feed with a signed 1.0.3 release
that installs as 1.0.3 (verified with the demo key by minisign, unpacked as the program unpacks
it, stripped binaries with their symbols beside the archive). Prints every finding; exits 1 if
there is any."""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

IDENTIFIER = "com.pelmora.desktop"
APP_FILES = {".vantro-bundle", "vantro", "vantro-app.so", "vantro-shell-gtk.so", "vantro-update",
             "vantro-exchange", "web-extensions"}
# The web-process extension, alone in its folder (the engine loads every module there).
EXTENSION_FILES = {"web-extensions/vantro-page-bridge.so"}
findings = []


def check(condition, message):
    if not condition:
        findings.append(message)
    return condition


def sections(path):
    out = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True).stdout
    return {part for line in out.splitlines() for part in line.split() if part.startswith(".")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", default="1.0.3")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="vantro-journey-")
    try:
        build = os.path.join(scratch, "demo")
        env = {**os.environ, "VANTRO_BUILD_DIR": build}
        # A shared machine: the builds keep to a few cores.
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        result = subprocess.run([os.path.join(args.source, "tools/demo-journey/demo-journey")],
                                env=env, capture_output=True, text=True, timeout=3000)
        if result.returncode != 0:
            print(result.stdout[-4000:], result.stderr[-4000:])
            print("FAILED: the journey's preparation did not finish")
            return 1

        installed = os.path.join(build, "journey", "Vantro")
        present = set(os.listdir(installed)) if os.path.isdir(installed) else set()
        check(present == APP_FILES, f"the installed application directory holds {sorted(present)}")
        check(os.path.isfile(os.path.join(installed, *next(iter(EXTENSION_FILES)).split("/"))),
              "the installed application directory has no web-process extension")
        if os.path.isfile(os.path.join(installed, ".vantro-bundle")):
            check(open(os.path.join(installed, ".vantro-bundle")).read().strip() == IDENTIFIER,
                  "the installed directory's marker is not this application's")

        feed_path = os.path.join(build, "downloads", "linux", "latest.json")
        if not check(os.path.isfile(feed_path), f"no feed at {feed_path}"):
            return report()
        feed = json.load(open(feed_path))
        check(feed.get("version") == args.version, f"the feed announces {feed.get('version')!r}")
        entry = (feed.get("platforms") or {}).get("linux-x86_64-app", {})
        name = f"Vantro-{args.version}-linux-x86_64.tar.gz"
        check(entry.get("url") == f"https://localhost:8443/downloads/linux/{name}",
              f"the feed's URL is {entry.get('url')!r}")
        archive = os.path.join(build, "downloads", "linux", name)
        if not check(os.path.isfile(archive), f"no release archive {archive}"):
            return report()
        with open(archive + ".minisig", "rb") as f:
            check(base64.b64decode(entry.get("signature", "")) == f.read(),
                  "the feed's signature is not the archive's .minisig")
        verified = subprocess.run(["minisign", "-V", "-p", os.path.join(build, "demo-keys", "update.pub"),
                                   "-m", archive, "-x", archive + ".minisig"],
                                  capture_output=True, text=True)
        check(verified.returncode == 0, f"the demo key does not verify the release: {verified.stderr}")
        check(f"version:{args.version}" in verified.stdout, f"the trusted comment: {verified.stdout!r}")

        # Unpacked as the program does: one top-level directory, dropped.
        unpacked = os.path.join(scratch, "unpacked")
        with tarfile.open(archive) as tar:
            tops = {m.name.split("/")[0] for m in tar.getmembers()}
            check(len(tops) == 1, f"the archive's top-level entries are {sorted(tops)}")
            tar.extractall(unpacked, filter="data")
        new = os.path.join(unpacked, tops.pop()) if tops else unpacked
        present = set(os.listdir(new))
        check(present == APP_FILES, f"the release holds {sorted(present)}")
        check(os.path.isfile(os.path.join(new, *next(iter(EXTENSION_FILES)).split("/"))),
              "the release has no web-process extension")
        check(open(os.path.join(new, ".vantro-bundle")).read().strip() == IDENTIFIER,
              "the release's marker is not this application's")
        with open(os.path.join(new, "vantro-app.so"), "rb") as f:
            check(args.version.encode() in f.read(),
                  f"the release's application module is not version {args.version}")
        with open(os.path.join(installed, "vantro-app.so"), "rb") as f:
            check(args.version.encode() not in f.read(), "the installed directory already holds the new version")
        debug_dir = archive[: -len(".tar.gz")] + ".debug"
        for binary in ("vantro", "vantro-app.so", "vantro-update", "vantro-shell-gtk.so", "vantro-exchange"):
            have = sections(os.path.join(new, binary))
            check(".debug_info" not in have and ".symtab" not in have, f"{binary} in the release is not stripped")
            check(".gnu_debuglink" in have, f"{binary} in the release has no debug link")
            check(os.path.isfile(os.path.join(debug_dir, binary + ".debug")), f"no symbols of {binary} beside the archive")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return report()


def report():
    for f in findings:
        print("FAILED:", f)
    if findings:
        return 1
    print("passed: the journey installs 1.0.2 and publishes a signed 1.0.3 that installs as 1.0.3")
    return 0


if __name__ == "__main__":
    sys.exit(main())
