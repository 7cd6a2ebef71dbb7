// BMP reading for the picture layer. The engine's BMP reader takes only what the JPEG-2000 coder
// accepts; users bring far more: OS/2 and Windows headers up to version 5, 1/4/8-bit palettes,
// RLE4 and RLE8, 16 and 32 bits with or without bit-field masks, bottom-up and top-down rows.
#include "desktop/picture/codecs.h"
#include "engine/error.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ostrel::picture_codecs {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
constexpr std::size_t kFileHeaderSize = 14;

std::uint32_t U16(ByteView d, std::size_t at) { return d[at] | (d[at + 1] << 8); }
std::uint32_t U32(ByteView d, std::size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// Extracts one channel through a bit-field mask and scales it to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        max = mask >> shift;
    }
    std::uint8_t operator()(std::uint32_t value, std::uint8_t absent) const {
        if (mask == 0) return absent;
        const std::uint64_t v = (value & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

class BmpReader {
public:
    BmpReader(ByteView data, const std::string& name, const Limits& limits)
        : data_(data), name_(name), limits_(limits) {}

    PictureData Read() {
        if (data_.size() < kFileHeaderSize + 12) Fail("the file is too short for a BMP header");
        ReadHeaders();
        ReadPalette();
        CheckPixelLimit(name_.c_str(), static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_), limits_);

        PictureData picture;
        picture.width = width_;
        picture.height = height_;
        picture.bitsPerPixel = bitCount_ <= 8 ? bitCount_ : 24;
        picture.palette = palette_;
        const std::size_t channels = bitCount_ <= 8 ? 1 : 3;
        picture.pixels.assign(static_cast<std::size_t>(width_) * height_ * channels, 0);

        if (compression_ == kRle8 || compression_ == kRle4)
            ReadRle(picture);
        else if (bitCount_ <= 8)
            ReadIndexed(picture);
        else
            ReadDirect(picture);
        return picture;
    }

private:
    [[noreturn]] void Fail(const std::string& reason, ErrorKind kind = ErrorKind::Damaged) const {
        throw Error(name_, reason, kind);
    }

    void ReadHeaders() {
        pixelOffset_ = U32(data_, 10);
        headerSize_ = U32(data_, kFileHeaderSize);
        std::int64_t height = 0;
        if (headerSize_ == 12) {  // OS/2 1.x core header: 16-bit sides, 3-byte palette entries
            width_ = static_cast<int>(U16(data_, 18));
            height = U16(data_, 20);
            planes_ = U16(data_, 22);
            bitCount_ = static_cast<int>(U16(data_, 24));
            paletteEntrySize_ = 3;
        } else if (headerSize_ >= 40 && headerSize_ <= 124) {
            if (data_.size() < kFileHeaderSize + headerSize_) Fail("the BMP header is truncated");
            width_ = static_cast<int>(static_cast<std::int32_t>(U32(data_, 18)));
            height = static_cast<std::int32_t>(U32(data_, 22));
            planes_ = U16(data_, 26);
            bitCount_ = static_cast<int>(U16(data_, 28));
            compression_ = U32(data_, 30);
            colorsUsed_ = U32(data_, 46);
        } else {
            Fail("unsupported BMP header size " + std::to_string(headerSize_), ErrorKind::Unsupported);
        }
        if (planes_ != 1) Fail("a BMP must have one plane");
        if (width_ <= 0) Fail("the BMP width is not positive");
        if (height == 0) Fail("the BMP height is zero");
        topDown_ = height < 0;
        if (height < -0x7FFFFFFF) Fail("the BMP height is out of range");
        height_ = static_cast<int>(topDown_ ? -height : height);

        switch (bitCount_) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: Fail("unsupported BMP depth of " + std::to_string(bitCount_) + " bits per pixel", ErrorKind::Unsupported);
        }
        const bool rleOk = (compression_ == kRle8 && bitCount_ == 8) || (compression_ == kRle4 && bitCount_ == 4);
        const bool fieldsOk = (compression_ == kBitFields || compression_ == kAlphaBitFields) &&
                              (bitCount_ == 16 || bitCount_ == 32);
        if (compression_ != kRgb && !rleOk && !fieldsOk)
            Fail("unsupported BMP compression " + std::to_string(compression_) + " at " + std::to_string(bitCount_) +
                 " bits per pixel", ErrorKind::Unsupported);
        if (rleOk && topDown_) Fail("a compressed BMP cannot be stored top-down");

        ReadMasks();
    }

    void ReadMasks() {
        if (bitCount_ == 16) {
            red_ = Channel(0x7C00), green_ = Channel(0x03E0), blue_ = Channel(0x001F);
        } else {
            red_ = Channel(0xFF0000), green_ = Channel(0x00FF00), blue_ = Channel(0x0000FF);
        }
        if (compression_ != kBitFields && compression_ != kAlphaBitFields) {
            // Version 4 and 5 headers may declare an alpha mask for plain 32-bit rows too.
            if (bitCount_ == 32 && headerSize_ >= 56 && U32(data_, kFileHeaderSize + 52) != 0)
                alpha_ = Channel(U32(data_, kFileHeaderSize + 52));
            return;
        }
        // A 40-byte header is followed by the masks; longer headers hold them.
        const std::size_t at = kFileHeaderSize + 40;
        const std::size_t count = compression_ == kAlphaBitFields || headerSize_ >= 56 ? 4 : 3;
        if (data_.size() < at + 4 * count) Fail("the BMP colour masks are truncated");
        red_ = Channel(U32(data_, at));
        green_ = Channel(U32(data_, at + 4));
        blue_ = Channel(U32(data_, at + 8));
        if (count == 4) alpha_ = Channel(U32(data_, at + 12));
        masksAfterHeader_ = headerSize_ == 40 ? 4 * count : 0;
    }

    void ReadPalette() {
        if (bitCount_ > 8) return;
        const std::uint32_t maxEntries = 1u << bitCount_;
        std::uint32_t entries = colorsUsed_ == 0 || colorsUsed_ > maxEntries ? maxEntries : colorsUsed_;
        const std::size_t at = kFileHeaderSize + headerSize_ + masksAfterHeader_;
        const std::size_t available = data_.size() > at ? (data_.size() - at) / paletteEntrySize_ : 0;
        if (available < entries) {
            // Some writers declare the full palette but store only what the pixels use before the
            // pixel data; anything short of one entry is no palette at all.
            const std::size_t beforePixels = pixelOffset_ > at ? (pixelOffset_ - at) / paletteEntrySize_ : 0;
            entries = static_cast<std::uint32_t>(std::min<std::size_t>(available, beforePixels));
            if (entries == 0) Fail("the BMP palette is missing");
        }
        palette_.resize(entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t e = at + i * paletteEntrySize_;
            palette_[i] = Rgb{data_[e + 2], data_[e + 1], data_[e]};
        }
    }

    std::size_t RowBytes() const { return (static_cast<std::size_t>(bitCount_) * width_ + 31) / 32 * 4; }

    const std::uint8_t* Rows() const {
        const std::uint64_t need = static_cast<std::uint64_t>(RowBytes()) * static_cast<std::uint64_t>(height_);
        if (pixelOffset_ > data_.size() || data_.size() - pixelOffset_ < need) Fail("the BMP pixel data is truncated");
        return data_.data() + pixelOffset_;
    }

    // Top-down row index of the i-th stored row.
    int StoredRow(int i) const { return topDown_ ? i : height_ - 1 - i; }

    void ReadIndexed(PictureData& picture) const {
        const std::uint8_t* src = Rows();
        const std::size_t rowBytes = RowBytes();
        for (int i = 0; i < height_; ++i, src += rowBytes) {
            std::uint8_t* dst = picture.pixels.data() + static_cast<std::size_t>(StoredRow(i)) * width_;
            if (bitCount_ == 8) {
                std::copy_n(src, width_, dst);
                continue;
            }
            const int perByte = 8 / bitCount_;
            const int mask = (1 << bitCount_) - 1;
            for (int x = 0; x < width_; ++x) {
                const int shift = 8 - bitCount_ * (x % perByte + 1);
                dst[x] = static_cast<std::uint8_t>((src[x / perByte] >> shift) & mask);
            }
        }
    }

    void ReadDirect(PictureData& picture) const {
        const std::uint8_t* src = Rows();
        const std::size_t rowBytes = RowBytes();
        const bool masked = compression_ == kBitFields || compression_ == kAlphaBitFields || bitCount_ == 16;
        const bool useAlpha = alpha_.mask != 0 && bitCount_ == 32 && AnyAlpha(src, rowBytes);
        for (int i = 0; i < height_; ++i, src += rowBytes) {
            std::uint8_t* dst = picture.pixels.data() + static_cast<std::size_t>(StoredRow(i)) * width_ * 3;
            for (int x = 0; x < width_; ++x, dst += 3) {
                std::uint8_t r, g, b, a = 255;
                if (bitCount_ == 24 || (bitCount_ == 32 && !masked)) {
                    const std::uint8_t* p = src + static_cast<std::size_t>(x) * (bitCount_ / 8);
                    b = p[0], g = p[1], r = p[2];
                    if (useAlpha) a = alpha_(U32(ByteView(p, 4), 0), 255);
                } else {
                    const std::size_t at = static_cast<std::size_t>(x) * (bitCount_ / 8);
                    const std::uint32_t v = bitCount_ == 16 ? (src[at] | (src[at + 1] << 8))
                                                            : U32(ByteView(src + at, 4), 0);
                    r = red_(v, 0), g = green_(v, 0), b = blue_(v, 0);
                    if (useAlpha) a = alpha_(v, 255);
                }
                dst[0] = OverWhite(r, a), dst[1] = OverWhite(g, a), dst[2] = OverWhite(b, a);
            }
        }
    }

    // Many writers declare an alpha mask and leave every alpha byte 0; such a picture is meant
    // opaque, not invisible.
    bool AnyAlpha(const std::uint8_t* rows, std::size_t rowBytes) const {
        for (int i = 0; i < height_; ++i)
            for (int x = 0; x < width_; ++x)
                if (alpha_(U32(ByteView(rows + i * rowBytes + x * 4, 4), 0), 0) != 0) return true;
        return false;
    }

    // Run-length coded rows, bottom-up. Pixels the runs never reach keep index 0.
    void ReadRle(PictureData& picture) const {
        if (pixelOffset_ >= data_.size()) Fail("the BMP pixel data is missing");
        std::size_t at = pixelOffset_;
        int x = 0, row = 0;  // row counts stored rows from the bottom
        auto put = [&](std::uint8_t index) {
            if (x < width_ && row < height_)
                picture.pixels[static_cast<std::size_t>(StoredRow(row)) * width_ + x] = index;
            ++x;
        };
        auto need = [&](std::size_t n) {
            if (data_.size() - at < n) Fail("the BMP run-length data is truncated");
        };
        while (row < height_) {
            need(2);
            const std::uint8_t count = data_[at], value = data_[at + 1];
            at += 2;
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    put(compression_ == kRle8 ? value : static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15));
                continue;
            }
            if (value == 0) {  // end of line
                x = 0, ++row;
            } else if (value == 1) {  // end of bitmap
                return;
            } else if (value == 2) {  // move right and up
                need(2);
                x += data_[at], row += data_[at + 1];
                at += 2;
            } else {  // a literal run, padded to 16 bits
                const std::size_t bytes = compression_ == kRle8 ? value : (value + 1u) / 2;
                need(bytes + bytes % 2);
                for (int i = 0; i < value; ++i) {
                    const std::uint8_t b = data_[at + (compression_ == kRle8 ? i : i / 2)];
                    put(compression_ == kRle8 ? b : static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 15));
                }
                at += bytes + bytes % 2;
            }
        }
    }

    ByteView data_;
    const std::string& name_;
    const Limits& limits_;
    std::uint32_t pixelOffset_ = 0, headerSize_ = 0, planes_ = 0, compression_ = kRgb, colorsUsed_ = 0;
    std::size_t paletteEntrySize_ = 4, masksAfterHeader_ = 0;
    int width_ = 0, height_ = 0, bitCount_ = 0;
    bool topDown_ = false;
    std::vector<Rgb> palette_;
    Channel red_{0}, green_{0}, blue_{0}, alpha_{0};
};

}  // namespace

PictureData DecodeBmpPicture(ByteView data, const std::string& name, const Limits& limits) {
    return BmpReader(data, name, limits).Read();
}

}  // namespace ostrel::picture_codecs
