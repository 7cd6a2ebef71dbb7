#include "engine/compact_header.h"

#include "engine/byte_order.h"
#include "engine/error.h"

#include <string>

namespace ostrel {

Bytes CompactHeaderBytes(std::uint8_t kind, int width, int height) {
    return {kind, static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height)};
}

CompactHeader CompactHeaderFields(ByteView compact) {
    CompactHeader header;
    header.kind = compact[0];
    header.width = static_cast<std::uint16_t>(GetBE16(compact, 1));
    header.height = static_cast<std::uint16_t>(GetBE16(compact, 3));
    return header;
}

void RequireEncodable(const Image& image) {
    if (image.components != 1 && image.components != 3)
        throw Error("", "only gray and RGB pictures can be encoded", ErrorKind::Unsupported);
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
        throw Error("",
                    "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                        " cannot be encoded (each side 1 to 65,535 pixels)",
                    ErrorKind::Unsupported);
}

}  // namespace ostrel
