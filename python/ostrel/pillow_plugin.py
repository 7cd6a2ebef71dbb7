"""The format "OSTREL" for Pillow: compact files of both kinds, read and written through libostrel.

Registered by ``import ostrel``. Reading takes the size and mode ("L" gray, "RGB" colour) from the
5-byte header when the file is opened and decodes on load(). Writing takes "L" and "RGB" pictures
(others are converted to RGB) and the options of ostrel.encode: ``max_bytes``, ``kind``
("jpeg2000" or "av1"), ``rate``, ``smallest_if_none_fits``, ``effort``.
"""

from PIL import Image, ImageFile

import ostrel

FORMAT = "OSTREL"
MIME = "image/x-ostrel-compact"


def _accept(prefix: bytes) -> bool:
    try:
        header = ostrel.read_header(prefix[:5])
    except ostrel.Error:
        return False
    return header.width > 0 and header.height > 0


class OstrelImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Ostrel compact picture"

    def _open(self):
        try:
            header = ostrel.read_header(self.fp.read(5))
        except ostrel.Error as error:
            raise SyntaxError(f"not a compact file: {error}") from error
        self._size = (header.width, header.height)
        self.mode = "L" if header.channels == 1 else "RGB"
        self.info["kind"] = header.kind
        self.tile = [("ostrel", (0, 0) + self.size, 0, None)]

    def load_seek(self, pos):
        self.fp.seek(pos)


class OstrelDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once: a compact file has nothing to show before its end."""

    _pulls_fd = True

    def decode(self, buffer):
        self.fd.seek(0)
        picture = ostrel.decode(self.fd.read())  # raises ostrel.Error with the reason
        if (picture.width, picture.height) != self.im.size:
            raise ValueError("the compact file decodes to another size than its header says")
        self.set_as_raw(picture.pixels, "L" if picture.channels == 1 else "RGB")
        return -1, 0


def _save(image, fp, filename):
    options = image.encoderinfo
    picture = image if image.mode in ("L", "RGB") else image.convert("RGB")
    data = ostrel.encode(picture.tobytes(), picture.width, picture.height, 1 if picture.mode == "L" else 3,
                         max_bytes=options.get("max_bytes"), kind=options.get("kind", "jpeg2000"),
                         rate=options.get("rate"), smallest_if_none_fits=options.get("smallest_if_none_fits", False),
                         effort=options.get("effort", 2))
    fp.write(data)


Image.register_open(FORMAT, OstrelImageFile, _accept)
Image.register_decoder("ostrel", OstrelDecoder)
Image.register_save(FORMAT, _save)
Image.register_mime(FORMAT, MIME)
