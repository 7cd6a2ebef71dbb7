"""Compact codestream files from Python, on libostrel.

A compact file is a JPEG-2000 codestream whose fixed 125-byte main-header prefix is replaced by a
5-byte header, or an AV1 still picture behind the same header: a picture in a few hundred bytes.

    import ostrel
    data = ostrel.encode(pixels, width, height, 3, max_bytes=600, kind="av1")
    picture = ostrel.decode(data)        # picture.pixels, .width, .height, .channels, .kind

Pixels are 8-bit samples, 1 (gray) or 3 (RGB) per pixel, rows top to bottom without padding.

When Pillow is installed, importing this module registers the format "OSTREL" with it, after which
``PIL.Image.open("comp.img")`` reads compact files and ``image.save("x.jpc", format="OSTREL",
max_bytes=600, kind="av1")`` writes them.
"""

import ctypes
from typing import NamedTuple, Optional

from . import _library
from ._library import lib as _lib

__all__ = ["Error", "Header", "Picture", "decode", "encode", "has_av1", "read_header", "version"]

DEFAULT_MAX_PIXELS = 67108864
KINDS = {"jpeg2000": _library.KIND_JPEG2000, "av1": _library.KIND_AV1}
_KIND_NAMES = {number: name for name, number in KINDS.items()}


class Error(Exception):
    """A refusal of libostrel: ``status`` is its code (ostrel_status), the text its reason."""

    def __init__(self, status: int, reason: str):
        super().__init__(reason)
        self.status = status
        self.reason = reason


class Header(NamedTuple):
    """What the 5-byte header says: kind ("jpeg2000" or "av1"), channels (1 or 3), size."""

    kind: str
    channels: int
    width: int
    height: int


class Picture(NamedTuple):
    """A decoded compact file: width x height x channels bytes, rows top to bottom."""

    pixels: bytes
    width: int
    height: int
    channels: int
    kind: str


def version() -> str:
    """The version of the loaded libostrel ("1.1.0")."""
    return _lib.ostrel_version().decode()


def has_av1() -> bool:
    """True when the loaded libostrel writes and reads the AV1 kind."""
    return bool(_lib.ostrel_has_av1())


def _check(status: int, message: ctypes.c_void_p) -> None:
    """Raises Error with the library's text when status is not OSTREL_OK; frees the text."""
    reason = ctypes.string_at(message.value).decode("utf-8", "replace") if message.value else None
    _lib.ostrel_free(message)
    if status != _library.OK:
        raise Error(status, reason or _lib.ostrel_status_text(status).decode())


def _buffer(data) -> "tuple[ctypes.Array, int]":
    """A ctypes view of bytes-like data (bytes, bytearray, memoryview, array) without a copy
    where the data is writable, with one otherwise."""
    view = memoryview(data).cast("B")
    if view.readonly:
        return (ctypes.c_uint8 * len(view)).from_buffer_copy(view), len(view)
    return (ctypes.c_uint8 * len(view)).from_buffer(view), len(view)


def encode(pixels, width: int, height: int, channels: int, *, max_bytes: Optional[int] = None,
           kind: str = "jpeg2000", rate: Optional[float] = None, smallest_if_none_fits: bool = False,
           max_pixels: int = 0, effort: int = 2) -> bytes:
    """Encodes 8-bit pixels (bytes-like, width x height x channels) into a compact file.

    max_bytes: the largest file allowed, 5-byte header included (the AV1 kind needs it).
    kind: "jpeg2000" (default) or "av1". rate: the JPEG-2000 share of the raw size when no
    max_bytes is given (default 0.023). smallest_if_none_fits: with max_bytes, give the smallest
    JPEG-2000 file there is rather than refuse. max_pixels: refuse larger pictures (0: the
    library's default cap). effort: how hard the AV1 encoder searches, 1 (fast), 2 (default) or 3
    (best, several times slower); the JPEG-2000 kind takes every effort alike. Raises Error with
    the library's reason.
    """
    if kind not in KINDS:
        raise ValueError(f"kind must be one of {', '.join(KINDS)}, not {kind!r}")
    if effort not in (1, 2, 3):
        raise ValueError(f"effort must be 1, 2 or 3, not {effort!r}")
    buffer, size = _buffer(pixels)
    if size != width * height * channels:
        raise ValueError(f"{size} bytes of pixels for {width} x {height} x {channels}")
    options = _library.EncodeOptions()
    _lib.ostrel_encode_options_init(ctypes.byref(options))
    if kind == "av1":
        options.flags |= _library.ENCODE_AV1
    if smallest_if_none_fits:
        options.flags |= _library.ENCODE_SMALLEST_IF_NONE_FITS
    if max_bytes is not None:
        if max_bytes <= 0:
            raise ValueError("max_bytes must be positive")
        options.max_bytes = max_bytes
    if rate is not None:
        options.rate = rate
    options.max_pixels = max_pixels
    options.effort = effort
    out = ctypes.POINTER(ctypes.c_uint8)()
    out_size = ctypes.c_size_t()
    message = ctypes.c_void_p()
    status = _lib.ostrel_encode(buffer, width, height, channels, 0, ctypes.byref(options), ctypes.byref(out),
                                ctypes.byref(out_size), ctypes.byref(message))
    try:
        _check(status, message)
        return ctypes.string_at(out, out_size.value)
    finally:
        _lib.ostrel_free(out)


def read_header(data) -> Header:
    """Reads the 5-byte header of a compact file (only the header is looked at)."""
    buffer, size = _buffer(data)
    header = _library.Header(struct_size=ctypes.sizeof(_library.Header))
    message = ctypes.c_void_p()
    _check(_lib.ostrel_read_header(buffer, size, ctypes.byref(header), ctypes.byref(message)), message)
    return Header(_KIND_NAMES[header.kind], header.channels, header.width, header.height)


def decode(data, *, max_pixels: int = 0) -> Picture:
    """Decodes a compact file of either kind (bytes-like). max_pixels: refuse files declaring more
    pixels, before decoding (0: the library's default cap). Raises Error with the reason."""
    buffer, size = _buffer(data)
    options = _library.DecodeOptions()
    _lib.ostrel_decode_options_init(ctypes.byref(options))
    options.max_pixels = max_pixels
    header = _library.Header(struct_size=ctypes.sizeof(_library.Header))
    pixels = ctypes.POINTER(ctypes.c_uint8)()
    message = ctypes.c_void_p()
    status = _lib.ostrel_decode(buffer, size, ctypes.byref(options), ctypes.byref(pixels), ctypes.byref(header),
                                ctypes.byref(message))
    try:
        _check(status, message)
        length = header.width * header.height * header.channels
        return Picture(ctypes.string_at(pixels, length), header.width, header.height, header.channels,
                       _KIND_NAMES[header.kind])
    finally:
        _lib.ostrel_free(pixels)


try:
    import PIL as _pil  # noqa: F401  only to know whether Pillow is there
except ImportError:  # no Pillow: the module alone
    _pil = None
if _pil is not None:
    from . import pillow_plugin as _pillow_plugin  # noqa: F401,E402  registers "OSTREL" with Pillow
