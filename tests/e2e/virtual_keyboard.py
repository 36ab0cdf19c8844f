#!/usr/bin/python3
"""A keyboard for a Wayland session that has none: one zwp_virtual_keyboard_v1 with one keymap
for its whole life. Tools that upload a fresh keymap for every key press make GTK drop its
accelerators (the keymap changes under them), so the keys go through this long-lived client.

It speaks the Wayland wire protocol itself over $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY (the
protocol is small and Debian packages no Python binding for it). Commands on stdin, one per
line, each answered with one JSON line on stdout:

  keys ctrl+2 ctrl+comma Return     presses and releases each chord in turn: {"ok": true}

The first line it prints is {"ready": true} once the compositor has taken the keymap, or
{"ready": false, "error": ...}.
"""

import array
import json
import os
import socket
import struct
import sys
import tempfile
import time

# Evdev key codes (linux/input-event-codes.h); the keymap's keycodes are these plus 8.
KEYS = {
    **{str(d): 2 + (d - 1) % 10 for d in range(10)},  # 1..9 are 2..10, 0 is 11
    **dict(zip("qwertyuiop", range(16, 26))), **dict(zip("asdfghjkl", range(30, 39))),
    **dict(zip("zxcvbnm", range(44, 51))),
    "comma": 51, "period": 52, "minus": 12, "equal": 13, "space": 57, "Return": 28,
    "Escape": 1, "Tab": 15, "BackSpace": 14, "F11": 87,
}
# Modifier keys and their bits in the keymap's modifier mask (Shift, Control, Mod1 = Alt).
MODIFIERS = {"shift": (42, 1), "ctrl": (29, 4), "alt": (56, 8)}

KEYMAP = b"""xkb_keymap {
  xkb_keycodes { include "evdev+aliases(qwerty)" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us+inet(evdev)" };
};
\0"""


class Wire:
    """The client side of one Wayland connection: requests out, events in."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2  # 1 is wl_display
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def send(self, obj, opcode, payload=b"", fds=()):
        header = struct.pack("<IHH", obj, opcode, 8 + len(payload))
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        self.sock.sendmsg([header + payload], ancillary)

    def events(self):
        """Reads what has arrived: (object, opcode, payload) for each whole event."""
        self.buffer += self.sock.recv(65536)
        out = []
        while len(self.buffer) >= 8:
            obj, opcode, size = struct.unpack("<IHH", self.buffer[:8])
            if len(self.buffer) < size:
                break
            out.append((obj, opcode, self.buffer[8:size]))
            self.buffer = self.buffer[size:]
        return out

    def roundtrip(self, on_event):
        """wl_display.sync, handing every event to on_event until its callback is done."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))
        while True:
            for obj, opcode, payload in self.events():
                if obj == 1 and opcode == 0:  # wl_display.error
                    _, code = struct.unpack("<II", payload[:8])
                    message, _ = read_string(payload, 8)
                    raise RuntimeError(f"the compositor refused a request (error {code}): "
                                       f"{message}")
                if obj == callback:
                    return
                on_event(obj, opcode, payload)


def read_string(payload, offset):
    (length,) = struct.unpack_from("<I", payload, offset)
    text = payload[offset + 4:offset + 4 + length - 1].decode()
    return text, offset + 4 + length + (-length % 4)


class Keyboard:
    def __init__(self):
        runtime = os.environ["XDG_RUNTIME_DIR"]
        display = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
        self.wire = Wire(display if display.startswith("/") else os.path.join(runtime, display))
        registry = self.wire.new_id()
        self.wire.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = {}

        def on_global(obj, opcode, payload):
            if obj == registry and opcode == 0:
                (name,) = struct.unpack_from("<I", payload, 0)
                interface, offset = read_string(payload, 4)
                (version,) = struct.unpack_from("<I", payload, offset)
                globals_.setdefault(interface, (name, version))
        self.wire.roundtrip(on_global)
        for needed in ("wl_seat", "zwp_virtual_keyboard_manager_v1"):
            if needed not in globals_:
                raise RuntimeError(f"the compositor offers no {needed}")

        def bind(interface, version):
            name, offered = globals_[interface]
            obj = self.wire.new_id()
            self.wire.send(registry, 0, struct.pack("<I", name) + Wire.string(interface) +
                           struct.pack("<II", min(version, offered), obj))
            return obj
        seat = bind("wl_seat", 1)
        manager = bind("zwp_virtual_keyboard_manager_v1", 1)
        self.keyboard = self.wire.new_id()
        # create_virtual_keyboard(seat, id)
        self.wire.send(manager, 0, struct.pack("<II", seat, self.keyboard))
        with tempfile.TemporaryFile() as keymap:
            keymap.write(KEYMAP)
            keymap.flush()
            # keymap(format = xkb_v1, fd, size)
            self.wire.send(self.keyboard, 0, struct.pack("<II", 1, len(KEYMAP)),
                           fds=[keymap.fileno()])
            self.wire.roundtrip(lambda *event: None)
        self.start = time.monotonic()

    def _time(self):
        return int((time.monotonic() - self.start) * 1000) & 0xFFFFFFFF

    def _key(self, code, pressed):
        self.wire.send(self.keyboard, 1, struct.pack("<III", self._time(), code, 1 if pressed else 0))

    def _modifiers(self, mask):
        self.wire.send(self.keyboard, 2, struct.pack("<IIII", mask, 0, 0, 0))

    def chord(self, chord):
        *mods, key = chord.split("+")
        if key not in KEYS or any(m not in MODIFIERS for m in mods):
            raise ValueError(f"unknown chord {chord!r}")
        mask = 0
        for m in mods:
            code, bit = MODIFIERS[m]
            mask |= bit
            self._key(code, True)
            self._modifiers(mask)
        self._key(KEYS[key], True)
        self._key(KEYS[key], False)
        for m in reversed(mods):
            code, bit = MODIFIERS[m]
            mask &= ~bit
            self._key(code, False)
            self._modifiers(mask)
        self.wire.roundtrip(lambda *event: None)


def main():
    try:
        keyboard = Keyboard()
    except Exception as error:  # reported to the harness, which fails the case with it
        print(json.dumps({"ready": False, "error": str(error)}), flush=True)
        return 1
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        words = line.split()
        try:
            if words[:1] != ["keys"]:
                raise ValueError(f"unknown command {line.strip()!r}")
            for chord in words[1:]:
                keyboard.chord(chord)
                time.sleep(0.05)  # a person's pace; GTK reads each chord as it comes
            print(json.dumps({"ok": True}), flush=True)
        except Exception as error:
            print(json.dumps({"ok": False, "error": str(error)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
