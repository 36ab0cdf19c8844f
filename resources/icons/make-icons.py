#!/usr/bin/env python3
"""Draws the application icon in the hicolor sizes: the product mark of the menu-bar icon (the V
whose right stroke rises like a trend line, resources/menubar/make-icon.py) in white on a
rounded green square. Writes OUTDIR/<n>x<n>/apps/vantro.png for every size and
OUTDIR/scalable/apps/vantro.svg, and the mark alone as the tray's symbolic icon,
OUTDIR/scalable/status/vantro-tray-symbolic.svg. Usage: make-icons.py OUTDIR"""

import importlib.util
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
BACKGROUND = (0x1E, 0x6B, 0x52)  # the product's green
MARK = (0xFF, 0xFF, 0xFF)
CORNER = 0.22  # corner radius, as a share of the side
INSET = 0.06   # margin around the square, as a share of the side
SAMPLES = 4    # per axis, for smooth edges
# The tray's form of the mark, which panels recolour to their own text colour.
SYMBOLIC_NAME = "vantro-tray-symbolic"


def load_mark():
    """The mark's polyline and stroke on its own square grid, from the menu-bar icon's drawing."""
    spec = importlib.util.spec_from_file_location(
        "menubar_icon", os.path.join(HERE, "..", "menubar", "make-icon.py"))
    mark = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mark)
    return mark.SIZE, mark.POINTS, mark.STROKE, mark.distance_to_segment


GRID, POINTS, STROKE, distance_to_segment = load_mark()


def in_square(px, py, size):
    """Inside the rounded square that fills the icon less its margin."""
    lo, hi = size * INSET, size * (1 - INSET)
    r = size * CORNER
    cx = min(max(px, lo + r), hi - r)
    cy = min(max(py, lo + r), hi - r)
    return lo <= px <= hi and lo <= py <= hi and math.hypot(px - cx, py - cy) <= r


def on_mark(px, py, size):
    # The mark's grid maps onto the square's inner part, keeping its proportions.
    scale = size * (1 - 2 * INSET) * 0.86 / GRID
    offset = (size - GRID * scale) / 2
    gx, gy = (px - offset) / scale, (py - offset) / scale
    d = min(distance_to_segment(gx, gy, *POINTS[i], *POINTS[i + 1]) for i in range(len(POINTS) - 1))
    return d <= STROKE / 2


def pixel(x, y, size):
    square = mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px, py = x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES
            if in_square(px, py, size):
                square += 1
                if on_mark(px, py, size):
                    mark += 1
    if not square:
        return (0, 0, 0, 0)
    # Colour of the covered part; alpha from the square's coverage.
    rgb = tuple(round((MARK[i] * mark + BACKGROUND[i] * (square - mark)) / square) for i in range(3))
    return (*rgb, round(255 * square / (SAMPLES * SAMPLES)))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows += bytes(pixel(x, y, size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def svg():
    size = 512
    lo, side = size * INSET, size * (1 - 2 * INSET)
    scale = side * 0.86 / GRID
    offset = (size - GRID * scale) / 2
    points = " ".join(f"{offset + x * scale:.2f},{offset + y * scale:.2f}" for x, y in POINTS)
    colour = "#%02x%02x%02x" % BACKGROUND
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {size} {size}">\n'
            f'  <rect x="{lo:.2f}" y="{lo:.2f}" width="{side:.2f}" height="{side:.2f}" '
            f'rx="{size * CORNER:.2f}" fill="{colour}"/>\n'
            f'  <polyline points="{points}" fill="none" stroke="#ffffff" '
            f'stroke-width="{STROKE * scale:.2f}" stroke-linecap="round" stroke-linejoin="round"/>\n'
            '</svg>\n')


def symbolic_svg():
    """The mark alone as a symbolic icon: one filled outline of the stroked V on the mark's own
    grid (hosts recolour filled shapes, never strokes), in the panel's text colour through
    currentColor and the ColorScheme-Text class."""
    r = STROKE / 2
    (ax, ay), (bx, by), (cx, cy) = POINTS

    def normal(px, py, qx, qy):
        length = math.hypot(qx - px, qy - py)
        return (-(qy - py) / length * r, (qx - px) / length * r)

    n1, n2 = normal(ax, ay, bx, by), normal(bx, by, cx, cy)
    # One side of the V meets at the inner corner, where the two offset edges cross; the other
    # goes round the joint on an arc, as the stroke's round join does.
    turn = (bx - ax) * (cy - by) - (by - ay) * (cx - bx)
    inner = -1 if turn < 0 else 1

    def cross(p, d, q, e):
        t = ((q[0] - p[0]) * e[1] - (q[1] - p[1]) * e[0]) / (d[0] * e[1] - d[1] * e[0])
        return (p[0] + t * d[0], p[1] + t * d[1])

    def side(sign):
        s1 = (ax + sign * n1[0], ay + sign * n1[1])
        e2 = (cx + sign * n2[0], cy + sign * n2[1])
        return s1, e2

    (s1o, e2o), (s1i, e2i) = side(-inner), side(inner)
    corner = cross(s1i, (bx - ax, by - ay), e2i, (cx - bx, cy - by))
    j1 = (bx - inner * n1[0], by - inner * n1[1])
    j2 = (bx - inner * n2[0], by - inner * n2[1])
    sweep = 1 if inner > 0 else 0

    def pt(p):
        return f"{p[0]:.3f} {p[1]:.3f}"

    path = (f"M {pt(s1o)} L {pt(j1)} A {r:g} {r:g} 0 0 {sweep} {pt(j2)} L {pt(e2o)} "
            f"A {r:g} {r:g} 0 0 {sweep} {pt(e2i)} L {pt(corner)} L {pt(s1i)} "
            f"A {r:g} {r:g} 0 0 {sweep} {pt(s1o)} Z")
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" '
            f'viewBox="0 0 {GRID} {GRID}">\n'
            '  <style type="text/css">.ColorScheme-Text { color:#2e3436; }</style>\n'
            f'  <path class="ColorScheme-Text" style="fill:currentColor" d="{path}"/>\n'
            '</svg>\n')


def main():
    out = sys.argv[1]
    for size in SIZES:
        path = os.path.join(out, f"{size}x{size}", "apps")
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "vantro.png"), "wb") as f:
            f.write(png(size))
    path = os.path.join(out, "scalable", "apps")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "vantro.svg"), "w") as f:
        f.write(svg())
    path = os.path.join(out, "scalable", "status")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, SYMBOLIC_NAME + ".svg"), "w") as f:
        f.write(symbolic_svg())


if __name__ == "__main__":
    main()
