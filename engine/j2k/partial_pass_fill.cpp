#include "engine/j2k/partial_pass_fill.h"

#include "engine/j2k/error_meter.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ostrel::j2k {

namespace {

constexpr int kRounds = 3;
constexpr std::size_t kCandidates = 4;

}  // namespace

PartialPassFill::PartialPassFill(TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t packetBudget)
    : tile_(tile), probe_(probe), packetBudget_(packetBudget) {}

void PartialPassFill::Run(std::vector<BlockContribution>& chosen, bool judgeInPicture) {
    const std::vector<CodedBlock> before = judgeInPicture ? tile_.coded : std::vector<CodedBlock>{};
    const std::vector<BlockContribution> was = chosen;
    Fill(chosen);
    if (!judgeInPicture || !ModifiedAny()) return;
    // Assigned element by element: the rate blocks keep pointing at the tile's blocks.
    PictureErrorMeter meter;
    const std::uint64_t error = meter.Error(tile_, chosen);
    const std::vector<CodedBlock> filled = tile_.coded;
    tile_.coded = before;
    if (meter.Error(tile_, was) <= error) chosen = was, modified_.clear();
    else tile_.coded = filled;
}

// Up to kRounds times: of the best few candidates, the block whose next pass ended early gains
// most, taken with its new coding.
void PartialPassFill::Fill(std::vector<BlockContribution>& chosen) {
    for (int round = 0; round < kRounds; ++round) {
        const std::size_t used = PacketBytes(chosen, tile_.packets());
        if (used >= packetBudget_) return;
        Weighted bestGain = 0;
        std::size_t bestBlock = 0;
        CodedBlock best;
        for (const auto& [slope, b] : Candidates(chosen)) {
            CodedBlock trial;
            const Weighted gain = TryBlock(b, chosen, used, trial);
            if (gain > bestGain) bestGain = gain, bestBlock = b, best = std::move(trial);
        }
        if (bestGain <= 0) return;
        const int passes = chosen[bestBlock].passes + 1;
        tile_.coded[bestBlock] = std::move(best);
        chosen[bestBlock].passes = passes;
        chosen[bestBlock].length =
            static_cast<std::uint32_t>(tile_.coded[bestBlock].passes[static_cast<std::size_t>(passes - 1)].length);
        modified_.insert(bestBlock);
    }
}

// Blocks at a pass boundary whose next pass codes new significance (a significance or cleanup
// pass), steepest next pass first, at most kCandidates.
std::vector<PartialPassFill::Candidate> PartialPassFill::Candidates(
    const std::vector<BlockContribution>& chosen) const {
    std::vector<Candidate> order;
    for (std::size_t b = 0; b < chosen.size(); ++b) {
        const CodedBlock& cb = tile_.coded[b];
        const int k = chosen[b].passes;
        if (tile_.rateBlocks[b].zeroBitPlanes < 0 || modified_.count(b) || k >= static_cast<int>(cb.passes.size()))
            continue;
        if (CutInsidePass(chosen[b], cb) || IsRefinementPass(k + 1)) continue;
        const std::size_t bytes = cb.passes[static_cast<std::size_t>(k)].length - chosen[b].length;
        const Weighted gain = PassGain(cb, k + 1, tile_.rateBlocks[b].weight);
        if (gain > 0) order.push_back({gain / static_cast<Weighted>(std::max<std::size_t>(bytes, 1)), b});
    }
    std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& c) {
        return a.first != c.first ? a.first > c.first : a.second < c.second;
    });
    if (order.size() > kCandidates) order.resize(kCandidates);
    return order;
}

// The one packet that holds block b.
PacketLayout PartialPassFill::PacketOf(std::size_t b) const {
    for (const auto& packet : tile_.packets())
        for (const PacketBand& band : packet)
            if (b >= band.first && b < band.first + BlockCount(band)) return {packet};
    return {};
}

// The largest gain from block b's next pass ending early within the budget; `out` gets the block
// coded that way.
Weighted PartialPassFill::TryBlock(std::size_t b, const std::vector<BlockContribution>& chosen, std::size_t used,
                                   CodedBlock& out) {
    const BlockPlace& p = tile_.places()[b];
    const CodedBlock& cb = tile_.coded[b];
    const int k = chosen[b].passes;
    const int plane = PassBitPlane(cb.bitPlanes, k + 1);
    // The coefficients as coded (clipped to the header's bit-planes) and what the included passes
    // make of them.
    const std::size_t width = static_cast<std::size_t>(p.width);
    original_.resize(width * static_cast<std::size_t>(p.height));
    CopyClipped(tile_, p, original_.data(), width);
    decoded_.resize(original_.size());
    DecodeBlock(cb, k, chosen[b].length, p, decoded_.data(), width);
    const std::int64_t before = probe_(b, k, chosen[b].length);
    std::vector<BlockContribution> trial = chosen;
    // Only the block's packet changes: the packet bytes are the others' and its own.
    const PacketLayout own = PacketOf(b);
    const std::size_t others = used - PacketBytes(chosen, own);
    // Scan position of (x, y): stripes of four rows, column by column (D.1).
    auto position = [&](int x, int y) {
        return static_cast<std::size_t>(y / 4) * 4 * width + 4 * static_cast<std::size_t>(x) + y % 4;
    };
    const std::size_t end = static_cast<std::size_t>((p.height + 3) / 4) * 4 * width;
    CodedBlock coded;
    // Codes the block with the next pass stopping at scan position `cut`; the packet bytes then.
    auto codeWithCut = [&](std::size_t cut) -> std::size_t {
        modifiedCoefficients_ = original_;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                if (decoded_[i] == 0 && position(x, y) >= cut) modifiedCoefficients_[i] = 0;
            }
        encoder_.Encode(modifiedCoefficients_.data(), width, p.width, p.height, p.band, coded, std::max(plane, 0));
        if (coded.bitPlanes != cb.bitPlanes || static_cast<int>(coded.passes.size()) < k + 1) return SIZE_MAX;
        trial[b].passes = k + 1;
        trial[b].length = static_cast<std::uint32_t>(coded.passes[static_cast<std::size_t>(k)].length);
        return others + PacketBytes(trial, own);
    };
    // The largest cut that fits, by bisection (bytes grow with the cut, nearly always).
    std::size_t lo = 0, hi = end;
    if (codeWithCut(hi) <= packetBudget_) return 0;  // the whole pass would have fitted: not ours
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (codeWithCut(mid) <= packetBudget_) lo = mid;
        else hi = mid;
    }
    if (lo == 0 || codeWithCut(lo) > packetBudget_) return 0;
    // The exact error of the decoded block against the true coefficients.
    const std::int64_t after = BlockError(tile_, p, coded, k + 1, trial[b].length, decoded_);
    if (after >= before) return 0;
    out = std::move(coded);
    return static_cast<Weighted>(before - after) * tile_.rateBlocks[b].weight;
}

}  // namespace ostrel::j2k
