#!/usr/bin/env python3
"""Draws the fourteen 150x150 RGBA rank badges in ui/pvp/ (a shield whose colour and number of
chevrons grow with the rank). Run once; the PNGs are committed."""
import math, os, struct, sys, zlib

SIZE = 150

def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def badge(rank):
    hue = (rank - 1) / 14.0
    base = [int(255 * (0.5 + 0.5 * math.cos(2 * math.pi * (hue + k / 3.0)))) for k in range(3)]
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            cx, cy = x - SIZE / 2 + 0.5, y - 20
            # shield: straight top part, then a curve to a point at the bottom
            half = 55 if cy < 60 else 55 * math.sqrt(max(0.0, 1 - ((cy - 60) / 70.0) ** 2))
            inside = 0 <= cy <= 130 and abs(cx) <= half
            if not inside:
                row += [0, 0, 0, 0]
                continue
            edge = min(half - abs(cx), cy, 130 - cy)
            shade = 0.6 + 0.4 * (1 - y / SIZE)
            r, g, b = (int(c * shade) for c in base)
            if edge < 4:
                r, g, b = 230, 200, 90
            # chevrons: one per two ranks, stacked from the bottom
            for i in range((rank + 1) // 2):
                top = 100 - i * 11
                if top - 4 <= cy - abs(cx) * 0.5 <= top and abs(cx) < 40:
                    r, g, b = 245, 235, 200
            row += [r, g, b, 255]
        rows.append(row)
    return rows

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "ui", "pvp")
for rank in range(1, 15):
    png(os.path.join(out, f"rank-{rank}.png"), badge(rank))
