// Integers of a fixed byte order in byte buffers: BMP headers are little-endian, JPEG-2000 marker
// segments (T.800 A.1.2) and JP2 boxes (T.800 I.4) big-endian. Reads do no bounds checks; the
// caller has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {

inline std::uint32_t GetLE16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8;
}
inline std::uint32_t GetLE32(std::span<const std::uint8_t> d, std::size_t at) {
    return GetLE16(d, at) | GetLE16(d, at + 2) << 16;
}
inline std::uint32_t GetBE16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) << 8 | static_cast<std::uint32_t>(d[at + 1]);
}
inline std::uint32_t GetBE32(std::span<const std::uint8_t> d, std::size_t at) {
    return GetBE16(d, at) << 16 | GetBE16(d, at + 2);
}

inline void PutLE16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutLE16(out, v & 0xFFFF);
    PutLE16(out, v >> 16);
}
inline void PutBE16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutBE16(out, v >> 16);
    PutBE16(out, v & 0xFFFF);
}

}  // namespace ostrel
