#!/usr/bin/env python3
"""Draws the program icon (a ring with a tail on a rounded square) at the sizes the bundle and the
Windows program file use.

Run from this folder: python3 make-icons.py. Uses only the standard library."""
import math
import struct
import zlib


def png(size, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def coverage(size, test):
    # 4x4 supersampling for smooth edges.
    hits = 0
    for sy in range(4):
        for sx in range(4):
            hits += test((sx + 0.5) / 4, (sy + 0.5) / 4)
    return hits / 16


def draw(size):
    pixels = bytearray(size * size * 4)
    radius = size * 0.2
    for y in range(size):
        for x in range(size):
            def in_square(dx, dy):
                px, py = x + dx, y + dy
                cx = min(max(px, radius), size - radius)
                cy = min(max(py, radius), size - radius)
                return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2

            def in_mark(dx, dy):
                px, py = (x + dx) / size - 0.5, (y + dy) / size - 0.47
                d = math.hypot(px, py)
                ring = 0.2 <= d <= 0.31
                tail = 0.08 <= px <= 0.36 and abs(py - px - 0.02) <= 0.06 and py > 0.1
                return ring or tail

            base = coverage(size, in_square)
            mark = coverage(size, in_mark) * base
            r = int(26 * (1 - mark) + 244 * mark)
            g = int(54 * (1 - mark) + 196 * mark)
            b = int(93 * (1 - mark) + 72 * mark)
            i = (y * size + x) * 4
            pixels[i:i + 4] = bytes((r, g, b, int(255 * base)))
    return pixels


# The bundle's sizes, and the smaller ones that the Windows program file's icon carries beside
# 32 and 256 (16, 24, 48 and 64).
for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("16x16.png", 16),
                   ("24x24.png", 24), ("48x48.png", 48), ("64x64.png", 64)):
    with open(name, "wb") as out:
        out.write(png(size, draw(size)))
