#!/usr/bin/env python3
"""Writes the seed corpora of the instrument fuzz targets (corpus/<name>/).

With --tiny-art DIR it writes instead a folder of 3 x 2 bitmaps under every
resource id the modules use, for a Windows build whose .gau files are small
enough to seed the .gau reader's target (corpus/gau_file/, see
docs/fuzzing.md).

Each seed is a short program in the byte language gauge_fuzz.cpp reads: one
byte picks the operation (its value modulo 14), the bytes after it its
arguments. The seeds start the fuzzer from inputs that already reach every
operation: every token through the special values, every mouse area, named
writes, clock jumps, failures and a second install.
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SET_OWN, SET_ANY, CYCLE, UPDATE, CLICK_AREA, CLICK_ANY, WRITE, CLOCK, FAIL, NIGHT, RESTART = (
    0, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13)

TOKENS = {
    "dual_dme": 4, "fine_altimeter": 3, "rmi": 6, "tachometer": 2, "radio_altimeter": 2, "metric_altimeter": 1,
}
# Mouse areas as the host lists them (groups and areas, in list order).
AREAS = {"dual_dme": 0, "fine_altimeter": 3, "rmi": 7, "tachometer": 1, "radio_altimeter": 3, "metric_altimeter": 1}
SPECIALS = 78  # at least the size of the special value table


def special(i):
    return bytes([0x00, i])


def whole(v):
    return bytes([0x40]) + struct.pack("<h", v)


def raw(v):
    return bytes([0xC0]) + struct.pack("<d", v)


def u16(v):
    return struct.pack("<H", v)


def sweep(name):
    out = b""
    for token in range(TOKENS[name]):
        for i in range(0, SPECIALS, 3):
            out += bytes([SET_OWN, token]) + special(i) + bytes([CYCLE])
    return out


def clicks(name):
    out = b""
    for repeat in range(3):
        for area in range(AREAS[name]):
            out += bytes([CLICK_AREA, area, 0, 7, 7, CYCLE])
            out += bytes([CLICK_AREA, area, 1, repeat & 1, 1, CYCLE])
    out += bytes([CLICK_ANY]) + u16(300) + u16(300) + bytes([CYCLE])
    return out


def lifecycle(name):
    out = bytes([SET_OWN, 0]) + whole(1234) + bytes([CYCLE])
    out += bytes([FAIL, 0, 1, FAIL, 1, 1, FAIL, 2, 1, FAIL, 3, 1, CYCLE, NIGHT, 1, CYCLE])
    out += bytes([FAIL, 0, 0, FAIL, 1, 0, FAIL, 2, 0, FAIL, 3, 0, UPDATE]) + u16(5)
    out += bytes([RESTART]) + u16(7) + bytes([CYCLE])
    for n in range(4):
        out += bytes([WRITE, n]) + raw([350.5, 1234.5, 113.45, 117.95][n]) + bytes([CYCLE])
    out += bytes([CLOCK, 1]) + raw(50.0) + bytes([CYCLE, CLOCK, 0]) + raw(-3.0) + bytes([CYCLE])
    out += bytes([SET_ANY, 5]) + special(4) + bytes([CYCLE])
    return out


def rmi_alternation():
    # Both selectors to ADF, frequencies written, the clock walked past the
    # sample and switch thresholds, then back below the last switch.
    out = bytes([CLICK_AREA, 3, 0, 3, 3, CLICK_AREA, 6, 0, 3, 3, CYCLE])
    out += bytes([WRITE, 0]) + raw(300.0) + bytes([WRITE, 1]) + raw(450.5)
    for clock in [50, 80, 87, 92, 92.5, 130, 135, 20, 60, 200]:
        out += bytes([CLOCK, 1]) + raw(float(clock)) + bytes([SET_OWN, 1]) + whole(int(clock) % 360) + bytes([CYCLE])
    out += bytes([CLICK_AREA, 2, 0, 3, 3, CYCLE, CLICK_AREA, 2, 0, 3, 3, CYCLE])
    return out


BITMAPS = {
    "dual_dme": [4096], "fine_altimeter": [255, 8192, 12288, 12291], "metric_altimeter": [4096, 8192, 12288],
    "radio_altimeter": [4096, 8192, 12288, 16384], "tachometer": [4096, 8192, 12288],
    "rmi": [4096, 4352, 4355, 4608, 4864, 5120, 5123, 5126, 5376, 5379, 5382, 5632, 5635, 5638, 5888, 5891, 5894],
}


def tiny_bitmap(width=3, height=2):
    """An 8-bit Windows bitmap with a two-colour table: black and (1, 1, 1)."""
    row = (width + 3) // 4 * 4
    pixels = bytes(i % 2 for i in range(row * height))
    palette = bytes([0, 0, 0, 0, 1, 1, 1, 0])
    offset = 14 + 40 + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 2, 2)
            + palette + pixels)


def write_tiny_art(folder):
    for instrument, ids in BITMAPS.items():
        os.makedirs(os.path.join(folder, instrument), exist_ok=True)
        for i in ids:
            with open(os.path.join(folder, instrument, "%d.bmp" % i), "wb") as f:
                f.write(tiny_bitmap())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--tiny-art":
        write_tiny_art(sys.argv[2])
        return 0
    rng = random.Random(1)
    for name in TOKENS:
        folder = os.path.join(HERE, "corpus", name)
        os.makedirs(folder, exist_ok=True)
        seeds = {"sweep": sweep(name), "lifecycle": lifecycle(name),
                 "random": bytes(rng.randrange(256) for _ in range(256))}
        if AREAS[name]:
            seeds["clicks"] = clicks(name)
        if name == "rmi":
            seeds["alternation"] = rmi_alternation()
        for seed, data in seeds.items():
            with open(os.path.join(folder, seed), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
