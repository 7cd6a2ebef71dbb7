#include "bench/quality/codestream_parts.h"

#include "engine/error.h"

#include <string>

namespace ostrel::quality {

CodestreamParts SplitCodestream(ByteView c) {
    const auto u16 = [&](std::size_t at) {
        if (at + 2 > c.size()) throw Error("", "codestream cut short at byte " + std::to_string(at));
        return std::size_t(c[at]) << 8 | c[at + 1];
    };
    const auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    if (u16(0) != 0xFF4F) throw Error("", "no SOC at the start of the codestream");
    CodestreamParts parts;
    std::size_t at = 2;
    while (u16(at) != 0xFF90) {  // main header segments up to the first SOT
        if (u16(at) < 0xFF30) throw Error("", "no marker at byte " + std::to_string(at));
        at += 2 + u16(at + 2);
    }
    parts.header = at;
    while (u16(at) == 0xFF90) {  // tile-parts: SOT, its segments, SOD, packets
        const std::size_t start = at, length = u32(at + 6);
        const std::size_t end = length ? start + length : c.size() - 2;
        if (end > c.size() - 2 || end < start + 14) throw Error("", "a tile-part's length passes the codestream");
        at += 12;
        while (u16(at) != 0xFF93) {
            if (u16(at) < 0xFF30) throw Error("", "no marker at byte " + std::to_string(at));
            at += 2 + u16(at + 2);
        }
        at += 2;
        if (at > end) throw Error("", "a tile-part's header passes its length");
        parts.header += at - start;
        parts.packets += end - at;
        at = end;
    }
    if (at + 2 != c.size() || u16(at) != 0xFFD9) throw Error("", "no EOC where the last tile-part ends");
    return parts;
}

}  // namespace ostrel::quality
