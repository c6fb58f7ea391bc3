#!/usr/bin/env python3
"""Writes blit_golden.png: what the blitter test's destination must hold
after its operations, worked out here from the rules of the display
hardware alone (premultiplied colours, x * y / 255 rounded to nearest,
nearest-pixel scaling that reads source column i * sw / dw).

The picture is 8-bit RGBA and holds the destination's stored values, which
are premultiplied: it is compared byte for byte, not looked at.

Run it from this folder after a change of the test's operations:
    python3 make_blit_golden.py
"""

import struct
import zlib

SRC_W, SRC_H = 16, 12
DST_W, DST_H = 48, 32
ALPHAS = [0, 64, 128, 192, 255]


def mul(x, y):
    return (x * y + 127) // 255


def pattern(x, y):
    """The test's source pixel (x, y), premultiplied (a, r, g, b)."""
    a = ALPHAS[(x + y) % 5]
    r, g, b = (x * 17) & 0xFF, (y * 23) & 0xFF, (x * y * 7) & 0xFF
    return (a, mul(r, a), mul(g, a), mul(b, a))


def src_over(s, d):
    keep = 255 - s[0]
    return tuple(min(255, (255 * sc + keep * dc + 127) // 255) for sc, dc in zip(s, d))


def main():
    dst = [[(0, 0, 0, 0)] * DST_W for _ in range(DST_H)]

    # 1. fill the whole destination with 0xFF204060 (stored as it is)
    for y in range(DST_H):
        for x in range(DST_W):
            dst[y][x] = (0xFF, 0x20, 0x40, 0x60)

    # 2. copy the pattern to (2, 2)
    for y in range(SRC_H):
        for x in range(SRC_W):
            dst[2 + y][2 + x] = pattern(x, y)

    def resize(rx, ry, rw, rh):
        for j in range(rh):
            sy = j * SRC_H // rh
            for i in range(rw):
                sx = i * SRC_W // rw
                dst[ry + j][rx + i] = pattern(sx, sy)

    # 3. enlarge the pattern into (20, 2) 24 x 18, 4. shrink it into (2, 16) 8 x 6
    resize(20, 2, 24, 18)
    resize(2, 16, 8, 6)

    # 5. blend the pattern over (30, 18)
    for y in range(SRC_H):
        for x in range(SRC_W):
            dst[18 + y][30 + x] = src_over(pattern(x, y), dst[18 + y][30 + x])

    # 6. shade (12, 14) 10 x 10 with the straight colour 0x80FF0000
    a = 0x80
    shade = (a, mul(0xFF, a), 0, 0)
    for y in range(14, 24):
        for x in range(12, 22):
            dst[y][x] = src_over(shade, dst[y][x])

    raw = b"".join(b"\0" + bytes(c for (a_, r, g, b) in row for c in (r, g, b, a_)) for row in dst)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", DST_W, DST_H, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open("blit_golden.png", "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
