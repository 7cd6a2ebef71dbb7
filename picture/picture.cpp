/*
 * Reads BMP, JPEG and PNG pictures into one in-memory form and resizes, converts, measures and
 * encodes that form. Loading from a path or from memory ends in Read, which has the content
 * identified, hands the bytes to the matching decoder and stores the result only once everything
 * has succeeded. Resizing and conversion then work in place on the stored data, keeping pixels,
 * depth and palette consistent with one another. Writing goes the other way: the data is encoded
 * to memory first and then put into the file.
 */
#include "picture/picture.h"

#include "picture/byte_source.h"
#include "picture/codecs.h"
#include "engine/bmp.h"
#include "engine/error.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace ostrel {

using namespace picture_codecs;

PictureFormat FormatForExtension(std::string_view extension) {
    if (extension == "bmp") return PictureFormat::Bmp;
    if (extension == "jpg" || extension == "jpeg") return PictureFormat::Jpeg;
    if (extension == "png") return PictureFormat::Png;
    return PictureFormat::Unknown;
}

std::string_view ExtensionOf(std::string_view path) {
    // The position after the last dot is at most the length of the path, which substr accepts, so
    // "name." gives an empty extension and does not throw.
    const auto dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
}

// Each length test comes before the bytes it guards, so data shorter than a signature falls
// through to Unknown and is never read past its end.
PictureFormat DetectPictureFormat(ByteView data) {
    static constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return PictureFormat::Bmp;
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return PictureFormat::Jpeg;
    if (data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin()))
        return PictureFormat::Png;
    return PictureFormat::Unknown;
}

// Going from 5 to 3 samples the scale is about 1.667, the products are 0, 1.667 and 3.333, and the
// table is 0, 1, 3; going from 2 to 4 gives 0, 0, 1, 1. A newSize of 0 or less gives an empty
// table. oldSize must be at least 1, because the clamp to oldSize - 1 would otherwise produce -1
// as a position.
std::vector<int> NearestSourcePositions(int oldSize, int newSize) {
    std::vector<int> positions(static_cast<std::size_t>(std::max(newSize, 0)));
    const float scale = static_cast<float>(oldSize) / static_cast<float>(newSize);
    for (int i = 0; i < newSize; ++i) {
        const float source = static_cast<float>(i) * scale;
        // Single-precision rounding can carry the last product up to oldSize itself.
        positions[static_cast<std::size_t>(i)] = std::min(static_cast<int>(source), oldSize - 1);
    }
    return positions;
}

namespace picture_codecs {

std::vector<Rgb> GrayRampPalette() {
    std::vector<Rgb> ramp(256);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        ramp[i] = Rgb{v, v, v};
    }
    return ramp;
}

// Pads the palette with black to 256 entries, so any byte can be used as an index without a range
// check. With a 16-entry palette, a stray index of 200 reads as black and not as memory beyond the
// vector.
std::vector<Rgb> FullPalette(const std::vector<Rgb>& palette) {
    std::vector<Rgb> full(256);
    std::copy_n(palette.begin(), std::min<std::size_t>(palette.size(), full.size()), full.begin());
    return full;
}

// Answers a refused size with the current one, so callers detect refusal by comparing the result
// with what they asked for. The product is taken in 64 bits because 65536 x 65536 would wrap to 0
// in 32 bits and slip under the cap.
PictureSize ResampleTarget(PictureSize current, PictureSize wanted) {
    if (wanted.width <= 0 || wanted.height <= 0) return current;
    if (static_cast<std::uint64_t>(wanted.width) * static_cast<std::uint64_t>(wanted.height) > kDefaultMaxPixels)
        return current;
    return wanted;
}

}  // namespace picture_codecs

Picture::Picture(PictureData data) : data_(std::move(data)) {}

namespace {

// The three signatures exclude one another, so "the given format, then by content" comes down to
// decoding with whichever format the content matches, the given one included. The file is read
// only as far as its reader asks: a header that promises more than the file holds, or a device
// that never ends, is refused from the header.
PictureData DecodeFrom(ByteSource& source, const std::string& name, const Limits& limits, const FitFunction* fit,
                       bool& fitted) {
    // Eight bytes cover the longest signature, the PNG one.
    const ByteView start = source.Peek(8);
    const PictureFormat actual = DetectPictureFormat(start);
    // Tested before the format is judged, so that a read error is reported as such and not as an
    // empty or unrecognised file.
    if (source.Failed()) throw Error(name, source.Failure(), ErrorKind::CannotRead);
    if (actual == PictureFormat::Unknown) {
        if (start.empty()) throw Error(name, "the file is empty", ErrorKind::NotAPicture);
        throw Error(name, "not a BMP, JPEG or PNG picture", ErrorKind::NotAPicture);
    }
    // The JPEG decoder is given the fit function and applies it while decoding, so the flag tells
    // the caller that the size is final. It is also set when there is no fit function, since
    // nothing remains to be done then either.
    fitted = actual == PictureFormat::Jpeg;
    switch (actual) {
    case PictureFormat::Bmp: return DecodeBmpPicture(source, name, limits);
    case PictureFormat::Png: return DecodePngPicture(source, name, limits);
    case PictureFormat::Jpeg: return DecodeJpegPicture(source, name, limits, fit);
    case PictureFormat::Unknown: break;
    }
    throw Error(name, "not a BMP, JPEG or PNG picture", ErrorKind::NotAPicture);
}

}  // namespace

void Picture::Load(const std::string& path, PictureFormat /*format*/, const Limits& limits) {
    ByteSource source(path);
    Read(source, path, limits, nullptr);
}

// The fit function travels as a pointer because null is how the shared path is told to keep the
// size as read.
void Picture::LoadFitted(const std::string& path, PictureFormat /*format*/, const FitFunction& fit,
                         const Limits& limits) {
    ByteSource source(path);
    Read(source, path, limits, &fit);
}

void Picture::Decode(ByteView data, PictureFormat /*format*/, const std::string& name, const Limits& limits,
                     const FitFunction* fit) {
    ByteSource source(data);
    Read(source, name, limits, fit);
}

// Works on local objects and assigns data_ last, so an exception from decoding, the fit function
// or resampling leaves the previous picture in place.
void Picture::Read(picture_codecs::ByteSource& source, const std::string& name, const Limits& limits,
                   const FitFunction* fit) {
    bool fitted = false;
    PictureData decoded = DecodeFrom(source, name, limits, fit, fitted);
    if (fitted) {
        data_ = std::move(decoded);
        return;
    }
    Picture result(std::move(decoded));
    if (fit && DetectPictureFormat(source.Peek(0)) != PictureFormat::Jpeg) {
        const PictureSize wanted = (*fit)(PictureSize{result.GetWidth(), result.GetHeight()});
        // The result is deliberately left unchecked by the flow here: when Resample refuses the
        // wanted size, such as 0 x 0, the picture keeps the size it was read at.
        result.Resample(wanted.width, wanted.height);
    }
    data_ = std::move(result.data_);
}

bool Picture::Resample(int newWidth, int newHeight, int mode) {
    if (mode != 1 || newWidth <= 0 || newHeight <= 0) return false;
    // Comes before the cap test, so a picture loaded under larger limits can still be "resized" to
    // its own size.
    if (newWidth == data_.width && newHeight == data_.height) return true;
    if (IsEmpty()) return false;
    const PictureSize target = ResampleTarget({data_.width, data_.height}, {newWidth, newHeight});
    if (target != PictureSize{newWidth, newHeight}) return false;

    // Palette pictures move one index byte per pixel whatever their depth, so the chosen pixels
    // keep their exact palette entries and no colours are mixed.
    const std::size_t bytesPerPixel = data_.bitsPerPixel == 24 ? 3 : 1;
    const std::vector<int> columns = NearestSourcePositions(data_.width, newWidth);
    const std::vector<int> rows = NearestSourcePositions(data_.height, newHeight);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(newWidth) * newHeight * bytesPerPixel);
    const std::size_t oldStride = static_cast<std::size_t>(data_.width) * bytesPerPixel;
    std::uint8_t* dst = out.data();
    for (int y = 0; y < newHeight; ++y) {
        const std::uint8_t* src = data_.pixels.data() + static_cast<std::size_t>(rows[y]) * oldStride;
        for (int x = 0; x < newWidth; ++x) {
            std::memcpy(dst, src + static_cast<std::size_t>(columns[x]) * bytesPerPixel, bytesPerPixel);
            dst += bytesPerPixel;
        }
    }
    // The size changes only after the new pixels are complete: the tables and the stride depend on
    // the old one, and a failed allocation above leaves the picture intact.
    data_.width = newWidth;
    data_.height = newHeight;
    data_.pixels = std::move(out);
    return true;
}

bool Picture::IncreaseBpp(int bitsPerPixel) {
    if (IsEmpty() || (bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)) return false;
    if (data_.bitsPerPixel >= bitsPerPixel) return true;
    // Indices already take a byte each, so raising 1 bit to 4 leaves the pixels alone and only
    // grows the palette to 16 entries, the added ones black.
    if (bitsPerPixel < 24) {
        data_.bitsPerPixel = bitsPerPixel;
        data_.palette.resize(std::size_t{1} << bitsPerPixel);
        return true;
    }
    const std::vector<Rgb> lookup = FullPalette(data_.palette);
    std::vector<std::uint8_t> rgb(data_.pixels.size() * 3);
    std::uint8_t* dst = rgb.data();
    for (const std::uint8_t index : data_.pixels) {
        const Rgb& c = lookup[index];
        *dst++ = c.r;
        *dst++ = c.g;
        *dst++ = c.b;
    }
    data_.pixels = std::move(rgb);
    // A 24-bit picture has no palette; leftover entries would add 4 bytes each to GetSize.
    data_.palette.clear();
    data_.bitsPerPixel = 24;
    return true;
}

// The weights add up to 1024, so a gray (v, v, v) maps to v exactly and a second call changes
// nothing.
bool Picture::GrayScale() {
    if (IsEmpty()) return false;
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(data_.width) * data_.height);
    if (data_.bitsPerPixel == 24) {
        const std::uint8_t* src = data_.pixels.data();
        for (std::uint8_t& level : gray) {
            level = GrayLevel(src[0], src[1], src[2]);
            src += 3;
        }
    } else {
        // Converts the 256 possible entries once and then maps each pixel by lookup. The output
        // holds width x height bytes, so the pixel vector must not be longer than that.
        std::array<std::uint8_t, 256> levels{};
        const std::vector<Rgb> lookup = FullPalette(data_.palette);
        for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = GrayLevel(lookup[i].r, lookup[i].g, lookup[i].b);
        std::transform(data_.pixels.begin(), data_.pixels.end(), gray.begin(),
                       [&](std::uint8_t index) { return levels[index]; });
    }
    data_.pixels = std::move(gray);
    data_.bitsPerPixel = 8;
    data_.palette = GrayRampPalette();
    return true;
}

std::uint64_t Picture::GetSize() const {
    if (IsEmpty()) return 0;
    // Rounds the row's bits up to whole 32-bit words. Five pixels at 24 bits are 120 bits, (120 +
    // 31) / 32 = 4 words, 16 bytes. The declared depth counts here, not the byte per pixel used in
    // memory.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(data_.bitsPerPixel) * data_.width + 31) / 32 * 4;
    return 40 + 4 * static_cast<std::uint64_t>(data_.palette.size()) +
           rowBytes * static_cast<std::uint64_t>(data_.height);
}

bool Picture::HasGrayRampPalette() const {
    if (data_.bitsPerPixel != 8 || data_.palette.empty()) return false;
    for (std::size_t i = 0; i < data_.palette.size(); ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        if (data_.palette[i] != Rgb{v, v, v}) return false;
    }
    return true;
}

Image Picture::ToImage() const {
    if (!HasGrayRampPalette()) return ToRgbImage();
    Image image;
    if (IsEmpty()) return image;
    image.width = data_.width;
    image.height = data_.height;
    image.components = 1;
    // With the ramp palette an index equals its gray level, so the indices serve directly as
    // samples.
    image.samples = data_.pixels;
    return image;
}

Image Picture::ToRgbImage() const {
    Image image;
    if (IsEmpty()) return image;
    image.width = data_.width;
    image.height = data_.height;
    image.components = 3;
    if (data_.bitsPerPixel == 24) {
        image.samples = data_.pixels;
    } else {
        // Expands a copy, since this method is const and the picture must keep its own depth and
        // palette.
        Picture copy(*this);
        copy.IncreaseBpp(24);
        image.samples = std::move(copy.data_.pixels);
    }
    return image;
}

// BMP goes through ToImage and so comes out as 8-bit gray or 24-bit colour, while the JPEG and PNG
// encoders receive the stored data with its depth and palette.
Bytes Picture::Encode(PictureFormat format, const std::string& name) const {
    if (IsEmpty()) throw Error(name, "there is no picture to write");
    switch (format) {
    case PictureFormat::Bmp: return EncodeBmp(ToImage());
    case PictureFormat::Jpeg: return EncodeJpegPicture(data_, name, 90);
    case PictureFormat::Png: return EncodePngPicture(data_, name);
    case PictureFormat::Unknown: break;
    }
    throw Error(name, "no picture format chosen for writing");
}

void Picture::Save(const std::string& path, PictureFormat format) const {
    // Encoding finishes before the file is touched, so an empty picture or an unknown format
    // throws with any existing file unchanged.
    const Bytes bytes = Encode(format, path);
    WriteFileAtomically(path, bytes);
}

}  // namespace ostrel
