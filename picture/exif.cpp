/*
 * Finds the orientation in an Exif segment and applies it to decoded pixels. ExifOrientation walks
 * one TIFF directory and falls back to 1 when something does not fit. OrientationFor turns the
 * number into a transpose and two flips, from which ShownSize derives the dimensions and Orient
 * moves the pixels.
 */
#include "picture/exif.h"

#include "engine/byte_order.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ostrel::picture_codecs {

namespace {

struct TiffReader {
    ByteView data;
    bool bigEndian = false;

    // Callers check the range first.
    std::uint32_t U16(std::size_t at) const { return bigEndian ? GetBE16(data, at) : GetLE16(data, at); }
    std::uint32_t U32(std::size_t at) const { return bigEndian ? GetBE32(data, at) : GetLE32(data, at); }
};

constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kTypeShort = 3;
constexpr std::size_t kEntrySize = 12;

}  // namespace

int ExifOrientation(ByteView segment) {
    static constexpr std::uint8_t kSignature[] = {'E', 'x', 'i', 'f', 0, 0};
    if (segment.size() < sizeof kSignature || std::memcmp(segment.data(), kSignature, sizeof kSignature) != 0) return 1;
    // TIFF offsets count from the byte after the signature, so the reader's view starts there.
    TiffReader tiff{segment.subspan(sizeof kSignature)};
    if (tiff.data.size() < 8) return 1;
    if (tiff.data[0] == 'M' && tiff.data[1] == 'M') tiff.bigEndian = true;
    else if (tiff.data[0] != 'I' || tiff.data[1] != 'I') return 1;
    if (tiff.U16(2) != 42) return 1;
    // Held in 64 bits so that adding 2 to an offset near the 32-bit maximum cannot wrap past the
    // range check.
    const std::uint64_t ifd = tiff.U32(4);
    if (ifd + 2 > tiff.data.size()) return 1;
    // A count larger than the segment holds is read as far as the segment goes.
    const std::uint64_t held = (tiff.data.size() - ifd - 2) / kEntrySize;
    const std::uint64_t entries = std::min<std::uint64_t>(tiff.U16(ifd), held);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + i * kEntrySize;
        if (tiff.U16(at) != kOrientationTag) continue;
        // One SHORT, stored in the entry itself (TIFF 6.0: values of up to four bytes are).
        const std::uint32_t count = tiff.U32(at + 4);
        // The first orientation entry decides: if malformed, the search ends with 1. Two SHORTs
        // still fit in the entry, and the first is used.
        if (tiff.U16(at + 2) != kTypeShort || count < 1 || count > 2) return 1;
        // A SHORT fills the first two bytes of the four-byte value field in either byte order, so
        // reading 32 bits would give a wrong value in big-endian files.
        const std::uint32_t value = tiff.U16(at + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

Orientation OrientationFor(int exifOrientation) {
    switch (exifOrientation) {
    case 2: return {false, true, false};  // mirrored left to right
    case 3: return {false, true, true};   // turned half round
    case 4: return {false, false, true};  // mirrored top to bottom
    case 5: return {true, false, false};  // mirrored across the main diagonal
    case 6: return {true, false, true};   // shown turned a quarter clockwise
    case 7: return {true, true, true};    // mirrored across the other diagonal
    case 8: return {true, true, false};   // shown turned a quarter anticlockwise
    default: return {};
    }
}

PictureSize ShownSize(PictureSize stored, Orientation orientation) {
    return orientation.transposed ? PictureSize{stored.height, stored.width} : stored;
}

void Orient(PictureData& picture, Orientation orientation) {
    if (!orientation.transposed && !orientation.flipColumns && !orientation.flipRows) return;
    const std::size_t bytesPerPixel = picture.bitsPerPixel == 24 ? 3 : 1;
    const PictureSize stored{picture.width, picture.height};
    const PictureSize shown = ShownSize(stored, orientation);
    // A separate buffer, because writing in place would overwrite pixels not yet read. Rows are
    // packed without padding, so the total size stays the same.
    std::vector<std::uint8_t> out(picture.pixels.size());
    std::uint8_t* dst = out.data();
    for (int v = 0; v < shown.height; ++v) {
        for (int u = 0; u < shown.width; ++u) {
            int column = orientation.transposed ? v : u;
            int row = orientation.transposed ? u : v;
            // Flips come after the transpose and use stored dimensions. For orientation 6 and a
            // stored 4 x 3 picture, shown pixel (0, 0) takes column 0, row 3 - 1 - 0 = 2, the
            // bottom left corner.
            if (orientation.flipColumns) column = stored.width - 1 - column;
            if (orientation.flipRows) row = stored.height - 1 - row;
            const std::size_t at = (static_cast<std::size_t>(row) * stored.width + column) * bytesPerPixel;
            std::memcpy(dst, picture.pixels.data() + at, bytesPerPixel);
            dst += bytesPerPixel;
        }
    }
    picture.pixels = std::move(out);
    picture.width = shown.width;
    picture.height = shown.height;
}

}  // namespace ostrel::picture_codecs
