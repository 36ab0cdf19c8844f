#!/usr/bin/env python3
"""Draws the menu-bar mark, a V whose right stroke rises like a trend line, black on a
transparent background, and writes it as an 8-bit RGBA, non-interlaced PNG: at 44 x 44 (the
default) of exactly 1,024 bytes (a private ancillary chunk pads it), at other sizes the same
drawing scaled, for hosts that draw at other scales. Only the alpha channel matters: the mark is
drawn as a template. Usage: make-icon.py OUTPUT [SIZE]"""

import math
import struct
import sys
import zlib

BASE = 44
SIZE = int(sys.argv[2]) if len(sys.argv) > 2 else BASE
TARGET_BYTES = 1024  # at the base size only
STROKE = 6.0 * SIZE / BASE  # pixels
# The polyline of the mark, in pixel coordinates (y down), drawn at 44 and scaled.
POINTS = [(x * SIZE / BASE, y * SIZE / BASE) for x, y in [(7.0, 13.0), (19.0, 33.0), (37.0, 9.0)]]
SAMPLES = 4  # per axis, for smooth edges


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(x, y):
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            d = min(distance_to_segment(px, py, *POINTS[i], *POINTS[i + 1])
                    for i in range(len(POINTS) - 1))
            if d <= STROKE / 2:
                inside += 1
    return round(255 * inside / (SAMPLES * SAMPLES))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            rows += bytes((0, 0, 0, coverage(x, y)))
    # width, height, bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlace
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    body = chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    tail = chunk(b"IEND", b"")
    if SIZE != BASE:
        return head + body + tail
    # "paDd": ancillary, private, safe to copy; decoders skip it.
    room = TARGET_BYTES - len(head) - len(body) - len(tail) - 12
    if room < 0:
        raise SystemExit(f"the mark compresses to more than {TARGET_BYTES} bytes")
    return head + body + chunk(b"paDd", bytes(room)) + tail


def main():
    data = png()
    assert SIZE != BASE or len(data) == TARGET_BYTES
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
