#!/usr/bin/env python3
"""Draws the desk's button pictures and writes them as PNG files beside desk.qrc.

Run from anywhere; the pictures are committed, so the build does not need this script.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "resources",
                   "pictures")


class Canvas:
    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.px = [[background for _ in range(width)] for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y][x] = colour

    def disc(self, cx, cy, r, colour):
        for y in range(self.height):
            for x in range(self.width):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def ring(self, cx, cy, r, thickness, colour):
        for y in range(self.height):
            for x in range(self.width):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if r - thickness <= d <= r:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, thickness, colour):
        for y in range(self.height):
            for x in range(self.width):
                px, py = x + 0.5, y + 0.5
                dx, dy = x1 - x0, y1 - y0
                length2 = dx * dx + dy * dy
                t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length2))
                if math.hypot(px - (x0 + t * dx), py - (y0 + t * dy)) <= thickness / 2:
                    self.put(x, y, colour)

    def polygon(self, points, colour):
        for y in range(self.height):
            for x in range(self.width):
                px, py = x + 0.5, y + 0.5
                inside = False
                for i in range(len(points)):
                    (ax, ay), (bx, by) = points[i], points[i - 1]
                    if (ay > py) != (by > py) and px < (bx - ax) * (py - ay) / (by - ay) + ax:
                        inside = not inside
                if inside:
                    self.put(x, y, colour)

    def write(self, name, alpha):
        rows = b""
        for row in self.px:
            rows += b"\x00" + b"".join(bytes(c if alpha else c[:3]) for c in row)
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6 if alpha else 2, 0, 0, 0)
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
               chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png)


FACE = (0xC0, 0xDC, 0xC0, 255)  # the right panel's green, so the 24-bit pictures blend in
CLEAR = (0, 0, 0, 0)


def bmp_open():
    # Not connected: a green button with a plug arrow pointing in.
    c = Canvas(26, 26, FACE)
    c.disc(13, 13, 12, (0x20, 0x70, 0x20, 255))
    c.disc(13, 13, 10, (0x50, 0xC0, 0x50, 255))
    c.line(6, 13, 15, 13, 3, (255, 255, 255, 255))
    c.polygon([(13, 7), (20, 13), (13, 19)], (255, 255, 255, 255))
    c.write("bmp_open.png", alpha=False)


def bmp_close():
    # Connected: a red button with a cross that breaks the link.
    c = Canvas(27, 24, FACE)
    c.disc(13.5, 12, 11, (0x80, 0x10, 0x10, 255))
    c.disc(13.5, 12, 9, (0xE0, 0x40, 0x40, 255))
    c.line(9, 7.5, 18, 16.5, 3, (255, 255, 255, 255))
    c.line(18, 7.5, 9, 16.5, 3, (255, 255, 255, 255))
    c.write("bmp_close.png", alpha=False)


def btn_send():
    # Also the marker beside the newest transcript line: an arrow pointing at the text.
    c = Canvas(20, 20, CLEAR)
    c.polygon([(2, 3), (18, 10), (2, 17), (6, 10)], (0x20, 0x50, 0xB0, 255))
    c.polygon([(4, 6), (14, 10), (6, 10)], (0x70, 0xA0, 0xF0, 255))
    c.write("btn_send.png", alpha=True)


def btn_clnick():
    # Two 24 x 24 images side by side: a palette, in colour and greyed out.
    c = Canvas(48, 24, CLEAR)
    for offset, grey in ((0, False), (24, True)):
        def col(r, g, b):
            if grey:
                v = (r * 30 + g * 59 + b * 11) // 100 // 2 + 96
                return (v, v, v, 255)
            return (r, g, b, 255)
        c.disc(offset + 12, 12, 10, col(0x80, 0x60, 0x30))
        c.disc(offset + 12, 12, 9, col(0xE8, 0xC8, 0x90))
        c.disc(offset + 15, 16, 2.6, CLEAR)
        for (dx, dy), (r, g, b) in zip(((8, 8), (13, 6), (17, 9), (7, 13)),
                                        ((255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 200, 0))):
            c.disc(offset + dx, dy, 2.2, col(r, g, b))
    c.write("btn_clnick.png", alpha=True)


def btn_avatar():
    c = Canvas(26, 26, CLEAR)
    c.disc(13, 13, 12, (0x30, 0x30, 0x80, 255))
    c.disc(13, 13, 11, (0xF0, 0xD0, 0xA0, 255))
    c.disc(9, 10, 1.6, (0x20, 0x20, 0x20, 255))
    c.disc(17, 10, 1.6, (0x20, 0x20, 0x20, 255))
    for x in range(8, 19):
        y = 15 + round(2.2 * math.sin(math.pi * (x - 8) / 10))
        c.put(x, y, (0x90, 0x20, 0x20, 255))
    c.write("btn_avatar.png", alpha=True)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    bmp_open()
    bmp_close()
    btn_send()
    btn_clnick()
    btn_avatar()
