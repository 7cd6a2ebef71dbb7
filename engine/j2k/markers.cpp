/*
 * Writes and parses markers and the SOT segment as big-endian bytes, checking bounds before each
 * read.
 */
#include "engine/j2k/markers.h"

#include "engine/byte_order.h"

namespace ostrel::j2k {

void PutMarker(std::vector<std::uint8_t>& out, Marker marker) { PutBE16(out, static_cast<std::uint16_t>(marker)); }

bool IsMarkerAt(std::span<const std::uint8_t> data, std::size_t at, Marker marker) {
    // Testing at first keeps the unsigned subtraction from wrapping when at lies past the end.
    return at <= data.size() && data.size() - at >= kMarkerBytes &&
           GetBE16(data, at) == static_cast<std::uint16_t>(marker);
}

void Sot::Write(std::vector<std::uint8_t>& out) const {
    PutMarker(out, Marker::SOT);
    PutBE16(out, kLsot);
    PutBE16(out, isot);
    PutBE32(out, psot);
    out.push_back(tpsot);
    out.push_back(tnsot);
}

std::optional<Sot> Sot::Read(std::span<const std::uint8_t> data, std::size_t at) {
    // The size test comes before any read, so the last one below, data[at + 11], is in range.
    if (at > data.size() || data.size() - at < kBytes || !IsMarkerAt(data, at, Marker::SOT) ||
        GetBE16(data, at + kMarkerBytes) != kLsot)
        return std::nullopt;
    Sot sot;
    sot.isot = static_cast<std::uint16_t>(GetBE16(data, at + 4));
    sot.psot = GetBE32(data, at + kPsotOffset);
    sot.tpsot = data[at + 10];
    sot.tnsot = data[at + 11];
    return sot;
}

}  // namespace ostrel::j2k
