#!/usr/bin/env python3
"""Draws the status pages' images (logo, menu and caption icons) as PNG files.

    draw_images.py OUTPUT_DIRECTORY

Every image is drawn here from simple shapes, so the demo web root needs no
artwork from elsewhere. Only the Python standard library is used.
"""
import math
import os
import struct
import sys
import zlib


def png(width, height, pixel):
    """PNG bytes of an RGBA image; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def badge(size, colour, glyph):
    """A round badge of colour with a white glyph(u, v) on it (u, v in -1..1)."""
    def pixel(x, y):
        u = (x + 0.5) / size * 2 - 1
        v = (y + 0.5) / size * 2 - 1
        r = math.hypot(u, v)
        if r > 0.98:
            return (0, 0, 0, 0)
        if glyph(u, v):
            return (255, 255, 255, 255)
        shade = 1.0 - 0.25 * max(0.0, v)
        return (int(colour[0] * shade), int(colour[1] * shade), int(colour[2] * shade), 255)
    return pixel


def bars(u, v):
    return any(abs(u - cx) < 0.1 and h > -v > -0.55 for cx, h in ((-0.4, 0.0), (0.0, 0.35), (0.4, 0.6)))


def gear(u, v):
    r = math.hypot(u, v)
    teeth = 0.55 + 0.1 * (math.cos(8 * math.atan2(v, u)) > 0)
    return 0.22 < r < teeth


def clock(u, v):
    r = math.hypot(u, v)
    hand = (abs(u) < 0.07 and -0.5 < v < 0) or (abs(v) < 0.07 and 0 < u < 0.4)
    return 0.55 < r < 0.68 or hand


def network(u, v):
    nodes = ((0, -0.45), (-0.45, 0.4), (0.45, 0.4))
    if any(math.hypot(u - x, v - y) < 0.17 for x, y in nodes):
        return True
    for (x1, y1), (x2, y2) in ((nodes[0], nodes[1]), (nodes[0], nodes[2]), (nodes[1], nodes[2])):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((u - x1) * dx + (v - y1) * dy) / (dx * dx + dy * dy)))
        if math.hypot(u - (x1 + t * dx), v - (y1 + t * dy)) < 0.05:
            return True
    return False


def letters(text):
    """A glyph of up to three letters from a 3x5 pixel font."""
    font = {
        "D": ["11.", "1.1", "1.1", "1.1", "11."], "N": ["1.1", "111", "111", "111", "1.1"],
        "S": [".11", "1..", ".1.", "..1", "11."], "I": ["111", ".1.", ".1.", ".1.", "111"],
        "G": [".11", "1..", "1.1", "1.1", ".11"], "P": ["11.", "1.1", "11.", "1..", "1.."],
        "H": ["1.1", "1.1", "111", "1.1", "1.1"], "C": [".11", "1..", "1..", "1..", ".11"],
        "R": ["11.", "1.1", "11.", "1.1", "1.1"], "U": ["1.1", "1.1", "1.1", "1.1", "111"],
        "V": ["1.1", "1.1", "1.1", "1.1", ".1."], "M": ["1.1", "111", "111", "1.1", "1.1"],
    }
    width = 4 * len(text) - 1

    def glyph(u, v):
        col = int((u + 0.62) / 1.24 * width)
        row = int((v + 0.42) / 0.84 * 5)
        if not (0 <= col < width and 0 <= row < 5) or col % 4 == 3:
            return False
        return font[text[col // 4]][row][col % 4] == "1"
    return glyph


def arrow(u, v):
    return (abs(v) < 0.09 and -0.5 < u < 0.35) or (0.1 < u < 0.55 and abs(v) < 0.45 - abs(u - 0.1) * 0 and abs(v) < (0.55 - u))


def wrench(u, v):
    along = (u + v) / math.sqrt(2)
    across = (u - v) / math.sqrt(2)
    return (abs(across) < 0.1 and -0.55 < along < 0.35) or (0.2 < math.hypot(u - 0.32, v - 0.32) < 0.33)


ICONS = {
    "systemconfiguration": ((40, 110, 170), gear),
    "ruviredundancy": ((130, 60, 150), letters("RU")),
    "ptpclock": ((30, 140, 110), clock),
    "dhcp": ((200, 120, 30), letters("DH")),
    "igmp": ((60, 130, 60), letters("IG")),
    "dns": ((170, 60, 60), letters("DNS")),
    "systemstatistics": ((50, 90, 160), bars),
    "diagnostics": ((90, 90, 100), wrench),
    "logout": ((120, 120, 120), arrow),
}


def logo(width, height):
    text = letters("RUVI")

    def pixel(x, y):
        u = x / width
        v = y / height
        if 0.04 < u < 0.3:
            # The mark: a ring around the network glyph.
            mu = (u - 0.17) / 0.13
            mv = (v - 0.5) / 0.42
            r = math.hypot(mu, mv)
            if 0.8 < r < 1.0 or network(mu, mv):
                return (30, 90, 160, 255)
            return (0, 0, 0, 0)
        if 0.36 < u < 0.96 and text((u - 0.66) / 0.3 * 0.62 / 0.62, (v - 0.5) / 0.35 * 0.42):
            return (40, 40, 50, 255)
        return (0, 0, 0, 0)
    return pixel


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (colour, glyph) in ICONS.items():
        for suffix, size in (("icon", 20), ("caption", 32)):
            with open(os.path.join(out, "%s_%s.png" % (name, suffix)), "wb") as f:
                f.write(png(size, size, badge(size, colour, glyph)))
    with open(os.path.join(out, "logo.png"), "wb") as f:
        f.write(png(180, 48, logo(180, 48)))


if __name__ == "__main__":
    main()
