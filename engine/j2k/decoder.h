// The decoder for the profile the encoder writes: the reading side of engine/j2k. The packets are
// read first (tier-2, packet.h), then the picture is made top to bottom: each subband's code-blocks
// are decoded one row of blocks at a time (tier-1, block_coder.h), the inverse 5/3 wavelet runs
// row by row over all levels (synthesis.h), and each finished row goes through the inverse colour
// transform and DC shift (colour_transform.h). Working memory is one row of blocks per subband
// and a few rows per level, under 1 KiB per pixel of width and component, whatever the height.
#pragma once

#include "engine/j2k/geometry.h"
#include "engine/j2k/packet.h"

#include <array>
#include <cstdint>
#include <functional>

namespace ostrel::j2k {

// Coefficients of more bit-planes than this are refused: an 8-bit picture needs at most 11 (the
// fixed header's Mb), and up to this the inverse transforms cannot overflow 32 bits.
inline constexpr int kMaxDecodedBitPlanes = 16;

// Decodes the tile whose packets `layer` found in `data`, with the given exponents per component.
// `row(y, samples)` receives rows y = 0, 1, ... height - 1 in turn, each width * components 8-bit
// samples, interleaved. Throws Error("", reason, ErrorKind::Damaged) for a code-block with more
// than kMaxDecodedBitPlanes bit-planes; passes beyond the last a block's bit-planes allow are
// ignored (as T.800's decoder runs out of bit-planes).
void DecodeTile(const std::uint8_t* data, const TileGeometry& geometry, const TileLayer& layer,
                const std::array<SubbandExponents, 3>& exponents,
                const std::function<void(int y, const std::uint8_t* samples)>& row);

}  // namespace ostrel::j2k
