#!/usr/bin/env python3
"""Draws Odomira's program icon, a receipt printer with a counter on its front
and a receipt coming out, as 16-colour PNGs of 16x16 and 32x32 pixels.

Run it from anywhere; it rewrites odomira-16.png and odomira-32.png next to
itself. Only the standard library is needed.
"""
import os
import struct
import zlib

# Index 0 is transparent; the rest are the classic 16-colour set's colours
# that the icon uses, plus the window's pale green.
PALETTE = [
    (0, 0, 0),        # 0 transparent
    (0, 0, 0),        # 1 black
    (128, 128, 128),  # 2 dark grey
    (192, 192, 192),  # 3 silver
    (255, 255, 255),  # 4 white
    (0, 128, 0),      # 5 green
    (0, 255, 0),      # 6 lime
    (0, 0, 128),      # 7 navy
    (0, 0, 255),      # 8 blue
    (255, 0, 0),      # 9 red
    (128, 0, 0),      # 10 maroon
    (255, 255, 0),    # 11 yellow
    (128, 128, 0),    # 12 olive
    (0, 128, 128),    # 13 teal
    (0, 255, 255),    # 14 aqua
    (192, 255, 192),  # 15 pale green
]
TRANSPARENT, BLACK, GREY, SILVER, WHITE, GREEN, LIME = range(7)
NAVY, RED = 7, 9

DIGITS = {  # 3x5
    '0': ["###", "#.#", "#.#", "#.#", "###"],
    '1': [".#.", "##.", ".#.", ".#.", "###"],
    '2': ["###", "..#", "###", "#..", "###"],
    '3': ["###", "..#", ".##", "..#", "###"],
    '4': ["#.#", "#.#", "###", "..#", "..#"],
    '7': ["###", "..#", ".#.", ".#.", ".#."],
}


class Canvas:
    def __init__(self, size):
        self.size = size
        self.pixels = [[TRANSPARENT] * size for _ in range(size)]

    def fill(self, left, top, right, bottom, colour):
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                self.pixels[y][x] = colour

    def box(self, left, top, right, bottom, fill, edge=BLACK):
        self.fill(left, top, right, bottom, edge)
        self.fill(left + 1, top + 1, right - 1, bottom - 1, fill)

    def digits(self, left, top, text, colour):
        for digit in text:
            for dy, row in enumerate(DIGITS[digit]):
                for dx, cell in enumerate(row):
                    if cell == '#':
                        self.pixels[top + dy][left + dx] = colour
            left += 4


def icon32():
    c = Canvas(32)
    c.box(9, 0, 22, 14, WHITE)                 # the receipt
    for y in (3, 6, 9):
        c.fill(11, y, 20, y, GREY)             # its printed lines
    c.fill(11, 12, 16, 12, RED)
    c.box(2, 12, 29, 28, SILVER)               # printer body
    c.fill(3, 13, 28, 13, WHITE)               # light from above
    c.fill(3, 27, 28, 27, GREY)                # shade below
    c.fill(28, 14, 28, 26, GREY)
    c.fill(7, 14, 24, 14, BLACK)               # paper slot
    c.box(6, 17, 25, 25, BLACK, GREY)          # counter display
    c.fill(7, 18, 24, 24, NAVY)
    c.digits(8, 19, "0127", LIME)
    c.fill(4, 26, 5, 26, GREEN)                # power lamp
    c.fill(3, 29, 6, 30, BLACK)                # feet
    c.fill(25, 29, 28, 30, BLACK)
    return c


def icon16():
    c = Canvas(16)
    c.box(4, 0, 11, 7, WHITE)                  # the receipt
    c.fill(5, 2, 10, 2, GREY)
    c.fill(5, 4, 8, 4, GREY)
    c.box(0, 6, 15, 14, SILVER)                # printer body
    c.fill(1, 7, 14, 7, WHITE)                 # light from above
    c.fill(4, 7, 11, 7, BLACK)                 # paper slot
    c.box(2, 9, 13, 13, NAVY)                  # counter display
    for left in (4, 7, 10):
        c.fill(left, 10, left + 1, 12, LIME)   # counter digits, as bars
    c.fill(1, 15, 3, 15, BLACK)                # feet
    c.fill(12, 15, 14, 15, BLACK)
    return c


def write_png(path, canvas):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b""
    for row in canvas.pixels:  # 4 bits per pixel, filter type 0 per row
        packed = bytes((row[x] << 4) | row[x + 1] for x in range(0, canvas.size, 2))
        raw += b"\x00" + packed
    header = struct.pack(">IIBBBBB", canvas.size, canvas.size, 4, 3, 0, 0, 0)
    palette = b"".join(bytes(colour) for colour in PALETTE)
    alpha = b"\x00" + b"\xff" * (len(PALETTE) - 1)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"PLTE", palette))
        out.write(chunk(b"tRNS", alpha))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "odomira-16.png"), icon16())
    write_png(os.path.join(here, "odomira-32.png"), icon32())
