"""ctypes declarations of libostrel's C API (ostrel.h), loaded by its soname."""

import ctypes

_SONAME = "libostrel.so.1"

try:
    lib = ctypes.CDLL(_SONAME)
except OSError as error:  # pragma: no cover - depends on the installation
    raise ImportError(f"ostrel needs {_SONAME} (package libostrel1): {error}") from error

OK = 0
ERROR_INVALID_ARGUMENT = 1
ERROR_NOT_COMPACT = 2
ERROR_DAMAGED = 3
ERROR_UNSUPPORTED = 4
ERROR_TOO_LARGE = 5
ERROR_TARGET_TOO_SMALL = 6
ERROR_OUT_OF_MEMORY = 7
ERROR_FAILED = 8

KIND_JPEG2000 = 0
KIND_AV1 = 1
ENCODE_AV1 = 0x1
ENCODE_SMALLEST_IF_NONE_FITS = 0x2


class EncodeOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("rate", ctypes.c_double),
        ("max_bytes", ctypes.c_uint64),
        ("max_pixels", ctypes.c_uint64),
        ("effort", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class DecodeOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("max_pixels", ctypes.c_uint64),
    ]


class Header(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("kind", ctypes.c_uint32),
        ("channels", ctypes.c_uint32),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
    ]


_bytes_out = ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))
_message_out = ctypes.POINTER(ctypes.c_void_p)

lib.ostrel_version.restype = ctypes.c_char_p
lib.ostrel_version.argtypes = []
lib.ostrel_has_av1.restype = ctypes.c_int
lib.ostrel_has_av1.argtypes = []
lib.ostrel_status_text.restype = ctypes.c_char_p
lib.ostrel_status_text.argtypes = [ctypes.c_int]
lib.ostrel_encode_options_init.restype = None
lib.ostrel_encode_options_init.argtypes = [ctypes.POINTER(EncodeOptions)]
lib.ostrel_decode_options_init.restype = None
lib.ostrel_decode_options_init.argtypes = [ctypes.POINTER(DecodeOptions)]
lib.ostrel_encode.restype = ctypes.c_int
lib.ostrel_encode.argtypes = [
    ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_size_t,
    ctypes.POINTER(EncodeOptions), _bytes_out, ctypes.POINTER(ctypes.c_size_t), _message_out,
]
lib.ostrel_read_header.restype = ctypes.c_int
lib.ostrel_read_header.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Header), _message_out]
lib.ostrel_decode.restype = ctypes.c_int
lib.ostrel_decode.argtypes = [
    ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(DecodeOptions), _bytes_out,
    ctypes.POINTER(Header), _message_out,
]
lib.ostrel_free.restype = None
lib.ostrel_free.argtypes = [ctypes.c_void_p]
