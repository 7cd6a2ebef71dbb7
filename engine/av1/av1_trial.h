// Trial codings of the AV1 search for the quality benchmark and the tests: colour codings that are
// no kind of compact file, measured with the product's own search. Internal to the engine; no
// program uses them.
#pragma once

#include "engine/av1/av1_codec.h"

namespace ostrel::av1 {

// How a colour picture goes into AV1's planes. Only Ycbcr444 (BT.601, full range) is a kind of
// compact file (161); 4:2:0 and RGB coded directly (identity matrix, 4:4:4) are here so that the
// quality benchmark can measure them with the product's own search.
enum class ColourCoding { Ycbcr444, Ycbcr420, Rgb };

// A colour coding measured as the kind would store it: the same search, `bytes` counted as a
// compact file of that coding would be (the 5-byte header and the frame OBU's payload).
struct CodingTrial {
    std::uint64_t bytes = 0;
    EncodeReport report;
    Bytes unit;  // libaom's temporal unit
    int width = 0, height = 0;
    bool gray = false;
    ColourCoding coding = ColourCoding::Ycbcr444;
};
CodingTrial EncodeTrial(const Image& image, std::uint64_t maxBytes, ColourCoding coding, int effort = kDefaultEffort);
Image DecodeTrial(const CodingTrial& trial);

}  // namespace ostrel::av1
