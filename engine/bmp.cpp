#include "engine/bmp.h"

#include "engine/byte_order.h"
#include "engine/error.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;

}  // namespace

bool LooksLikeBmp(ByteView data) { return data.size() >= 2 && data[0] == 'B' && data[1] == 'M'; }

Image DecodeBmp(ByteView data, const std::string& name, const Limits& limits) {
    auto refuse = [&](const std::string& why) {
        return Error(name, "unsupported or damaged BMP: " + why, ErrorKind::Unsupported);
    };
    if (!LooksLikeBmp(data)) throw Error(name, "not a BMP file (no \"BM\" signature)", ErrorKind::NotAPicture);
    if (data.size() < kFileHeaderSize + 4) throw refuse("file ends inside its headers");
    if (GetLE16(data, 6) != 0 || GetLE16(data, 8) != 0) throw refuse("reserved header fields are not zero");

    const std::uint32_t pixelOffset = GetLE32(data, 10);
    const std::uint32_t infoSize = GetLE32(data, 14);
    if (infoSize < kInfoHeaderSize)
        throw refuse("information header of " + std::to_string(infoSize) +
                     " bytes (only the 40-byte and later forms are read)");
    if (data.size() < kFileHeaderSize + kInfoHeaderSize) throw refuse("file ends inside its headers");

    const auto width = static_cast<std::int32_t>(GetLE32(data, 18));
    const auto rawHeight = static_cast<std::int32_t>(GetLE32(data, 22));
    const std::uint32_t planes = GetLE16(data, 26);
    const std::uint32_t bits = GetLE16(data, 28);
    const std::uint32_t compression = GetLE32(data, 30);
    const std::uint32_t colorsUsed = GetLE32(data, 46);

    if (planes != 1) throw refuse(std::to_string(planes) + " planes");
    if (bits != 8 && bits != 24) throw refuse(std::to_string(bits) + " bits per pixel (8 or 24 are read)");
    if (compression != 0) throw refuse("compressed pixel data (only uncompressed bitmaps are read)");
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        throw refuse("picture size " + std::to_string(width) + "x" + std::to_string(rawHeight));
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
    CheckPixelLimit(name.c_str(), static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits);

    // The palette follows the information header; a count of 0 means all 2^bits entries.
    std::array<std::array<std::uint8_t, 3>, 256> palette{};  // r, g, b
    bool grayPalette = true;
    if (bits == 8) {
        const std::uint32_t entries = colorsUsed == 0 ? 256 : colorsUsed;
        if (entries > 256) throw refuse(std::to_string(entries) + " palette entries");
        const std::uint64_t paletteAt = kFileHeaderSize + static_cast<std::uint64_t>(infoSize);
        if (paletteAt + 4ull * entries > data.size()) throw refuse("file ends inside the palette");
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t at = static_cast<std::size_t>(paletteAt + 4ull * i);
            palette[i] = {data[at + 2], data[at + 1], data[at]};
            if (palette[i][0] != palette[i][1] || palette[i][1] != palette[i][2]) grayPalette = false;
        }
    }

    const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    if (pixelOffset > data.size() || rowBytes * static_cast<std::uint64_t>(height) > data.size() - pixelOffset)
        throw refuse("file ends inside the pixel data");

    Image image;
    image.width = width;
    image.height = static_cast<int>(height);
    image.components = (bits == 8 && grayPalette) ? 1 : 3;
    image.samples.resize(static_cast<std::size_t>(width) * image.height * image.components);

    for (int y = 0; y < image.height; ++y) {
        const int fileRow = topDown ? y : image.height - 1 - y;
        const std::uint8_t* src = data.data() + pixelOffset + rowBytes * static_cast<std::uint64_t>(fileRow);
        std::uint8_t* dst = image.row(y);
        if (bits == 24) {
            for (int x = 0; x < width; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else if (image.components == 1) {
            for (int x = 0; x < width; ++x) dst[x] = palette[src[x]][0];
        } else {
            for (int x = 0; x < width; ++x, dst += 3) {
                const auto& c = palette[src[x]];
                dst[0] = c[0];
                dst[1] = c[1];
                dst[2] = c[2];
            }
        }
    }
    return image;
}

void EncodeBmp(const Image& image, const std::function<void(ByteView)>& sink) {
    const bool gray = image.components == 1;
    const std::uint32_t bits = gray ? 8 : 24;
    const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(image.width) * bits + 31) / 32) * 4;
    const std::uint32_t paletteBytes = gray ? 256 * 4 : 0;
    const std::uint32_t pixelOffset = static_cast<std::uint32_t>(kFileHeaderSize + kInfoHeaderSize) + paletteBytes;
    const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(image.height);

    Bytes out;
    out.reserve(pixelOffset);
    out.push_back('B');
    out.push_back('M');
    PutLE32(out, static_cast<std::uint32_t>(pixelOffset + imageBytes));
    PutLE32(out, 0);  // reserved
    PutLE32(out, pixelOffset);
    PutLE32(out, kInfoHeaderSize);
    PutLE32(out, static_cast<std::uint32_t>(image.width));
    PutLE32(out, static_cast<std::uint32_t>(image.height));  // positive: rows bottom-up
    PutLE16(out, 1);
    PutLE16(out, bits);
    PutLE32(out, 0);  // no compression
    PutLE32(out, static_cast<std::uint32_t>(imageBytes));
    PutLE32(out, 2835);  // 72 dpi
    PutLE32(out, 2835);
    PutLE32(out, gray ? 256 : 0);
    PutLE32(out, 0);
    for (std::uint32_t i = 0; gray && i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        out.insert(out.end(), {v, v, v, 0});
    }
    sink(out);

    // Rows go out in batches of about 1 MiB.
    const std::uint64_t rowsPerBatch = std::max<std::uint64_t>(1, (1u << 20) / rowBytes);
    out.clear();
    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* src = image.row(y);
        const std::size_t start = out.size();
        out.resize(start + rowBytes, 0);
        std::uint8_t* dst = out.data() + start;
        if (gray) {
            std::copy(src, src + image.width, dst);
        } else {
            for (int x = 0; x < image.width; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
        if (out.size() >= rowsPerBatch * rowBytes || y == 0) {
            sink(out);
            out.clear();
        }
    }
}

Bytes EncodeBmp(const Image& image) {
    Bytes out;
    EncodeBmp(image, [&out](ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

}  // namespace ostrel
