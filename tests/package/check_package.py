#!/usr/bin/env python3
"""Builds the packages with cpack into a scratch directory and checks them: the .deb's control
data and maintainer scripts, its files (application directory with its marker, the launcher
link, the desktop entry, the icons), lintian's verdict, the archive of the application
directory, and that `cmake --install` lays out the same tree. Prints every finding and exits 1
if there is any."""

import argparse
import configparser
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
from xml.etree import ElementTree

APPDIR = "opt/vantro"
APP_FILES = {".vantro-bundle", "vantro", "vantro-app.so", "vantro-shell-gtk.so", "vantro-update",
             "vantro-exchange", "web-extensions"}
# The web-process extension, alone in its folder (the engine loads every module there).
EXTENSION_FILES = {"web-extensions/vantro-page-bridge.so"}
EXECUTABLES = {"vantro", "vantro-exchange"}
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
# The tray's symbolic icon: in the system's theme for the .deb, in the application directory for
# the archive, which has no theme of its own.
STATUS_ICON = "hicolor/scalable/status/vantro-tray-symbolic.svg"
ARCHIVE_ICON_ENTRIES = {"icons", "icons/hicolor", "icons/hicolor/scalable",
                        "icons/hicolor/scalable/status", f"icons/{STATUS_ICON}"}
IDENTIFIER = "com.pelmora.desktop"

findings = []


def check(condition, message):
    if not condition:
        findings.append(message)
    return condition


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def files_below(root):
    """Every non-directory below root, relative, with its lstat."""
    out = {}
    for base, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            path = os.path.join(base, name)
            out[os.path.relpath(path, root)] = os.lstat(path)
    return out


def check_control(deb, package, version, demo, scratch):
    fields = {}
    for key in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Recommends",
                "Section", "Priority", "Description", "Conflicts", "Replaces"):
        fields[key] = run("dpkg-deb", "-f", deb, key).stdout.strip()
    check(fields["Package"] == package, f"Package is {fields['Package']!r}, not {package}")
    # The demo build trusts the demo CA and update key: it must never pass for the product.
    if demo:
        check(package == "vantro-demo", f"the demo build's package is named {package!r}")
        check("~demo" in fields["Version"], f"the demo build's version {fields['Version']!r} does not say demo")
        check("demo CA" in fields["Description"] and "demo update key" in fields["Description"],
              f"the demo build's description does not say what it trusts: {fields['Description']!r}")
        for key in ("Conflicts", "Replaces"):
            check(re.search(r"(^|,\s*)vantro(\s|,|$)", fields[key]), f"{key} lacks vantro: {fields[key]!r}")
    else:
        check(package == "vantro" and "demo" not in fields["Version"], f"the product is {package} {fields['Version']}")
        check("vantro-demo" in fields["Conflicts"], f"Conflicts lacks vantro-demo: {fields['Conflicts']!r}")
    check(fields["Version"] == version, f"Version is {fields['Version']!r}, not {version}")
    check(fields["Architecture"] == "amd64", f"Architecture is {fields['Architecture']!r}")
    check(fields["Maintainer"], "no Maintainer")
    check(fields["Description"].count("\n") >= 1, "the description has no extended text")
    depends = fields["Depends"]
    for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6", "bubblewrap", "xdg-dbus-proxy"):
        check(re.search(rf"\b{re.escape(library)}\b", depends), f"Depends lacks {library}: {depends}")
    check(re.search(r"libwebkit2gtk-4\.1-0 \(>= 2\.50\.6\)", depends),
          f"Depends does not ask for WebKitGTK 2.50.6 or later: {depends}")
    check("pkexec" in fields["Recommends"], f"Recommends lacks pkexec: {fields['Recommends']!r}")

    control = os.path.join(scratch, "control")
    result = run("dpkg-deb", "-e", deb, control)
    check(result.returncode == 0, f"dpkg-deb -e failed: {result.stderr}")
    for script, when in (("postinst", '"configure"'), ("postrm", '"remove"')):
        path = os.path.join(control, script)
        if not check(os.path.isfile(path), f"the package has no {script}"):
            continue
        text = open(path).read()
        check(text.startswith("#!/bin/sh"), f"{script} is not a shell script")
        check(os.stat(path).st_mode & 0o111, f"{script} is not executable")
        check("update-desktop-database" in text and when in text,
              f"{script} does not refresh the desktop database on {when}")
        result = run("sh", "-n", path)
        check(result.returncode == 0, f"{script} does not parse: {result.stderr}")


def check_policy(root):
    """The polkit action of the update's privileged step: its own id, a message naming Vantro
    and the update, an administrator's approval kept for a while at the active session and none
    elsewhere, and the helper's path."""
    path = os.path.join(root, f"usr/share/polkit-1/actions/{IDENTIFIER}.policy")
    if not check(os.path.isfile(path), f"no {path}"):
        return
    import xml.etree.ElementTree as ET
    actions = ET.parse(path).getroot().findall("action")
    check([a.get("id") for a in actions] == [f"{IDENTIFIER}.update"],
          f"the policy's actions are {[a.get('id') for a in actions]}")
    if not actions:
        return
    action = actions[0]
    message = action.findtext("message", "")
    check("Vantro" in message and "update" in message, f"the action's message is {message!r}")
    check(action.findtext("defaults/allow_active") == "auth_admin_keep",
          f"allow_active is {action.findtext('defaults/allow_active')!r}")
    # A remote or inactive session has no business updating the desktop program.
    for key in ("allow_any", "allow_inactive"):
        check(action.findtext(f"defaults/{key}") == "no", f"{key} is {action.findtext(f'defaults/{key}')!r}")
    exec_path = [a.text for a in action.findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
    check(exec_path == [f"/{APPDIR}/vantro-exchange"], f"the action's exec.path is {exec_path}")
    if shutil.which("xmllint"):
        result = run("xmllint", "--noout", path)
        check(result.returncode == 0, f"xmllint: {result.stderr}")


def check_tree(root):
    """The installed tree of the .deb (or of cmake --install), rooted at root."""
    check_policy(root)
    appdir = os.path.join(root, APPDIR)
    present = set(os.listdir(appdir)) if os.path.isdir(appdir) else set()
    check(present == APP_FILES, f"{APPDIR} holds {sorted(present)}, expected {sorted(APP_FILES)}")
    extensions = os.path.join(appdir, "web-extensions")
    found = {f"web-extensions/{n}" for n in os.listdir(extensions)} if os.path.isdir(extensions) else set()
    check(found == EXTENSION_FILES, f"{APPDIR}/web-extensions holds {sorted(found)}")
    for name in present & EXECUTABLES:
        check(os.stat(os.path.join(appdir, name)).st_mode & 0o111, f"{APPDIR}/{name} is not executable")
    marker = os.path.join(appdir, ".vantro-bundle")
    if os.path.isfile(marker):
        check(open(marker).read().strip() == IDENTIFIER, f"the bundle marker says {open(marker).read()!r}")
        check(not os.path.islink(marker), "the bundle marker is a link")

    link = os.path.join(root, "usr/bin/vantro")
    check(os.path.islink(link) and os.readlink(link) == f"/{APPDIR}/vantro",
          f"usr/bin/vantro is not a link to /{APPDIR}/vantro: "
          f"{os.readlink(link) if os.path.islink(link) else 'not a link'}")

    entry_path = os.path.join(root, "usr/share/applications/vantro.desktop")
    if not check(os.path.isfile(entry_path), "no usr/share/applications/vantro.desktop"):
        return
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry_path)
    entry = parser["Desktop Entry"]
    exec_line = entry.get("Exec", "")
    check(exec_line.split()[:1] == ["vantro"] and "%u" in exec_line.split(),
          f"Exec is {exec_line!r}: not the vantro command with %u")
    check(entry.get("Type") == "Application", f"Type is {entry.get('Type')!r}")
    check("x-scheme-handler/pelmora" in entry.get("MimeType", "").split(";"),
          f"MimeType is {entry.get('MimeType')!r}")
    check(entry.get("StartupWMClass") == "vantro", f"StartupWMClass is {entry.get('StartupWMClass')!r}")
    icon = entry.get("Icon", "")
    check(icon == "vantro", f"Icon is {icon!r}")
    if shutil.which("desktop-file-validate"):
        result = run("desktop-file-validate", entry_path)
        check(result.returncode == 0 and not result.stdout.strip(),
              f"desktop-file-validate: {result.stdout}{result.stderr}")
    else:
        check(False, "desktop-file-validate is not installed (scripts/install-deps.sh)")

    for size in ICON_SIZES:
        path = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/{icon}.png")
        if check(os.path.isfile(path), f"no {size}x{size} icon"):
            check(png_size(path) == (size, size), f"the {size}x{size} icon is {png_size(path)}")
    check(os.path.isfile(os.path.join(root, f"usr/share/icons/hicolor/scalable/apps/{icon}.svg")),
          "no scalable icon")
    status_icon = os.path.join(root, "usr/share/icons", STATUS_ICON)
    if check(os.path.isfile(status_icon), f"no usr/share/icons/{STATUS_ICON}"):
        check_symbolic(open(status_icon).read(), status_icon)


def check_metainfo(root, version):
    """The AppStream metadata: valid for appstreamcli at its strictest (offline: it does not
    fetch the screenshot), naming the installed desktop file and the package's release."""
    path = os.path.join(root, f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml")
    if not check(os.path.isfile(path), f"no usr/share/metainfo/{IDENTIFIER}.metainfo.xml"):
        return
    if check(shutil.which("appstreamcli"), "appstreamcli is not installed (scripts/install-deps.sh)"):
        result = run("appstreamcli", "validate", "--pedantic", "--no-net", "--no-color", path)
        check(result.returncode == 0 and "Validation was successful" in result.stdout,
              f"appstreamcli validate --pedantic: {result.stdout}{result.stderr}")
    component = ElementTree.parse(path).getroot()
    check(component.get("type") == "desktop-application" and component.findtext("id") == IDENTIFIER,
          f"the component is {component.get('type')} {component.findtext('id')!r}")
    launchable = component.find("launchable")
    check(launchable is not None and launchable.get("type") == "desktop-id" and
          os.path.isfile(os.path.join(root, "usr/share/applications", launchable.text or "")),
          "the launchable is not the installed desktop file")
    releases = [r.get("version") for r in component.iter("release")]
    check(releases[:1] == [re.split("[~-]", version)[0]],
          f"the newest release is {releases[:1]}, not the package's {version}")
    check(component.find("content_rating") is not None, "no content rating")
    check(component.find("screenshots/screenshot/image") is not None, "no screenshot")


def check_symbolic(text, where):
    """A symbolic icon panels can recolour: filled shapes in currentColor, class ColorScheme-Text."""
    check('class="ColorScheme-Text"' in text and "fill:currentColor" in text
          and ".ColorScheme-Text" in text and "stroke" not in text,
          f"{where} is not a symbolic icon in currentColor with the ColorScheme-Text class")


def check_lintian(deb, scratch):
    if not check(shutil.which("lintian"), "lintian is not installed (scripts/install-deps.sh)"):
        return
    # lintian leaves scratch directories of its own behind; they go with this test's.
    tmp = os.path.join(scratch, "lintian-tmp")
    os.makedirs(tmp)
    result = run("lintian", "--fail-on", "error", "--no-tag-display-limit", deb,
                 env={**os.environ, "TMPDIR": tmp})
    print("lintian:\n" + (result.stdout.strip() or "  (no tags)"))
    errors = [l for l in result.stdout.splitlines() if l.startswith("E:")]
    check(result.returncode == 0 and not errors, f"lintian reports errors: {errors or result.stderr}")


def check_archive(archive):
    with tarfile.open(archive) as tar:
        members = tar.getmembers()
    names = {m.name.rstrip("/") for m in members}
    tops = {n.split("/")[0] for n in names}
    check(tops == {"vantro"}, f"the archive's top-level entries are {sorted(tops)}, not vantro/")
    inside = {n.split("/", 1)[1] for n in names if "/" in n}
    check(inside == APP_FILES | EXTENSION_FILES | ARCHIVE_ICON_ENTRIES,
          f"the archive's application directory holds {sorted(inside)}")
    if f"vantro/icons/{STATUS_ICON}" in names:
        with tarfile.open(archive) as tar:
            text = tar.extractfile(f"vantro/icons/{STATUS_ICON}").read().decode()
        check_symbolic(text, f"the archive's icons/{STATUS_ICON}")
    for m in members:
        check(m.uid == 0 and m.gid == 0, f"{m.name} is owned by {m.uid}:{m.gid}")
        check(not (m.mode & (stat.S_ISUID | stat.S_ISGID | stat.S_IWOTH)), f"{m.name} mode {m.mode:o}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--demo", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vantro-package-") as scratch:
        out = os.path.join(scratch, "out")
        result = run("cpack", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out)
        if result.returncode != 0:
            print(result.stdout, result.stderr)
            print("FAILED: cpack did not build the packages")
            return 1
        deb = os.path.join(out, f"{args.package}_{args.version}_amd64.deb")
        archive = os.path.join(out, f"{args.package}-{args.version}-linux-x86_64.tar.gz")
        if not (check(os.path.isfile(deb), f"no {os.path.basename(deb)}: {os.listdir(out)}") and
                check(os.path.isfile(archive), f"no {os.path.basename(archive)}: {os.listdir(out)}")):
            print("\n".join(findings))
            return 1

        check_control(deb, args.package, args.version, args.demo, scratch)
        unpacked = os.path.join(scratch, "deb")
        run("dpkg-deb", "-x", deb, unpacked)
        check_tree(unpacked)
        check_metainfo(unpacked, args.version)
        check_lintian(deb, scratch)
        check_archive(archive)

        # cmake --install stages the very tree the .deb carries (documents aside, stripping aside).
        staged = os.path.join(scratch, "staged")
        result = run("cmake", "--install", args.build, "--prefix", staged)
        if check(result.returncode == 0, f"cmake --install failed: {result.stderr}"):
            check_tree(staged)
            deb_files, staged_files = set(files_below(unpacked)), set(files_below(staged))
            check(deb_files == staged_files,
                  f"cmake --install and the .deb differ: only in the .deb {sorted(deb_files - staged_files)}, "
                  f"only installed {sorted(staged_files - deb_files)}")

    for f in findings:
        print("FAILED:", f)
    if findings:
        return 1
    print("passed: the .deb, its control data, lintian, the archive and the install tree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
