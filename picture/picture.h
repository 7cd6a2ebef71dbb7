// The desktop program's picture layer: reading BMP, JPEG and PNG pictures, nearest-pixel
// resampling (with area averaging and smooth enlargement for placeholder sizes), raising to 24
// bits, grayscale conversion and writing. The operations are the steps the desktop algorithms are
// written in, returning true/false where a step may legitimately do
// nothing, so the pipeline reads like its algorithm; failures with a reason throw ostrel::Error.
//
// A picture holds either palette indices (1, 4 or 8 bits per pixel, kept one byte per pixel in
// memory) or red-green-blue triples (24 bits per pixel). There is no alpha channel: transparent
// pixels are composited over white as they are read, so whatever leaves this layer is opaque and
// every 24-bit picture it hands on is a plain 24-bit bitmap.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace picture_codecs {
class ByteSource;
}

// Format ids as the desktop program numbers them.
enum class PictureFormat : int { Unknown = 0, Bmp = 1, Jpeg = 3, Png = 4 };

// "bmp", "jpg", "jpeg", "png" compared byte for byte (so "JPG" is Unknown), else Unknown.
PictureFormat FormatForExtension(std::string_view extension);

// The text after the last "." of the path ("" without one). A "." in a folder name counts too:
// "a.d/file" has the extension "d/file", which matches no format.
std::string_view ExtensionOf(std::string_view path);

// The format whose signature starts `data`, or Unknown.
PictureFormat DetectPictureFormat(ByteView data);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The raw content of a picture. Rows run top to bottom without padding; `pixels` holds one index
// per pixel when bitsPerPixel < 24 and three bytes (red, green, blue) per pixel at 24.
struct PictureData {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;      // 0 (empty), 1, 4, 8 or 24
    std::vector<Rgb> palette;  // below 24 bits: at most 2^bitsPerPixel entries
    std::vector<std::uint8_t> pixels;
};

// Source positions for nearest-pixel resampling from `oldSize` to `newSize` samples: target i
// takes source floor(i * (old / new)), with the scale and the product held in single precision.
// The single-precision arithmetic is part of the result: it decides which pixel wins near
// boundaries, and JPEG decoding relies on the same table to know which rows it may skip.
std::vector<int> NearestSourcePositions(int oldSize, int newSize);

// Area averaging, for fitting a picture into a box so small (a placeholder's, a few pixels a
// side) that nearest-pixel fitting would keep one source pixel in thousands: each new pixel is the
// mean of the source area it covers, source pixels cut by its edges counted by the share they
// overlap. The arithmetic is exact in integers (one rounding, half up, at the end), so the result
// is the same on every machine. Any sizes of 1 or more either way; gray or colour alike. Throws
// Error("", ...) for an empty picture or a side below 1. The desktop program and the default
// fitting keep the nearest-pixel rule.
Image AreaAverage(const Image& image, int newWidth, int newHeight);

// The smooth enlargement a viewer gives a small picture shown in a larger box, as a browser
// smooths an <img> shown larger than its pixels: bicubic interpolation (the Catmull-Rom cubic,
// a = -0.5) between pixel centres, edges extended, each result rounded and clamped to 0..255.
// Integer weights and sums, so the result is the same on every machine. Any sizes of 1 or more
// (it shrinks too, though without averaging). Throws Error("", ...) as AreaAverage does.
Image SmoothResize(const Image& image, int newWidth, int newHeight);

// Chooses the size a freshly read picture is resampled to, given its size as read.
using FitFunction = std::function<PictureSize(PictureSize)>;

class Picture {
public:
    Picture() = default;
    explicit Picture(PictureData data);

    // The content decides how the file is read, whatever `format` (known from its name) says, so
    // a JPEG named ".bmp" still loads. The file is read only as far as its header says is needed, and
    // the pixel cap is checked from the header before any pixel memory is taken. Throws
    // Error(path, reason) and leaves the picture unchanged on failure.
    void Load(const std::string& path, PictureFormat format, const Limits& limits = {});

    // Load followed by Resample(fit(size as read)) with Resample's rules, in one pass: a JPEG
    // decoder skips the rows that no target pixel samples and converts only the rows it keeps.
    // The pixels are exactly those of Load and Resample. Where the picture is never held whole
    // (a single-scan JPEG), the pixel cap applies to what is held: the fitted picture and one
    // source row; BMP, PNG and multi-scan JPEG are decoded whole, so their declared size is
    // capped.
    void LoadFitted(const std::string& path, PictureFormat format, const FitFunction& fit, const Limits& limits = {});

    // Decoding from memory; `name` labels errors.
    void Decode(ByteView data, PictureFormat format, const std::string& name, const Limits& limits = {},
                const FitFunction* fit = nullptr);

    int GetWidth() const { return data_.width; }
    int GetHeight() const { return data_.height; }
    int GetBpp() const { return data_.bitsPerPixel; }
    bool IsEmpty() const { return data_.width == 0 || data_.height == 0; }
    const PictureData& Data() const { return data_; }

    // Nearest-pixel resampling in place (mode 1, the only mode). Returns false and does nothing
    // when a side is 0 or less or the new picture would pass the default pixel cap; returns true
    // and does nothing when the size is unchanged. Bits per pixel and palette stay as they were.
    bool Resample(int newWidth, int newHeight, int mode = 1);

    // Raises the picture to `bitsPerPixel` (4, 8 or 24). At 24 each pixel takes its palette
    // entry's colour. Returns false for other depths or an empty picture; a picture already at
    // that depth or deeper is left as it is.
    bool IncreaseBpp(int bitsPerPixel);

    // 8 bits per pixel with the gray ramp palette; each colour becomes
    // (306 R + 601 G + 117 B) >> 10. A palette picture converts its entries. Returns false for an
    // empty picture.
    bool GrayScale();

    // Bytes the picture takes as a device-independent bitmap: the 40-byte information header,
    // 4 bytes per palette entry and rows padded to 4 bytes. 0 for an empty picture.
    std::uint64_t GetSize() const;

    // Writes the picture in `format`: BMP (8 bits with the gray ramp for a gray-ramp picture,
    // 24 bits otherwise), JPEG (quality 90, gray or colour) or PNG. The file is replaced
    // atomically. Throws Error(path, reason), and writes nothing, for an empty picture or an
    // Unknown format.
    void Save(const std::string& path, PictureFormat format) const;
    Bytes Encode(PictureFormat format, const std::string& name) const;

    // The picture as the engine's image: one component for a picture whose palette is the gray
    // ramp, three otherwise. Empty for an empty picture.
    Image ToImage() const;
    // Always three components, as the 24-bit coder input is.
    Image ToRgbImage() const;

    // True when the picture is 8-bit and entry i of its palette is (i, i, i) for every entry.
    bool HasGrayRampPalette() const;

private:
    void Read(picture_codecs::ByteSource& source, const std::string& name, const Limits& limits,
              const FitFunction* fit);

    PictureData data_;
};

// Gray level of a colour, as GrayScale computes it.
constexpr std::uint8_t GrayLevel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((306u * r + 601u * g + 117u * b) >> 10);
}

// A colour of opacity `alpha` over white, rounded.
constexpr std::uint8_t OverWhite(std::uint8_t value, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

}  // namespace ostrel
