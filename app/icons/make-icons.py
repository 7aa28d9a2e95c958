#!/usr/bin/env python3
"""Draws the application icon (candles on a dark rounded square) and writes the PNG, ICNS and ICO files."""
import struct
import zlib
from pathlib import Path

BG = (11, 14, 20)
UP = (38, 166, 154)
DOWN = (239, 83, 80)
# candles in a 16-unit grid: (x centre, wick top, body top, body bottom, wick bottom, colour)
CANDLES = [(4.5, 4.0, 6.0, 10.5, 12.0, DOWN), (8.0, 2.5, 4.0, 9.0, 11.0, UP), (11.5, 5.0, 6.5, 12.0, 13.5, UP)]


def inside(u, v):
    """Colour at a point of the 16x16 design space, or None for transparent."""
    r = 3.0
    cu = min(max(u, r), 16 - r)
    cv = min(max(v, r), 16 - r)
    if (u - cu) ** 2 + (v - cv) ** 2 > r * r:
        return None
    for x, wt, bt, bb, wb, col in CANDLES:
        if abs(u - x) <= 1.1 and bt <= v <= bb:
            return col
        if abs(u - x) <= 0.3 and wt <= v <= wb:
            return col
    return BG


def render(size, ss=4):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = inside((x + (sx + 0.5) / ss) * 16 / size, (y + (sy + 0.5) / ss) * 16 / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            n = ss * ss
            a = acc[3] // n
            if a:
                cov = acc[3] / 255
                row += bytes([int(acc[0] / cov), int(acc[1] / cov), int(acc[2] / cov), a])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\0" + r for r in render(size))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = Path(__file__).parent
    p32, p128, p256 = png(32), png(128), png(256)
    (here / "32x32.png").write_bytes(p32)
    (here / "128x128.png").write_bytes(p128)
    (here / "128x128@2x.png").write_bytes(p256)
    entries = [(b"icp5", p32), (b"ic07", p128), (b"ic08", p256)]
    body = b"".join(t + struct.pack(">I", len(d) + 8) + d for t, d in entries)
    (here / "icon.icns").write_bytes(b"icns" + struct.pack(">I", len(body) + 8) + body)
    images = [(32, p32), (128, p128), (256, p256)]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    dirs, data = b"", b""
    for s, d in images:
        dirs += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(d), offset + len(data))
        data += d
    (here / "icon.ico").write_bytes(head + dirs + data)


if __name__ == "__main__":
    main()
