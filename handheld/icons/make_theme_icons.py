#!/usr/bin/env python3
"""Writes the handheld program's icons for the desktop's icon theme from its resource icon
128.ico (32-bit frames of 48, 32 and 16 pixels): ostrel-wince-16/32/48.png are those frames, and
ostrel-wince-64/128/256.png are the 32-pixel frame enlarged 2, 4 and 8 times, each pixel a square
block, so that large launchers show sharp pixel edges rather than a blurred picture. Run it after
changing 128.ico; the outputs are kept in the repository."""
import struct
import zlib
from pathlib import Path


def read_ico(path):
    """{size: rows of (r, g, b, a)} for every 32-bit frame."""
    data = Path(path).read_bytes()
    count = struct.unpack_from("<HHH", data, 0)[2]
    frames = {}
    for i in range(count):
        width, height, _, _, _, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        width, height = width or 256, height or 256
        header = struct.unpack_from("<IiiHH", data, offset)
        if bits != 32 or header[4] != 32:
            raise SystemExit(f"{path}: frame {i} is not 32 bits per pixel")
        pixels = offset + header[0]
        rows = []
        for y in range(height):
            row = []
            for x in range(width):
                b, g, r, a = data[pixels + 4 * (y * width + x): pixels + 4 * (y * width + x) + 4]
                row.append((r, g, b, a))
            rows.append(row)
        frames[width] = rows[::-1]  # stored bottom-up
    return frames


def enlarge(rows, factor):
    return [[px for px in row for _ in range(factor)] for row in rows for _ in range(factor)]


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + b"".join(bytes(px) for px in row) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    frames = read_ico(here / "128.ico")
    for size in (16, 32, 48):
        write_png(here / f"ostrel-wince-{size}.png", frames[size])
    for factor in (2, 4, 8):
        write_png(here / f"ostrel-wince-{32 * factor}.png", enlarge(frames[32], factor))
