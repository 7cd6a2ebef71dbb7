// BMP reading for the picture layer. The engine's BMP reader takes only what the JPEG-2000 coder
// accepts; users bring far more: OS/2 and Windows headers up to version 5, 1/4/8-bit palettes,
// RLE4 and RLE8, 16 and 32 bits with or without bit-field masks, bottom-up and top-down rows.
//
// The file is read as far as its header says is needed, never further: first the headers and
// palette, then the pixel rows (refused from the file's size when it is too short for them), or
// for run-length data at most what a picture of the declared size can need.
#include "picture/byte_source.h"
#include "picture/codecs.h"
#include "engine/byte_order.h"
#include "engine/error.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ostrel::picture_codecs {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
constexpr std::size_t kFileHeaderSize = 14;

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

// Bytes that hold every header, mask and palette form: 14 + 124 + 16 + 256 * 4 < 2048.
constexpr std::size_t kHeadersPrefix = 2048;

// A run-length picture may be larger than its data could describe with runs (each two bytes
// place at most 255 pixels: 127.5 per byte) only up to this many pixels; beyond it, a picture
// must come with that much data. Files that skip large areas with escapes stay readable up to
// this size, and a file of a few hundred bytes cannot make a picture at the pixel cap.
constexpr std::uint64_t kRleFreePixels = 1u << 20;
constexpr std::uint64_t kRlePixelsPerByte = 128;
// Run-length data is read up to this many bytes per pixel and per row, and no further.
constexpr std::uint64_t kRleMaxBytesPerPixel = 4;

class BmpReader {
public:
    BmpReader(ByteSource& source, const std::string& name, const Limits& limits)
        : source_(source), name_(name), limits_(limits) {}

    PictureData Read() {
        data_ = ReadUpTo(source_, kHeadersPrefix, name_);
        if (data_.size() < kFileHeaderSize + 12) Fail("the file is too short for a BMP header");
        ReadHeaders();
        ReadPalette();
        CheckPixelLimit(name_.c_str(), static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_),
                        limits_);
        const bool rle = compression_ == kRle8 || compression_ == kRle4;
        ReadPixelData(rle);

        PictureData picture;
        picture.width = width_;
        picture.height = height_;
        picture.bitsPerPixel = bitCount_ <= 8 ? bitCount_ : 24;
        picture.palette = palette_;
        const std::size_t channels = bitCount_ <= 8 ? 1 : 3;
        picture.pixels.assign(static_cast<std::size_t>(width_) * height_ * channels, 0);

        if (rle) ReadRle(picture);
        else if (bitCount_ <= 8) ReadIndexed(picture);
        else ReadDirect(picture);
        return picture;
    }

private:
    [[noreturn]] void Fail(const std::string& reason, ErrorKind kind = ErrorKind::Damaged) const {
        throw Error(name_, reason, kind);
    }

    void ReadHeaders() {
        pixelOffset_ = GetLE32(data_, 10);
        headerSize_ = GetLE32(data_, kFileHeaderSize);
        std::int64_t height = 0;
        if (headerSize_ == 12) {  // OS/2 1.x core header: 16-bit sides, 3-byte palette entries
            width_ = static_cast<int>(GetLE16(data_, 18));
            height = GetLE16(data_, 20);
            planes_ = GetLE16(data_, 22);
            bitCount_ = static_cast<int>(GetLE16(data_, 24));
            paletteEntrySize_ = 3;
        } else if (headerSize_ >= 40 && headerSize_ <= 124) {
            if (data_.size() < kFileHeaderSize + headerSize_) Fail("the BMP header is truncated");
            width_ = static_cast<int>(static_cast<std::int32_t>(GetLE32(data_, 18)));
            height = static_cast<std::int32_t>(GetLE32(data_, 22));
            planes_ = GetLE16(data_, 26);
            bitCount_ = static_cast<int>(GetLE16(data_, 28));
            compression_ = GetLE32(data_, 30);
            colorsUsed_ = GetLE32(data_, 46);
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
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        default:
            Fail("unsupported BMP depth of " + std::to_string(bitCount_) + " bits per pixel", ErrorKind::Unsupported);
        }
        const bool rleOk = (compression_ == kRle8 && bitCount_ == 8) || (compression_ == kRle4 && bitCount_ == 4);
        const bool fieldsOk =
            (compression_ == kBitFields || compression_ == kAlphaBitFields) && (bitCount_ == 16 || bitCount_ == 32);
        if (compression_ != kRgb && !rleOk && !fieldsOk)
            Fail("unsupported BMP compression " + std::to_string(compression_) + " at " + std::to_string(bitCount_) +
                     " bits per pixel",
                 ErrorKind::Unsupported);
        if (rleOk && topDown_) Fail("a compressed BMP cannot be stored top-down");

        ReadMasks();
        const std::uint64_t headersEnd = kFileHeaderSize + std::uint64_t{headerSize_} + masksAfterHeader_;
        if (pixelOffset_ < headersEnd)
            Fail("the BMP pixel data offset " + std::to_string(pixelOffset_) +
                 " points inside the headers, which end at " + std::to_string(headersEnd));
    }

    void ReadMasks() {
        if (bitCount_ == 16) {
            red_ = Channel(0x7C00), green_ = Channel(0x03E0), blue_ = Channel(0x001F);
        } else {
            red_ = Channel(0xFF0000), green_ = Channel(0x00FF00), blue_ = Channel(0x0000FF);
        }
        if (compression_ != kBitFields && compression_ != kAlphaBitFields) {
            // Version 4 and 5 headers may declare an alpha mask for plain 32-bit rows too.
            if (bitCount_ == 32 && headerSize_ >= 56 && GetLE32(data_, kFileHeaderSize + 52) != 0)
                alpha_ = Channel(GetLE32(data_, kFileHeaderSize + 52));
            return;
        }
        // A 40-byte header is followed by the masks; longer headers hold them.
        const std::size_t at = kFileHeaderSize + 40;
        const std::size_t count = compression_ == kAlphaBitFields || headerSize_ >= 56 ? 4 : 3;
        if (data_.size() < at + 4 * count) Fail("the BMP colour masks are truncated");
        red_ = Channel(GetLE32(data_, at));
        green_ = Channel(GetLE32(data_, at + 4));
        blue_ = Channel(GetLE32(data_, at + 8));
        if (count == 4) alpha_ = Channel(GetLE32(data_, at + 12));
        masksAfterHeader_ = headerSize_ == 40 ? 4 * count : 0;
    }

    // The palette lies between the headers and the pixel data. Some writers declare the full
    // palette but store only the entries the pixels use, so the pixel data offset or the end of
    // the file may cut it short; anything short of one entry is no palette at all.
    void ReadPalette() {
        if (bitCount_ > 8) return;
        const std::uint32_t maxEntries = 1u << bitCount_;
        const std::uint32_t declared = colorsUsed_ == 0 || colorsUsed_ > maxEntries ? maxEntries : colorsUsed_;
        const std::size_t at = kFileHeaderSize + headerSize_ + masksAfterHeader_;
        const std::size_t available = data_.size() > at ? (data_.size() - at) / paletteEntrySize_ : 0;
        const std::size_t beforePixels = (pixelOffset_ - at) / paletteEntrySize_;
        const auto entries = static_cast<std::uint32_t>(std::min<std::size_t>({declared, available, beforePixels}));
        if (entries == 0) Fail("the BMP palette is missing");
        palette_.resize(entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t e = at + i * paletteEntrySize_;
            palette_[i] = Rgb{data_[e + 2], data_[e + 1], data_[e]};
        }
    }

    std::size_t RowBytes() const { return (static_cast<std::size_t>(bitCount_) * width_ + 31) / 32 * 4; }

    // Replaces data_ by the pixel data: exactly the rows the header promises for plain rows; for
    // run-length data, what the file holds up to the most that a picture of this size can need.
    // Nothing beyond is read, and a regular file too short for its rows is refused from its size
    // before its rows are read.
    void ReadPixelData(bool rle) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
        // Run-length data: no encoder spends more than two bytes a pixel (runs of one) and an end
        // of line a row; twice that leaves room for wasteful ones, and nothing sound needs more.
        const std::uint64_t need = rle ? kRleMaxBytesPerPixel * (pixels + static_cast<std::uint64_t>(height_)) + 16
                                       : static_cast<std::uint64_t>(RowBytes()) * static_cast<std::uint64_t>(height_);
        const std::uint64_t offset = pixelOffset_;
        Bytes rows;
        if (offset < data_.size()) {
            const std::uint64_t inPrefix = std::min<std::uint64_t>(need, data_.size() - offset);
            rows.assign(data_.begin() + static_cast<std::ptrdiff_t>(offset),
                        data_.begin() + static_cast<std::ptrdiff_t>(offset + inPrefix));
        } else if (const std::uint64_t gap = offset - data_.size(); source_.Skip(gap) != gap) {
            if (source_.Failed()) Fail(source_.Failure(), ErrorKind::CannotRead);
            Fail(rle ? "the BMP pixel data is missing" : "the BMP pixel data is truncated");
        }
        if (rows.size() < need) {
            const std::uint64_t more = need - rows.size();
            const auto remaining = source_.Remaining();
            if (!rle && remaining && *remaining < more)
                Fail("the BMP pixel data is truncated: " + std::to_string(width_) + "x" + std::to_string(height_) +
                     " pixels need " + std::to_string(need) + " bytes from offset " + std::to_string(offset) +
                     ", the file holds " + std::to_string(*remaining + rows.size()));
            const Bytes rest = ReadUpTo(source_, more, name_);
            rows.insert(rows.end(), rest.begin(), rest.end());
        }
        if (rle) {
            if (rows.empty()) Fail("the BMP pixel data is missing");
            if (pixels > kRleFreePixels && pixels > kRlePixelsPerByte * rows.size())
                Fail("the BMP run-length data of " + std::to_string(rows.size()) + " bytes is too short for " +
                     std::to_string(width_) + "x" + std::to_string(height_) + " pixels (at most " +
                     std::to_string(kRlePixelsPerByte) + " pixels per byte)");
            rleCut_ = rows.size() == need;
        } else if (rows.size() < need) {
            Fail("the BMP pixel data is truncated");
        }
        data_ = std::move(rows);
    }

    // Top-down row index of the i-th stored row.
    int StoredRow(int i) const { return topDown_ ? i : height_ - 1 - i; }

    void ReadIndexed(PictureData& picture) const {
        const std::uint8_t* src = data_.data();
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
        const std::uint8_t* src = data_.data();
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
                    if (useAlpha) a = alpha_(GetLE32(ByteView(p, 4), 0), 255);
                } else {
                    const std::size_t at = static_cast<std::size_t>(x) * (bitCount_ / 8);
                    const std::uint32_t v =
                        bitCount_ == 16 ? (src[at] | (src[at + 1] << 8)) : GetLE32(ByteView(src + at, 4), 0);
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
                if (alpha_(GetLE32(ByteView(rows + i * rowBytes + x * 4, 4), 0), 0) != 0) return true;
        return false;
    }

    // Run-length coded rows, bottom-up. Pixels the runs never reach keep index 0. The position
    // never leaves the picture, whatever the counts say: the column stays within [0, width] and
    // the row within [0, height]. Pixels of a run past the end of its row are dropped, a move
    // right past the row's end leaves the rest of that row as it is, and a move above the top
    // row ends the picture.
    void ReadRle(PictureData& picture) const {
        const std::size_t width = static_cast<std::size_t>(width_), height = static_cast<std::size_t>(height_);
        const bool rle8 = compression_ == kRle8;
        std::size_t at = 0, x = 0, row = 0;  // row counts stored rows from the bottom
        auto need = [&](std::size_t n) {
            if (data_.size() - at >= n) return;
            if (rleCut_)
                Fail("the BMP run-length data goes on past the " + std::to_string(data_.size()) + " bytes that " +
                     std::to_string(width_) + "x" + std::to_string(height_) + " pixels can need");
            Fail("the BMP run-length data is truncated");
        };
        auto rowStart = [&] {
            return picture.pixels.data() + static_cast<std::size_t>(StoredRow(static_cast<int>(row))) * width;
        };
        while (row < height) {
            need(2);
            const std::uint8_t count = data_[at], value = data_[at + 1];
            at += 2;
            if (count > 0) {  // a run of one index, or of two alternating ones in RLE4
                const std::size_t n = std::min<std::size_t>(count, width - x);
                std::uint8_t* dst = rowStart() + x;
                for (std::size_t i = 0; i < n; ++i)
                    dst[i] = rle8 ? value : static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15);
                x += n;
                continue;
            }
            if (value == 0) {  // end of line
                x = 0, ++row;
            } else if (value == 1) {  // end of bitmap
                return;
            } else if (value == 2) {  // move right and up
                need(2);
                x = std::min<std::size_t>(width, x + data_[at]);
                row = std::min<std::size_t>(height, row + data_[at + 1]);
                at += 2;
            } else {  // a literal run, padded to 16 bits
                const std::size_t bytes = rle8 ? value : (value + 1u) / 2;
                need(bytes + bytes % 2);
                const std::size_t n = std::min<std::size_t>(value, width - x);
                std::uint8_t* dst = rowStart() + x;
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t b = data_[at + (rle8 ? i : i / 2)];
                    dst[i] = rle8 ? b : static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 15);
                }
                x += n;
                at += bytes + bytes % 2;
            }
        }
    }

    ByteSource& source_;
    Bytes data_;  // the headers while they are read, then the pixel data
    const std::string& name_;
    const Limits& limits_;
    std::uint32_t pixelOffset_ = 0, headerSize_ = 0, planes_ = 0, compression_ = kRgb, colorsUsed_ = 0;
    std::size_t paletteEntrySize_ = 4, masksAfterHeader_ = 0;
    int width_ = 0, height_ = 0, bitCount_ = 0;
    bool topDown_ = false;
    bool rleCut_ = false;  // the run-length data was read up to the most the picture can need
    std::vector<Rgb> palette_;
    Channel red_{0}, green_{0}, blue_{0}, alpha_{0};
};

}  // namespace

PictureData DecodeBmpPicture(ByteSource& source, const std::string& name, const Limits& limits) {
    return BmpReader(source, name, limits).Read();
}

}  // namespace ostrel::picture_codecs
