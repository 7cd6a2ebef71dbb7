"""The Python module and its Pillow plugin over libostrel."""

import io
import os
import subprocess

import pytest
from PIL import Image, UnidentifiedImageError

import ostrel

KINDS = [("gray.jpc", "jpeg2000", 1), ("colour.img", "jpeg2000", 3),
         ("av1-gray.img", "av1", 1), ("av1-colour.img", "av1", 3)]


def picture(width, height, channels):
    """A smooth picture with some edges: gradients and a checker."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            checker = 60 if (x // 8 + y // 8) % 2 else 0
            for c in range(channels):
                pixels.append((x * 3 + y * 2 + c * 40 + checker) % 256)
    return bytes(pixels)


def mean_error(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) / len(a)


@pytest.mark.parametrize("channels", [1, 3])
def test_jpeg2000_round_trip_is_exact_with_room(channels):
    pixels = picture(37, 23, channels)
    data = ostrel.encode(pixels, 37, 23, channels, rate=2.0)
    assert ostrel.read_header(data) == ostrel.Header("jpeg2000", channels, 37, 23)
    assert ostrel.decode(data) == ostrel.Picture(pixels, 37, 23, channels, "jpeg2000")


@pytest.mark.parametrize("kind", ["jpeg2000", "av1"])
@pytest.mark.parametrize("channels", [1, 3])
def test_round_trip_within_a_byte_target(kind, channels):
    if kind == "av1" and not ostrel.has_av1():
        pytest.skip("libostrel without AV1")
    pixels = picture(64, 48, channels)
    data = ostrel.encode(bytearray(pixels), 64, 48, channels, max_bytes=700, kind=kind)
    assert len(data) <= 700
    decoded = ostrel.decode(memoryview(data))
    assert (decoded.width, decoded.height, decoded.channels, decoded.kind) == (64, 48, channels, kind)
    assert mean_error(decoded.pixels, pixels) < 25


def test_av1_efforts_fit_and_the_best_is_no_farther():
    if not ostrel.has_av1():
        pytest.skip("libostrel without AV1")
    pixels = picture(40, 30, 3)
    error = {}
    for effort in (1, 3):
        data = ostrel.encode(pixels, 40, 30, 3, max_bytes=300, kind="av1", effort=effort)
        assert len(data) <= 300
        error[effort] = sum((p - q) ** 2 for p, q in zip(ostrel.decode(data).pixels, pixels))
    assert error[3] <= error[1]
    # The JPEG-2000 kind has one search: every effort gives the same bytes.
    assert ostrel.encode(pixels, 40, 30, 3, max_bytes=300, effort=1) == ostrel.encode(pixels, 40, 30, 3,
                                                                                      max_bytes=300, effort=3)


def test_decode_equals_ostrel_cli(samples, tmp_path):
    for name, kind, channels in KINDS:
        data = (samples / "f" / name).read_bytes()
        decoded = ostrel.decode(data)
        assert (decoded.kind, decoded.channels) == (kind, channels)
        bmp = tmp_path / (name + ".bmp")
        subprocess.run([os.environ["OSTREL_CLI"], "decode", "-q", str(samples / "f" / name), "-o", str(bmp)],
                       check=True)
        with Image.open(bmp) as native:
            assert native.convert("L" if channels == 1 else "RGB").tobytes() == decoded.pixels, name


def test_pillow_opens_the_four_kinds(samples):
    for name, kind, channels in KINDS:
        with Image.open(samples / "f" / name) as image:
            assert image.format == "OSTREL"
            assert image.mode == ("L" if channels == 1 else "RGB")
            assert image.info["kind"] == kind
            decoded = ostrel.decode((samples / "f" / name).read_bytes())
            assert image.size == (decoded.width, decoded.height)
            assert image.tobytes() == decoded.pixels, name


@pytest.mark.parametrize("kind", ["jpeg2000", "av1"])
@pytest.mark.parametrize("mode", ["L", "RGB", "RGBA", "P"])
def test_pillow_saves_and_reads_back(tmp_path, kind, mode):
    if kind == "av1" and not ostrel.has_av1():
        pytest.skip("libostrel without AV1")
    source = Image.frombytes("RGB", (90, 60), picture(90, 60, 3)).convert(mode)
    path = tmp_path / "x.jpc"
    source.save(path, format="OSTREL", max_bytes=600, kind=kind)
    assert path.stat().st_size <= 600
    with Image.open(path) as image:
        assert image.format == "OSTREL" and image.info["kind"] == kind
        assert image.mode == ("L" if mode == "L" else "RGB")
        expected = source if mode == "L" else source.convert("RGB")
        assert mean_error(image.tobytes(), expected.tobytes()) < 30


def test_damaged_file_raises_the_reason(samples):
    data = (samples / "f" / "colour.img").read_bytes()
    with pytest.raises(ostrel.Error, match="cut short") as refused:
        ostrel.decode(data[: len(data) // 2])
    assert refused.value.status == 3  # OSTREL_ERROR_DAMAGED
    with Image.open(io.BytesIO(data[: len(data) // 2])) as image:  # the header is sound
        with pytest.raises(ostrel.Error, match="cut short"):
            image.load()
    with pytest.raises(ostrel.Error, match="exceeds the limit"):
        ostrel.decode(data, max_pixels=100)
    with pytest.raises(ostrel.Error, match="not a compact"):
        ostrel.decode(b"\x00\x01\x02\x03\x04\x05")
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(b"\x00\x01\x02\x03\x04\x05"))


def test_hostile_files_are_refused_and_corpora_pass(samples, corpora):
    for path in sorted((samples / "hostile").iterdir()):
        with pytest.raises(ostrel.Error):
            ostrel.decode(path.read_bytes())
        try:
            with Image.open(path) as image:
                image.load()
        except (ostrel.Error, UnidentifiedImageError, Image.DecompressionBombError, OSError):
            pass
        else:
            pytest.fail(f"{path.name} opened in Pillow")
    for path in corpora:
        try:
            picture_ = ostrel.decode(path.read_bytes())
            assert len(picture_.pixels) == picture_.width * picture_.height * picture_.channels
        except ostrel.Error as error:
            assert str(error)


def test_bad_arguments():
    with pytest.raises(ValueError, match="bytes of pixels"):
        ostrel.encode(b"\x00" * 10, 4, 4, 1)
    with pytest.raises(ValueError, match="kind"):
        ostrel.encode(b"\x00" * 16, 4, 4, 1, kind="png")
    with pytest.raises(ValueError, match="effort"):
        ostrel.encode(b"\x00" * 16, 4, 4, 1, effort=0)
    with pytest.raises(ostrel.Error) as refused:
        ostrel.encode(b"\x00" * 32, 4, 4, 2)
    assert refused.value.status == 1  # OSTREL_ERROR_INVALID_ARGUMENT
