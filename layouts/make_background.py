#!/usr/bin/env python3
"""Draws six-panel.png, the example layout's background: a grey-green
instrument panel, lighter at the top, with a screw in each corner and a
darker recess round the instruments. Only the standard library; the same
bytes on every run.  Usage: make_background.py [OUT.png]"""
import struct, sys, zlib

W, H = 1510, 760
RECESS = (16, 24, 1494, 736)  # x0, y0, x1, y1
SCREWS = [(8, 8), (W - 9, 8), (8, H - 9), (W - 9, H - 9)]


def colour(x, y):
    shade = 1.0 - 0.25 * y / H  # lit from above
    r, g, b = 64, 72, 66
    x0, y0, x1, y1 = RECESS
    if x0 <= x < x1 and y0 <= y < y1:
        r, g, b = 46, 52, 48
        if x in (x0, x1 - 1) or y in (y0, y1 - 1):
            r, g, b = 30, 34, 32
    for sx, sy in SCREWS:
        d2 = (x - sx) ** 2 + (y - sy) ** 2
        if d2 <= 36:
            r, g, b = (40, 40, 40) if abs(y - sy) <= 1 else (150, 150, 150)
    return bytes(min(255, int(c * shade)) for c in (r, g, b))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "six-panel.png"
    raw = b"".join(b"\0" + b"".join(colour(x, y) for x in range(W)) for y in range(H))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)


main()
