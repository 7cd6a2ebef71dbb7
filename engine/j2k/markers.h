// Codestream markers (ITU-T T.800 Table A.2) and the one marker segment whose layout the engine
// both writes and reads: SOT, the start of a tile-part (T.800 A.4.2). The encoder writes it, the
// compact-file checks read it back, and the compact format keeps part of it in its fixed prefix;
// its fields and their offsets are known here only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::j2k {

// Every marker is two bytes, 0xFF and a code; the enum's value is both, big-endian.
enum class Marker : std::uint16_t {
    // Delimiting markers
    SOC = 0xFF4F,  // start of codestream
    SOT = 0xFF90,  // start of tile-part
    SOD = 0xFF93,  // start of data
    EOC = 0xFFD9,  // end of codestream
    // Fixed information
    SIZ = 0xFF51,  // image and tile size
    // Functional markers
    COD = 0xFF52,  // coding style default
    COC = 0xFF53,  // coding style component
    RGN = 0xFF5E,  // region of interest
    QCD = 0xFF5C,  // quantisation default
    QCC = 0xFF5D,  // quantisation component
    POC = 0xFF5F,  // progression order change
    // Pointer markers
    TLM = 0xFF55,  // tile-part lengths
    PLM = 0xFF57,  // packet lengths, main header
    PLT = 0xFF58,  // packet lengths, tile-part header
    PPM = 0xFF60,  // packed packet headers, main header
    PPT = 0xFF61,  // packed packet headers, tile-part header
    // In the bit stream
    SOP = 0xFF91,  // start of packet
    EPH = 0xFF92,  // end of packet header
    // Informational
    CRG = 0xFF63,  // component registration
    COM = 0xFF64,  // comment
};

inline constexpr std::size_t kMarkerBytes = 2;

// The marker's second byte, the one after 0xFF.
constexpr std::uint8_t MarkerCode(Marker marker) {
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(marker));
}

// Appends the marker's two bytes.
void PutMarker(std::vector<std::uint8_t>& out, Marker marker);

// True when data[at] and data[at + 1] are there and hold `marker`.
bool IsMarkerAt(std::span<const std::uint8_t> data, std::size_t at, Marker marker);

// The SOT marker and its segment, 12 bytes, every field big-endian:
//
//   offset  size  field
//   0       2     SOT (FF 90)
//   2       2     Lsot, the segment's length after the marker: always 10
//   4       2     Isot, the tile's index
//   6       4     Psot, bytes of the tile-part from SOT's first byte to the end of its data;
//                 0 only in the last tile-part, which then runs to EOC
//   10      1     TPsot, the tile-part's index within its tile
//   11      1     TNsot, the number of tile-parts of the tile, 0 when not given here
struct Sot {
    static constexpr std::uint16_t kLsot = 10;
    static constexpr std::size_t kBytes = kMarkerBytes + kLsot;
    static constexpr std::size_t kPsotOffset = 6;  // from the marker's first byte

    std::uint16_t isot = 0;
    std::uint32_t psot = 0;
    std::uint8_t tpsot = 0;
    std::uint8_t tnsot = 0;

    // Appends the marker and the segment.
    void Write(std::vector<std::uint8_t>& out) const;

    // The segment whose marker starts at data[at]; nothing when the 12 bytes are not all there, they
    // do not start with SOT, or Lsot is not 10. The fields are not checked any further.
    static std::optional<Sot> Read(std::span<const std::uint8_t> data, std::size_t at);

    friend bool operator==(const Sot&, const Sot&) = default;
};

}  // namespace ostrel::j2k
