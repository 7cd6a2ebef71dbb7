#!/usr/bin/env python3
"""Draws the program icon (resource 128): a picture squeezed between two arrows, in the 16
colours of the classic palette, at 32 x 32 and 16 x 16. Writes 128.ico (both sizes, 4 bits per
pixel), ostrel-SIZE.png at 16, 32, 48, 64, 128 and 256 pixels for the desktop's icon theme, and
ostrel.svg, the same drawing as shapes for the theme's scalable size. Run it after changing the
drawing; the outputs are kept in the repository."""
import struct
import zlib
from pathlib import Path

PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, NAVY, TEAL, GRAY, YELLOW, BLUE, AQUA, WHITE, LIME = 0, 2, 4, 6, 8, 11, 12, 14, 15, 10
CLEAR = None


def draw(size):
    """Rows of palette indices (None: transparent), drawn on a 32-unit grid scaled to `size`."""
    s = size / 32
    img = [[CLEAR] * size for _ in range(size)]

    def box(x0, y0, x1, y1, colour):  # inclusive grid units
        for y in range(int(y0 * s), int((y1 + 1) * s)):
            for x in range(int(x0 * s), int((x1 + 1) * s)):
                img[y][x] = colour

    # The picture: black edge, white mat, sky, sun and hills.
    box(8, 3, 23, 28, BLACK)
    box(9, 4, 22, 27, WHITE)
    box(10, 5, 21, 26, AQUA)
    for y in range(int(5 * s), int(27 * s)):
        for x in range(int(10 * s), int(22 * s)):
            gx, gy = (x + 0.5) / s, (y + 0.5) / s
            if (gx - 18) ** 2 + (gy - 10) ** 2 <= 9:
                img[y][x] = YELLOW
            if gy >= 26 - 0.9 * abs(gx - 14) and gy > 15:
                img[y][x] = GREEN
            if gy >= 27 - 0.8 * abs(gx - 20) and gy > 19:
                img[y][x] = TEAL
    # Arrows pressing in from both sides.
    for side in (0, 1):
        for y in range(size):
            for x in range(size):
                gx, gy = (x + 0.5) / s, (y + 0.5) / s
                if side == 1:
                    gx = 32 - gx
                shaft = 0.5 <= gx <= 4.5 and 14 <= gy <= 18
                head = 4.5 <= gx <= 7.8 and abs(gy - 16) <= (7.8 - gx) * 1.6
                if shaft or head:
                    img[y][x] = BLUE if (shaft and 15 <= gy <= 17) or (head and abs(gy - 16) <= (7.8 - gx) * 1.6 - 1.2) else NAVY
    return img


# At 16 x 16 the scaled drawing loses its edges, so the small icon is drawn pixel by pixel.
SMALL = """
....KKKKKKKK....
....KWWWWWWK....
....KWAAAAWK....
....KWAAYYWK....
....KWAAYYWK....
.N..KWAAAAWK..N.
.BN.KWAAAAWK.NB.
BBBNKWAAAAWKNBBB
BBBNKWGAAAWKNBBB
.BN.KWGGATWK.NB.
.N..KWGGGTWK..N.
....KWGGTTWK....
....KWGTTTWK....
....KWWWWWWK....
....KKKKKKKK....
................
"""
SMALL_COLOURS = {".": CLEAR, "K": BLACK, "W": WHITE, "A": AQUA, "Y": YELLOW, "G": TEAL, "T": GREEN,
                 "B": BLUE, "N": NAVY}


def draw_small():
    return [[SMALL_COLOURS[c] for c in line] for line in SMALL.strip().splitlines()]


def ico_entry(img):
    size = len(img)
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, (xor_row + and_row) * size, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, colour in enumerate(row):
            index = 0 if colour is None else colour
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def write_ico(path, images):
    entries = [ico_entry(img) for img in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for img, data in zip(images, entries):
        size = len(img)
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    Path(path).write_bytes(out + b"".join(entries))


def write_svg(path):
    """The drawing of draw() as shapes on its 32-unit grid."""
    def colour(index):
        return "#%02x%02x%02x" % PALETTE[index]

    def polygon(points, index):
        return '  <polygon points="%s" fill="%s"/>\n' % (" ".join("%g,%g" % p for p in points), colour(index))

    out = '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
    out += '  <rect x="8" y="3" width="16" height="26" fill="%s"/>\n' % colour(BLACK)
    out += '  <rect x="9" y="4" width="14" height="24" fill="%s"/>\n' % colour(WHITE)
    out += '  <rect x="10" y="5" width="12" height="22" fill="%s"/>\n' % colour(AQUA)
    out += '  <circle cx="18" cy="10" r="3" fill="%s"/>\n' % colour(YELLOW)
    # Hills: below the lines of draw(), inside the sky.
    out += polygon([(10, 22.4), (14, 26), (22, 18.8), (22, 27), (10, 27)], GREEN)
    out += polygon([(10, 19), (20, 27), (22, 25.4), (22, 27), (10, 27)], TEAL)
    for mirror in (False, True):
        def x(v):
            return 32 - v if mirror else v
        outer = [(x(0.5), 14), (x(4.5), 14), (x(4.5), 16 - 5.28), (x(7.8), 16), (x(4.5), 16 + 5.28),
                 (x(4.5), 18), (x(0.5), 18)]
        inner = [(x(0.5), 15), (x(4.5), 15), (x(4.5), 16 - 4.08), (x(7.05), 16), (x(4.5), 16 + 4.08),
                 (x(4.5), 17), (x(0.5), 17)]
        out += polygon(outer, NAVY) + polygon(inner, BLUE)
    Path(path).write_text(out + "</svg>\n")


def write_png(path, img):
    size = len(img)
    raw = bytearray()
    for row in img:
        raw.append(0)
        for colour in row:
            raw += bytes((0, 0, 0, 0)) if colour is None else bytes(PALETTE[colour]) + b"\xff"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    big, small = draw(32), draw_small()
    write_ico(here / "128.ico", [big, small])
    write_png(here / "ostrel-16.png", small)
    write_png(here / "ostrel-32.png", big)
    for size in (48, 64, 128, 256):
        write_png(here / f"ostrel-{size}.png", draw(size))
    write_svg(here / "ostrel.svg")
