// The coefficient choice, the second search after the allocation. Where a block's coding stops
// above bit-plane 0, some coefficients that the included passes make significant cost more than
// they give: one alone among insignificant neighbours pays its significance in the coder's
// cheapest contexts being broken, its sign, and the neighbours' contexts after it, for the error of
// a value barely above the last coded bit-plane. Such coefficients are set to zero and the blocks
// coded again; the rate control then spends the bytes elsewhere. Which coefficients: those
// significant in what the decoder reconstructs with few significant neighbours (none in the
// strictest rules) and a magnitude under 5/4 to 3 steps of the lowest coded bit-plane. Each
// strength is judged on the picture a decoder reconstructs, against the allocation of today's
// coefficients; the best is taken again from its own allocation (a second round), and it is kept
// only when its picture error is smaller, so the choice never loses. Internal to the encoder.
#pragma once

#include "engine/j2k/block_coder.h"
#include "engine/j2k/error_meter.h"
#include "engine/j2k/picture_domain_pick.h"
#include "engine/j2k/rate_control.h"
#include "engine/j2k/tile_coding.h"

#include <cstdint>
#include <vector>

namespace ostrel::j2k {

class CoefficientChoice {
public:
    CoefficientChoice(TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t packetBudget,
                      const AllocationChoices& choices);

    // Whether the choice runs: asked for, on pictures that get every try of the picture-domain pick.
    bool Applies(const PictureDomainPick& pick) const;

    // `chosen`: the allocation to write so far, `plain` the allocation of today's coefficients.
    // Returns the allocation to write; when a choice wins, tile.coded and tile.rateBlocks hold its
    // blocks. The pick's winning try is allocated again for every candidate.
    std::vector<BlockContribution> Run(std::vector<BlockContribution> chosen,
                                       const std::vector<BlockContribution>& plain, const PictureDomainPick& pick);

    // True when the last Run changed the tile's blocks.
    bool Changed() const { return changed_; }

private:
    // A candidate coding of the tile's blocks and its allocation.
    struct Variant {
        bool changed = false;
        std::vector<CodedBlock> coded;
        std::vector<RateBlock> rateBlocks;
        std::vector<BlockContribution> allocation;
    };

    // One way of coding a block: which coefficients are zeroed, the bytes it saves at the block's
    // pass count and the weighted error it adds (against the true coefficients).
    struct Option {
        CodedBlock coded;
        std::int64_t bytesSaved = 0;
        Weighted errorAdded = 0;
    };

    bool TryVariant(Variant& v, const PictureDomainPick& pick, std::uint64_t& bestError);
    void Swap(Variant& v);
    std::vector<std::vector<Option>> Options(const std::vector<CodedBlock>& coded,
                                             const std::vector<BlockContribution>& allocation);
    std::vector<Weighted> Slopes(const std::vector<CodedBlock>& coded,
                                 const std::vector<BlockContribution>& allocation) const;
    Variant Select(const std::vector<std::vector<Option>>& options, Weighted lambda);
    bool ZeroIsolated(const BlockPlace& p, int plane, int factor, int neighbours);

    TileCoding& tile_;
    const BlockErrorProbe& probe_;
    std::uint64_t packetBudget_;
    AllocationChoices choices_;
    PictureErrorMeter meter_;
    CodeBlockEncoder encoder_;
    std::vector<std::int32_t> work_, decoded_, basisDecoded_;
    bool changed_ = false;
};

}  // namespace ostrel::j2k
