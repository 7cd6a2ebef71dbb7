// The picture-domain pick, the first search after the allocation. The allocator minimises the
// weighted error of the coefficients, a close but not exact stand-in for the error of the 8-bit
// picture (rounding in the inverse transforms, clamping). For small pictures, where a few bytes
// decide, the allocations for the budget and a few bytes under it (at most half a percent, from
// budgets of 400 bytes), without the swap-in and under nearby weightings are decoded as a decoder
// would and the one with the smallest error in the picture is kept (ties: the earlier, fuller one).
// Internal to the encoder.
#pragma once

#include "engine/j2k/error_meter.h"
#include "engine/j2k/rate_control.h"
#include "engine/j2k/tile_coding.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::j2k {

// Allocations are compared by the error in the picture while the decoding this takes (samples
// times allocations decoded) stays under this bound: the desktop program's pictures (137 x 100
// colour) get all the tries, larger ones fewer, and pictures over 200,000 samples none.
inline constexpr std::uint64_t kPictureDomainWork = 400000;
inline constexpr std::uint64_t kPictureDomainTries = 8;  // allocations besides the first

class PictureDomainPick {
public:
    // `budget` for the whole codestream, `overhead` of it for everything but the packets.
    PictureDomainPick(const TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t budget,
                      std::uint64_t overhead, const AllocationChoices& choices);

    // Whether the pick runs: asked for, and a picture small enough for more than one try.
    bool Applies() const;

    // The best of the candidate allocations, `first` (the plain allocation) among them.
    std::vector<BlockContribution> Choose(std::vector<BlockContribution> first);

    // The allocation of the try that won the last Choose, for the tile's blocks as they are now
    // (nothing when the plain allocation won).
    std::optional<std::vector<BlockContribution>> Replay() const;

private:
    // One candidate: the budget less `less` bytes; without the swap-in; or a nearby weighting.
    struct Try {
        std::uint64_t less = 0;
        bool withoutSwap = false;
        bool weighting = false;
        int chroma = 0, tilt = 0;
    };

    std::vector<Try> Tries() const;
    std::uint64_t ByteTries() const;
    std::vector<BlockContribution> Allocate(const Try& t) const;
    bool FillsEnough(const std::vector<BlockContribution>& allocation) const;
    void Consider(const Try& t);

    const TileCoding& tile_;
    const BlockErrorProbe& probe_;
    std::uint64_t budget_, overhead_, packetBudget_;
    AllocationChoices choices_;
    std::uint64_t samplesPerTry_;
    PictureErrorMeter meter_;
    std::vector<BlockContribution> chosen_;
    std::uint64_t bestError_ = 0;
    std::vector<std::vector<BlockContribution>> seen_;
    std::optional<Try> winner_;
};

}  // namespace ostrel::j2k
