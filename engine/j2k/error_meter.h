// The encoder's measures of what a decoder makes of its choices: the squared error of one decoded
// block against the true coefficients, and of the whole decoded picture against the original.
// The allocation weighs truncation points with the first; the searches after it judge their
// candidates with the second. Internal to the encoder.
#pragma once

#include "engine/j2k/rate_control.h"
#include "engine/j2k/tile_coding.h"

#include <cstdint>
#include <vector>

namespace ostrel::j2k {

// Squared error against the true coefficients of block `p` as a decoder makes it from the first
// `length` bytes of `cb` with `passes` passes; `decoded` is working space.
std::int64_t BlockError(const TileCoding& tile, const BlockPlace& p, const CodedBlock& cb, int passes,
                        std::uint32_t length, std::vector<std::int32_t>& decoded);

// The same for the tile's blocks as they are coded at the time of each call, for the rate control.
// The probe refers to `tile` and `decoded`, which must outlive it.
BlockErrorProbe MakeProbe(const TileCoding& tile, std::vector<std::int32_t>& decoded);

// Squared error of the 8-bit picture a decoder reconstructs from the contributions (with the tile's
// blocks as coded now) against the picture encoded.
class PictureErrorMeter {
public:
    std::uint64_t Error(const TileCoding& tile, const std::vector<BlockContribution>& contributions);

private:
    std::vector<std::int32_t> scratch_;
    std::vector<std::uint8_t> samples_;
};

}  // namespace ostrel::j2k
