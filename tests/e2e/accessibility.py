#!/usr/bin/python3
"""Reads and answers the program's dialogs through the accessibility tree (AT-SPI), as a screen
reader would: no screen coordinates.

It runs with the system's interpreter (it needs python3-gi and gir1.2-atspi-2.0) in the
desktop's environment, whose session bus carries the accessibility bus (org.a11y.Bus). One
command per run, so every answer is read fresh from the tree; it prints one JSON value:

  accessibility.py dialogs              [{"app", "role", "name", "labels", "buttons"}, ...]
                                        for every dialog or alert window showing now
  accessibility.py menu LABEL           activates the menu item named LABEL of any application
                                        window (action 0): {"pressed": ...} as below
  accessibility.py press TITLE BUTTON   clicks the button (action 0) of the dialog whose first
                                        label is TITLE: {"pressed": true}, or {"pressed": false,
                                        "error": ...}
  accessibility.py choosers             [{"app", "name", "texts"}, ...] for every file chooser
                                        showing now, with the contents of its editable fields
  accessibility.py save-as TITLE NAME   in the file chooser titled TITLE, replaces the name field's
                                        text by NAME and clicks "Save": {"pressed": ...} as above
  accessibility.py choose TITLE BUTTON  clicks BUTTON of the file chooser titled TITLE
  accessibility.py labels NAME          the texts of the showing labels of every showing window
                                        (frame) named NAME: ["...", ...]
  accessibility.py checked LABEL        {"checked": true or false} of the check menu item named
                                        LABEL, or {"error": ...}
  accessibility.py popup                the names of the items of every showing pop-up menu (a
                                        context menu; not the menu bar): ["...", ...]
  accessibility.py pages                [{"app", "title", "buttons", "text"}, ...] for every web document
                                        showing now (its title is the page's)
  accessibility.py press-page TITLE BUTTON
                                        clicks the button of the showing web document titled
                                        TITLE, as press does for a dialog
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = (Atspi.Role.DIALOG, Atspi.Role.ALERT)


def walk(node, depth=0):
    """Every accessible below node, in the tree's order (bounded: dialogs are small)."""
    if node is None or depth > 12:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def dialogs():
    """(accessible, description) of every showing dialog of every application."""
    desktop = Atspi.get_desktop(0)
    found = []
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None or window.get_role() not in DIALOG_ROLES or not showing(window):
                continue
            labels, buttons = [], []
            for node in walk(window):
                role = node.get_role()
                if role == Atspi.Role.LABEL:
                    text = node.get_name() or ""
                    if text:
                        labels.append(text)
                elif role == Atspi.Role.PUSH_BUTTON:
                    buttons.append(node.get_name() or "")
            found.append((window, {"app": app.get_name(), "role": window.get_role_name(),
                                   "name": window.get_name(), "labels": labels,
                                   "buttons": buttons}))
    return found


def do_first_action(node, what):
    """Runs the node's first action (a button's press, a menu item's activation)."""
    action = node.get_action_iface()
    if action is None:
        return {"pressed": False, "error": f"the {what} has no action"}
    return {"pressed": bool(action.do_action(0))}


def press_button(container, label, info, depth=0):
    """Presses the push button labelled label below container (a dialog, a file chooser or a
    page, described by info for the error)."""
    for node in walk(container, depth):
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == label:
            return do_first_action(node, "button")
    return {"pressed": False, "error": f"no button {label!r} in {info}"}


def press(title, label):
    for window, info in dialogs():
        if not info["labels"] or info["labels"][0] != title:
            continue
        return press_button(window, label, info)
    return {"pressed": False, "error": f"no dialog titled {title!r}"}


def editable_fields(window):
    return [n for n in walk(window, -4) if n.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)
            and n.get_state_set().contains(Atspi.StateType.EDITABLE) and showing(n)]


def text_of(node):
    """The document's text as its text interface gives it ("" without one)."""
    try:
        text = node.get_text_iface()
        return text.get_text(0, text.get_character_count()) if text else ""
    except Exception:
        return ""


def choosers():
    """(accessible, description) of every showing file chooser window."""
    desktop = Atspi.get_desktop(0)
    found = []
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None or window.get_role() not in (Atspi.Role.FILE_CHOOSER, Atspi.Role.DIALOG) \
                    or not showing(window):
                continue
            if window.get_role() == Atspi.Role.DIALOG and not any(
                    n.get_role() == Atspi.Role.FILE_CHOOSER for n in walk(window)):
                continue
            found.append((window, {"app": app.get_name(), "name": window.get_name(),
                                   "texts": [text_of(n) for n in editable_fields(window)]}))
    return found


def chooser_button(title, label):
    for window, info in choosers():
        if info["name"] != title:
            continue
        return press_button(window, label, info, -4)
    return {"pressed": False, "error": f"no file chooser titled {title!r}"}


def save_as(title, name):
    for window, info in choosers():
        if info["name"] != title:
            continue
        fields = editable_fields(window)
        if not fields:
            return {"pressed": False, "error": f"no name field in {info}"}
        if not Atspi.EditableText.set_text_contents(fields[0], name):
            return {"pressed": False, "error": "the name field refused the text"}
        return chooser_button(title, "Save")
    return {"pressed": False, "error": f"no file chooser titled {title!r}"}


def pages():
    """(accessible, description) of every showing web document. The engine's tree sits deeper
    below its application than a dialog's, so the walk starts with a larger allowance."""
    desktop = Atspi.get_desktop(0)
    found = []
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for node in walk(app, -12):
            # A page can go away while it is read (a load replaces it): skip what has gone.
            try:
                if node.get_role() != Atspi.Role.DOCUMENT_WEB or not showing(node):
                    continue
                buttons = [b.get_name() or "" for b in walk(node, -8)
                           if b.get_role() == Atspi.Role.PUSH_BUTTON]
                found.append((node, {"app": app.get_name(), "title": node.get_name() or "",
                                     "buttons": buttons, "text": text_of(node)}))
            except Exception:
                continue
    return found


def press_in_page(title, label):
    for node, info in pages():
        if info["title"] != title:
            continue
        return press_button(node, label, info, -8)
    return {"pressed": False, "error": f"no page titled {title!r}"}


def activate_menu_item(label):
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for node in walk(app, -4):
            if (node.get_role() in (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM)
                    and node.get_name() == label):
                return do_first_action(node, "menu item")
    return {"pressed": False, "error": f"no menu item {label!r}"}


def menu_item_checked(label):
    """Whether the check menu item named label of any application window is checked."""
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for node in walk(app, -4):
            if node.get_role() == Atspi.Role.CHECK_MENU_ITEM and node.get_name() == label:
                return {"checked": node.get_state_set().contains(Atspi.StateType.CHECKED)}
    return {"error": f"no check menu item {label!r}"}


MENU_ITEM_ROLES = (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM,
                   Atspi.Role.TEAROFF_MENU_ITEM, Atspi.Role.MENU)


def windows():
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is not None and showing(window):
                yield window


def labels(name):
    return [node.get_name() for window in windows() if window.get_name() == name
            for node in walk(window)
            if node.get_role() == Atspi.Role.LABEL and showing(node) and node.get_name()]


def popup_items():
    """Items of showing menus that are not inside a menu bar: a pop-up menu's own window holds
    them, apart from the application window and its menu bar."""
    found = []
    for window in windows():
        if any(node.get_role() == Atspi.Role.MENU_BAR for node in walk(window)):
            continue
        for node in walk(window):
            if node.get_role() in MENU_ITEM_ROLES and showing(node) and node.get_name():
                found.append(node.get_name())
    return found


def main(argv):
    if argv[1:2] == ["dialogs"]:
        print(json.dumps([info for _, info in dialogs()]))
    elif argv[1:2] == ["menu"] and len(argv) == 3:
        print(json.dumps(activate_menu_item(argv[2])))
    elif argv[1:2] == ["labels"] and len(argv) == 3:
        print(json.dumps(labels(argv[2])))
    elif argv[1:2] == ["checked"] and len(argv) == 3:
        print(json.dumps(menu_item_checked(argv[2])))
    elif argv[1:2] == ["popup"]:
        print(json.dumps(popup_items()))
    elif argv[1:2] == ["press"] and len(argv) == 4:
        print(json.dumps(press(argv[2], argv[3])))
    elif argv[1:2] == ["choosers"]:
        print(json.dumps([info for _, info in choosers()]))
    elif argv[1:2] == ["save-as"] and len(argv) == 4:
        print(json.dumps(save_as(argv[2], argv[3])))
    elif argv[1:2] == ["choose"] and len(argv) == 4:
        print(json.dumps(chooser_button(argv[2], argv[3])))
    elif argv[1:2] == ["pages"]:
        print(json.dumps([info for _, info in pages()]))
    elif argv[1:2] == ["press-page"] and len(argv) == 4:
        print(json.dumps(press_in_page(argv[2], argv[3])))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
