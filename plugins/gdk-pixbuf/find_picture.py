"""find_picture.py SCREENSHOT PICTURE: exit 0 and print "x y" when PICTURE appears in SCREENSHOT
pixel for pixel (RGB), 1 otherwise."""

import sys

from PIL import Image


def find(screen: Image.Image, picture: Image.Image):
    width, height = screen.size
    w, h = picture.size
    s, p = screen.tobytes(), picture.tobytes()
    first = p[: w * 3]
    for y in range(height - h + 1):
        line = s[y * width * 3 : (y + 1) * width * 3]
        at = line.find(first)
        while at != -1:
            if at % 3 == 0:
                x = at // 3
                if all(s[(y + r) * width * 3 + x * 3 : (y + r) * width * 3 + (x + w) * 3] == p[r * w * 3 : (r + 1) * w * 3]
                       for r in range(1, h)):
                    return x, y
            at = line.find(first, at + 1)
    return None


if __name__ == "__main__":
    with Image.open(sys.argv[1]) as screen, Image.open(sys.argv[2]) as picture:
        where = find(screen.convert("RGB"), picture.convert("RGB"))
    if where is None:
        sys.exit(1)
    print(*where)
