#include "engine/j2k/coefficient_choice.h"

#include "engine/j2k/geometry.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace ostrel::j2k {

namespace {

// The coefficient choice costs about as much again as the picture-domain pick: only pictures that
// get all of its tries (the desktop program's 137 x 100 colour has 41,100 samples).
constexpr std::uint64_t kCoefficientChoiceSamples = kPictureDomainWork / kPictureDomainTries;

constexpr int kRounds = 2;

// The strengths tried on every block: {factor, neighbours} zeroes the coefficients under factor / 4
// steps of the lowest coded bit-plane with at most `neighbours` of their eight neighbours significant.
constexpr std::pair<int, int> kRules[] = {{5, 0}, {6, 0}, {8, 0}, {12, 0}, {5, 8}, {6, 8}, {8, 2}, {8, 8}};

// How many of the eight neighbours of (x, y) inside block `p` are significant in `decoded`.
int SignificantNeighbours(const std::vector<std::int32_t>& decoded, const BlockPlace& p, int x, int y) {
    int significant = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= p.width || yy >= p.height) continue;
            significant += decoded[static_cast<std::size_t>(yy) * p.width + xx] != 0;
        }
    return significant;
}

}  // namespace

CoefficientChoice::CoefficientChoice(TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t packetBudget,
                                     const AllocationChoices& choices)
    : tile_(tile), probe_(probe), packetBudget_(packetBudget), choices_(choices) {}

bool CoefficientChoice::Applies(const PictureDomainPick& pick) const {
    return choices_.chooseCoefficients && pick.Applies() &&
           tile_.pixels * static_cast<std::size_t>(tile_.nc) <= kCoefficientChoiceSamples;
}

std::vector<BlockContribution> CoefficientChoice::Run(std::vector<BlockContribution> chosen,
                                                      const std::vector<BlockContribution>& plain,
                                                      const PictureDomainPick& pick) {
    std::uint64_t bestError = meter_.Error(tile_, chosen);
    Variant best;
    std::vector<CodedBlock> basisCoded = tile_.coded;
    std::vector<BlockContribution> basis = plain;
    for (int round = 0; round < kRounds; ++round) {
        bool improved = false;
        const std::vector<std::vector<Option>> options = Options(basisCoded, basis);
        for (const Weighted lambda : Slopes(basisCoded, basis)) {
            Variant v = Select(options, lambda);
            if (!v.changed || !TryVariant(v, pick, bestError)) continue;
            best = std::move(v);
            improved = true;
        }
        if (!improved) break;
        basisCoded = best.coded;
        basis = best.allocation;
    }
    if (!best.changed) return chosen;
    Swap(best);
    changed_ = true;
    return best.allocation;
}

// The plain allocation of the variant's blocks and the one of the try that won the picture-domain
// pick: the one whose picture error is smallest goes into v.allocation and its error into
// `bestError` when that is below `bestError`. True when it is.
bool CoefficientChoice::TryVariant(Variant& v, const PictureDomainPick& pick, std::uint64_t& bestError) {
    Swap(v);
    std::vector<std::vector<BlockContribution>> allocations = {
        AllocateLayer(tile_.rateBlocks, tile_.packets(), packetBudget_, probe_, nullptr, choices_)};
    if (auto replayed = pick.Replay()) allocations.push_back(std::move(*replayed));
    bool better = false;
    for (auto& allocation : allocations) {
        const std::uint64_t error = meter_.Error(tile_, allocation);
        if (error < bestError) bestError = error, v.allocation = std::move(allocation), better = true;
    }
    Swap(v);
    return better;
}

// Exchanges the variant's blocks with the tile's (the rate blocks point into their own coded
// blocks, whose storage moves with the vector).
void CoefficientChoice::Swap(Variant& v) {
    std::swap(v.coded, tile_.coded);
    std::swap(v.rateBlocks, tile_.rateBlocks);
}

// Per block, the codings with isolated coefficients under 5/4, 6/4, 2 and 3 steps of the lowest
// coded bit-plane zeroed, where that saves bytes.
std::vector<std::vector<CoefficientChoice::Option>> CoefficientChoice::Options(
    const std::vector<CodedBlock>& coded, const std::vector<BlockContribution>& allocation) {
    const std::vector<BlockPlace>& places = tile_.places();
    std::vector<std::vector<Option>> options(places.size());
    for (std::size_t b = 0; b < places.size(); ++b) {
        const BlockPlace& p = places[b];
        const CodedBlock& cb = coded[b];
        const int k = allocation[b].passes;
        const int plane = PassBitPlane(cb.bitPlanes, k);
        if (k == 0 || plane <= 0 || CutInsidePass(allocation[b], cb)) continue;
        const std::int64_t before = BlockError(tile_, p, cb, k, allocation[b].length, decoded_);
        basisDecoded_ = decoded_;
        for (const auto& [factor, neighbours] : kRules) {
            if (!ZeroIsolated(p, plane, factor, neighbours)) continue;
            Option o;
            encoder_.Encode(work_.data(), static_cast<std::size_t>(p.width), p.width, p.height, p.band, o.coded,
                            std::max(0, plane - 2));
            if (o.coded.bitPlanes != cb.bitPlanes || static_cast<int>(o.coded.passes.size()) < k) continue;
            const std::size_t length = o.coded.passes[static_cast<std::size_t>(k - 1)].length;
            o.bytesSaved = static_cast<std::int64_t>(allocation[b].length) - static_cast<std::int64_t>(length);
            if (o.bytesSaved <= 0) continue;
            const std::int64_t after = BlockError(tile_, p, o.coded, k, static_cast<std::uint32_t>(length), decoded_);
            o.errorAdded = static_cast<Weighted>(after - before) * tile_.rateBlocks[b].weight;
            options[b].push_back(std::move(o));
        }
    }
    return options;
}

// The slopes the budget sets (weighted error per byte): the steepest pass left out, half and a
// quarter of it, and the least steep pass taken.
std::vector<Weighted> CoefficientChoice::Slopes(const std::vector<CodedBlock>& coded,
                                                const std::vector<BlockContribution>& allocation) const {
    Weighted steepestOut = 0, leastIn = -1;
    for (std::size_t b = 0; b < allocation.size(); ++b) {
        const CodedBlock& cb = coded[b];
        const int k = allocation[b].passes;
        const std::int64_t w = tile_.rateBlocks[b].weight;
        auto slope = [&](int pass) -> Weighted {  // of pass `pass` (1-based), 0 when it has no bytes
            const std::size_t end = cb.passes[static_cast<std::size_t>(pass - 1)].length;
            const std::size_t start = pass > 1 ? cb.passes[static_cast<std::size_t>(pass - 2)].length : 0;
            if (end <= start) return 0;
            return PassGain(cb, pass, w) / static_cast<Weighted>(end - start);
        };
        if (k < static_cast<int>(cb.passes.size())) steepestOut = std::max(steepestOut, slope(k + 1));
        if (k > 0) {
            const Weighted s = slope(k);
            if (s > 0 && (leastIn < 0 || s < leastIn)) leastIn = s;
        }
    }
    std::vector<Weighted> slopes = {steepestOut, steepestOut / 2, steepestOut / 4};
    if (leastIn > 0) slopes.push_back(leastIn);
    return slopes;
}

// Per block the option that gains most at slope `lambda` (bytes saved times lambda over the error
// added), today's coding when none gains.
CoefficientChoice::Variant CoefficientChoice::Select(const std::vector<std::vector<Option>>& options, Weighted lambda) {
    Variant v;
    v.coded = tile_.coded;
    v.rateBlocks = tile_.rateBlocks;
    for (std::size_t b = 0; b < options.size(); ++b) {
        v.rateBlocks[b].coded = &v.coded[b];
        const Option* bestOption = nullptr;
        Weighted bestScore = 0;
        for (const Option& o : options[b]) {
            const Weighted score = lambda * o.bytesSaved - o.errorAdded;
            if (score > bestScore) bestScore = score, bestOption = &o;
        }
        if (!bestOption) continue;
        v.coded[b] = bestOption->coded;
        v.rateBlocks[b].zeroBitPlanes = MaxBitPlanes(tile_.places()[b].band) - v.coded[b].bitPlanes;
        v.changed = true;
    }
    return v;
}

// work_ = the block's coefficients (clipped as coded) with the chosen ones zeroed; false when
// none is.
bool CoefficientChoice::ZeroIsolated(const BlockPlace& p, int plane, int factor, int neighbours) {
    work_.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    CopyClipped(tile_, p, work_.data(), static_cast<std::size_t>(p.width));
    const std::int64_t bound = static_cast<std::int64_t>(factor) << plane;  // 4 x factor/4 x 2^plane
    bool any = false;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * p.width + x;
            if (basisDecoded_[i] == 0 || 4 * static_cast<std::int64_t>(std::abs(work_[i])) >= bound) continue;
            if (SignificantNeighbours(basisDecoded_, p, x, y) <= neighbours) work_[i] = 0, any = true;
        }
    return any;
}

}  // namespace ostrel::j2k
