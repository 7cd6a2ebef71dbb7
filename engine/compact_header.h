// The 5-byte header that every kind of compact file starts with:
//
//   offset  size  field
//   0       1     kind: 41 JPEG-2000 gray, 47 JPEG-2000 colour (engine/compact_format.h),
//                 160 AV1 gray, 161 AV1 colour (engine/av1/av1_format.h)
//   1       2     width, big-endian
//   3       2     height, big-endian
//
// What follows depends on the kind; engine/compact_kind.h says which codec handles it.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>

namespace ostrel {

inline constexpr std::size_t kCompactHeaderSize = 5;

// The kind bytes. The JPEG-2000 kinds are the low byte of the codestream's Lsiz (38 + 3 x components).
inline constexpr std::uint8_t kKindGray = 41;
inline constexpr std::uint8_t kKindColor = 47;
inline constexpr std::uint8_t kKindAv1Gray = 160;
inline constexpr std::uint8_t kKindAv1Color = 161;

// Which coder a compact file is written with. JPEG-2000 is the default everywhere; AV1 files
// (kinds 160 and 161) open only in programs that know them, so they are asked for explicitly.
enum class CompactKind { Jpeg2000, Av1 };

struct CompactHeader {
    std::uint8_t kind = 0;  // one of the four kind bytes once a codec has read the header
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    int components() const { return kind == kKindGray || kind == kKindAv1Gray ? 1 : 3; }
    CompactKind codec() const {
        return kind == kKindAv1Gray || kind == kKindAv1Color ? CompactKind::Av1 : CompactKind::Jpeg2000;
    }
};

// The 5-byte header: the kind byte, then width and height big-endian. Only their low 16 bits are
// written: callers have refused larger sizes (RequireEncodable).
Bytes CompactHeaderBytes(std::uint8_t kind, int width, int height);

// The three fields of a 5-byte header as they stand. The caller has made sure the 5 bytes are
// there and checks the kind and the size itself.
CompactHeader CompactHeaderFields(ByteView compact);

// Throws Error("", reason, ErrorKind::Unsupported) unless `image` is a picture that every kind of
// compact file can hold: 1 (gray) or 3 (RGB) components, each side 1 to 65,535 pixels.
void RequireEncodable(const Image& image);

}  // namespace ostrel
