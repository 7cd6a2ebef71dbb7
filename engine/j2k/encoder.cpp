#include "engine/j2k/encoder.h"

#include "engine/error.h"
#include "engine/j2k/block_coder.h"
#include "engine/j2k/colour_transform.h"
#include "engine/j2k/markers.h"
#include "engine/j2k/packet.h"
#include "engine/j2k/wavelet.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace ostrel::j2k {

namespace {

// Allocations are compared by the error in the picture while the decoding this takes (samples
// times allocations decoded) stays under this bound: the desktop program's pictures (137 x 100
// colour) get all the tries, larger ones fewer, and pictures over 200,000 samples none.
constexpr std::uint64_t kPictureDomainWork = 400000;
constexpr std::uint64_t kPictureDomainTries = 8;  // allocations besides the first
// The coefficient choice costs about as much again as the picture-domain pick: only pictures that
// get all of its tries (the desktop program's 137 x 100 colour has 41,100 samples).
constexpr std::uint64_t kCoefficientChoiceSamples = kPictureDomainWork / kPictureDomainTries;

// The fixed header's exponent of a band: its first four subbands are LL, HL, LH and HH.
int Exponent(Band band) { return kFixedExponents[static_cast<std::size_t>(band)]; }

}  // namespace

int MaxBitPlanes(Band band) { return kGuardBits + Exponent(band) - 1; }

std::uint64_t EmptyLayerSize(std::size_t mainHeader, int components, int width, int height) {
    return mainHeader + Sot::kBytes + kMarkerBytes + PacketCount(components, width, height) + kMarkerBytes;
}

namespace {

// The tile's coefficients and its coded blocks: what every later stage reads.
struct TileCoding {
    const Image& image;
    int nc, w, h;
    std::size_t pixels;
    std::vector<std::int32_t> coefficients;  // one plane per component, transformed
    std::int32_t* planes[3] = {};
    TileGeometry geometry;
    std::vector<CodedBlock> coded;
    std::vector<RateBlock> rateBlocks;
    bool anyClipped = false;

    const std::vector<BlockPlace>& places() const { return geometry.blocks; }
    const PacketLayout& packets() const { return geometry.packets; }
    std::int32_t* At(const BlockPlace& p) const {
        return planes[p.component] + static_cast<std::size_t>(p.y0) * static_cast<std::size_t>(w) + p.x0;
    }
};

// Colour transform and wavelet, in place in one buffer per component.
void TransformPicture(TileCoding& tile) {
    tile.coefficients.resize(tile.pixels * static_cast<std::size_t>(tile.nc));
    for (int c = 0; c < 3; ++c) tile.planes[c] = tile.coefficients.data() + static_cast<std::size_t>(c) * tile.pixels;
    ForwardDcShiftAndColourTransform(tile.image.samples.data(), tile.pixels, tile.nc, tile.planes);
    for (int c = 0; c < tile.nc; ++c) ForwardWavelet(tile.planes[c], static_cast<std::size_t>(tile.w), tile.w, tile.h);
}

// Code-blocks in packet order (LRCP: resolution, component, precinct), each subband's blocks of
// the precinct in raster order (B.7). The header allows a subband Mb magnitude bit-planes. Strong
// colour contrasts can push a chroma coefficient past 2^Mb - 1 (the transforms add bits the
// exponents do not count); such a block is coded with its magnitudes clipped to what the header
// can carry, a small error in place of a lost block. The picture is then not lossless at any budget.
void CodeBlocks(TileCoding& tile) {
    const std::vector<BlockPlace>& places = tile.places();
    tile.coded.assign(places.size(), {});
    tile.rateBlocks.assign(places.size(), {});
    std::vector<std::int32_t> clipped(static_cast<std::size_t>(kBlockSide) * kBlockSide);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const BlockPlace& p = places[i];
        const std::int32_t limit = (std::int32_t{1} << MaxBitPlanes(p.band)) - 1;
        const std::int32_t* source = tile.At(p);
        std::size_t stride = static_cast<std::size_t>(tile.w);
        bool over = false;
        for (int y = 0; y < p.height && !over; ++y)
            for (int x = 0; x < p.width; ++x)
                over = over || source[static_cast<std::size_t>(y) * stride + x] > limit ||
                       source[static_cast<std::size_t>(y) * stride + x] < -limit;
        if (over) {
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    clipped[static_cast<std::size_t>(y) * kBlockSide + x] =
                        std::clamp(source[static_cast<std::size_t>(y) * stride + x], -limit, limit);
            source = clipped.data();
            stride = kBlockSide;
            tile.anyClipped = true;
        }
        tile.coded[i] = EncodeCodeBlock(source, stride, p.width, p.height, p.band);
        tile.rateBlocks[i].coded = &tile.coded[i];
        tile.rateBlocks[i].zeroBitPlanes = MaxBitPlanes(p.band) - tile.coded[i].bitPlanes;
        tile.rateBlocks[i].weight = SubbandWeight(p.band, p.level, p.component, tile.nc);
    }
}

// Squared error against the true coefficients of block `p` as a decoder makes it from the first
// `length` bytes of `cb` with `passes` passes.
std::int64_t DecodedError(const TileCoding& tile, const BlockPlace& p, const CodedBlock& cb, int passes,
                          std::uint32_t length, std::vector<std::int32_t>& decoded) {
    decoded.resize(static_cast<std::size_t>(p.width) * p.height);
    DecodeCodeBlock(cb.codeword.data(), length, cb.bitPlanes, passes, p.width, p.height, p.band, decoded.data(),
                    static_cast<std::size_t>(p.width));
    const std::int32_t* truth = tile.At(p);
    std::int64_t error = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::int64_t d = static_cast<std::int64_t>(truth[static_cast<std::size_t>(y) * tile.w + x]) -
                                   decoded[static_cast<std::size_t>(y) * p.width + x];
            error += d * d;
        }
    return error;
}

// What a decoder makes of a block from a prefix of its codeword, against the coefficients.
BlockErrorProbe MakeProbe(const TileCoding& tile, std::vector<std::int32_t>& decoded) {
    return [&tile, &decoded](std::size_t b, int passes, std::uint32_t length) {
        return DecodedError(tile, tile.places()[b], tile.coded[b], passes, length, decoded);
    };
}

// The picture a decoder reconstructs from the chosen contributions, into `planes` (zeroed
// beforehand by the caller, or holding nothing the decoded blocks do not overwrite) and `samples`.
void Reconstruct(const TileCoding& tile, const std::vector<BlockContribution>& chosen, std::int32_t* const* planes,
                 bool skipEmpty, std::uint8_t* samples) {
    const std::vector<BlockPlace>& places = tile.places();
    for (std::size_t i = 0; i < places.size(); ++i) {
        const BlockPlace& p = places[i];
        if (skipEmpty && chosen[i].passes == 0) continue;
        DecodeCodeBlock(tile.coded[i].codeword.data(), chosen[i].length, tile.coded[i].bitPlanes, chosen[i].passes,
                        p.width, p.height, p.band,
                        planes[p.component] + static_cast<std::size_t>(p.y0) * static_cast<std::size_t>(tile.w) + p.x0,
                        static_cast<std::size_t>(tile.w));
    }
    for (int c = 0; c < tile.nc; ++c) InverseWavelet(planes[c], static_cast<std::size_t>(tile.w), tile.w, tile.h);
    InverseColourTransformAndDcShift(planes, tile.pixels, tile.nc, samples);
}

// Squared error of the picture a decoder reconstructs from the contributions.
class PictureErrorMeter {
public:
    std::uint64_t Error(const TileCoding& tile, const std::vector<BlockContribution>& contributions) {
        scratch_.assign(tile.coefficients.size(), 0);
        samples_.resize(tile.image.samples.size());
        std::int32_t* sp[3] = {scratch_.data(), scratch_.data() + tile.pixels, scratch_.data() + 2 * tile.pixels};
        Reconstruct(tile, contributions, sp, true, samples_.data());
        std::uint64_t error = 0;
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const int d = static_cast<int>(samples_[i]) - tile.image.samples[i];
            error += static_cast<std::uint64_t>(d * d);
        }
        return error;
    }

private:
    std::vector<std::int32_t> scratch_;
    std::vector<std::uint8_t> samples_;
};

// The weighting policy. The allocator minimises the weighted error of the coefficients, a close
// but not exact stand-in for the error of the 8-bit picture (rounding in the inverse transforms,
// clamping). For small pictures, where a few bytes decide, the allocations for the budget and a
// few bytes under it (at most half a percent, from budgets of 400 bytes) are decoded as a decoder
// would and the one with the smallest error in the picture is kept (ties: the earlier, fuller one).
class PictureDomainPick {
public:
    PictureDomainPick(const TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t budget,
                      std::uint64_t overhead, const AllocationChoices& choices)
        : tile_(tile), probe_(probe), budget_(budget), overhead_(overhead),
          packetBudget_(budget > overhead ? budget - overhead : 0), choices_(choices),
          samplesPerTry_(tile.pixels * static_cast<std::size_t>(tile.nc)) {}

    bool Applies() const {
        return choices_.pickInPictureDomain && kPictureDomainWork / samplesPerTry_ > 1 && packetBudget_ > ByteTries();
    }

    // The best of the candidate allocations, `first` (the plain allocation) among them.
    std::vector<BlockContribution> Choose(std::vector<BlockContribution> first) {
        chosen_ = std::move(first);
        bestError_ = PictureError(chosen_);
        seen_ = {chosen_};
        winner_.reset();
        for (const Try& t : Tries()) Consider(t);
        return chosen_;
    }

    // The allocation of the try that won the last Choose, for the tile's blocks as they are now
    // (nothing when the plain allocation won).
    std::optional<std::vector<BlockContribution>> Replay() const {
        if (!winner_) return std::nullopt;
        std::vector<BlockContribution> allocation = Allocate(*winner_);
        if (!FillsEnough(allocation)) return std::nullopt;
        return allocation;
    }

private:
    // One candidate: the budget less `less` bytes; without the swap-in; or a nearby weighting.
    struct Try {
        std::uint64_t less = 0;
        bool withoutSwap = false;
        bool weighting = false;
        int chroma = 0, tilt = 0;
    };

    // The subband and colour weights are those of the linear transforms over an endless picture;
    // borders everywhere in a small picture and the rounding of the reversible transforms move
    // the true picture error away from them. So the allocations for the full budget under nearby
    // weightings are decoded too: the chroma weight times 2^(k/4) and the weight of decomposition
    // level L times (20 + t L) / 20, for the (k, t) below (k = 0 only for gray), as many as three
    // times the decoding work of the tries above allows.
    static constexpr std::int64_t kChroma[] = {512, 609, 724, 861, 1024, 1218, 1448, 1722, 2048};  // 1024 * 2^(k/4)
    static constexpr int kChromaSteps = 4;

    std::vector<Try> Tries() const {
        std::vector<Try> tries;
        const std::uint64_t count = ByteTries();
        for (std::uint64_t less = 1; count > 1 && less <= count && less < packetBudget_; ++less) tries.push_back({less});
        // The swap-in trusts the coefficient-domain model most; the allocation without it too.
        if (choices_.swapIn) tries.push_back({0, true});
        constexpr std::pair<int, int> kWeightings[] = {{-4, 0}, {4, 0}, {-2, 0}, {2, 0},  {0, 1},  {0, -1},
                                                       {0, 2},  {0, -2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}};
        std::uint64_t weightingTries = 3 * kPictureDomainWork / samplesPerTry_;
        for (const auto& [k, t] : kWeightings) {
            if ((tile_.nc == 1 && k != 0) || weightingTries == 0) continue;
            --weightingTries;
            tries.push_back({0, false, true, k, t});
        }
        return tries;
    }

    std::uint64_t ByteTries() const {
        return std::min({kPictureDomainTries, budget_ / 200,  // at most 0.5 % given up
                         kPictureDomainWork / samplesPerTry_});
    }

    std::vector<BlockContribution> Allocate(const Try& t) const {
        AllocationChoices choices = choices_;
        if (t.withoutSwap) choices.swapIn = false;
        if (!t.weighting) return AllocateLayer(tile_.rateBlocks, tile_.packets(), packetBudget_ - t.less, probe_, nullptr, choices);
        const std::vector<BlockPlace>& places = tile_.places();
        std::vector<RateBlock> weighted = tile_.rateBlocks;
        for (std::size_t i = 0; i < weighted.size(); ++i) {
            if (places[i].component > 0) weighted[i].weight = weighted[i].weight * kChroma[t.chroma + kChromaSteps] / 1024;
            weighted[i].weight = weighted[i].weight * (20 + t.tilt * places[i].level) / 20;
        }
        return AllocateLayer(weighted, tile_.packets(), packetBudget_, probe_, nullptr, choices);
    }

    std::uint64_t PictureError(const std::vector<BlockContribution>& contributions) {
        return meter_.Error(tile_, contributions);
    }

    // Fewer bytes can give a smaller allocation than asked for: never below 99.5 %.
    bool FillsEnough(const std::vector<BlockContribution>& allocation) const {
        return 200 * (overhead_ + PacketBytes(allocation, tile_.packets())) >= 199 * budget_;
    }

    void Consider(const Try& t) {
        std::vector<BlockContribution> other = Allocate(t);
        if (std::find(seen_.begin(), seen_.end(), other) != seen_.end()) return;
        if (!FillsEnough(other)) return;
        const std::uint64_t error = PictureError(other);
        if (error < bestError_) bestError_ = error, chosen_ = other, winner_ = t;
        seen_.push_back(std::move(other));
    }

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

// The coefficient choice. Where a block's coding stops above bit-plane 0, some coefficients that
// the included passes make significant cost more than they give: one alone among insignificant
// neighbours pays its significance in the coder's cheapest contexts being broken, its sign, and the
// neighbours' contexts after it, for the error of a value barely above the last coded bit-plane.
// Such coefficients are set to zero and the blocks coded again; the rate control then spends the
// bytes elsewhere. Which coefficients: those significant in what the decoder reconstructs, none of
// whose eight neighbours is, with a magnitude under kFactors[i] / 4 times the step of the lowest
// coded bit-plane. Each strength is judged on the picture a decoder reconstructs, against the
// allocation of today's coefficients; the best is taken again from its own allocation (a second
// round), and it is kept only when its picture error is smaller, so the choice never loses.
class CoefficientChoice {
public:
    CoefficientChoice(TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t packetBudget,
                      const AllocationChoices& choices)
        : tile_(tile), probe_(probe), packetBudget_(packetBudget), choices_(choices) {}

    // `chosen`: the allocation of today's coefficients and `error` its picture error. Returns the
    // allocation to write; when a choice wins, tile.coded and tile.rateBlocks hold its blocks.
    std::vector<BlockContribution> Run(std::vector<BlockContribution> chosen, const std::vector<BlockContribution>& plain,
                                       PictureDomainPick* pick) {
        constexpr int kRounds = 2;
        std::uint64_t bestError = meter_.Error(tile_, chosen);
        Variant best;
        std::vector<CodedBlock> basisCoded = tile_.coded;
        std::vector<BlockContribution> basis = plain;
        for (int round = 0; round < kRounds; ++round) {
            bool improved = false;
            const std::vector<std::vector<Option>> options = Options(basisCoded, basis);
            for (const Weighted lambda : Slopes(basisCoded, basis)) {
                Variant v = Select(options, lambda);
                if (!v.changed) continue;
                Swap(v);
                // The plain allocation, and the one of the try that won the picture-domain pick.
                std::vector<std::vector<BlockContribution>> allocations = {
                    AllocateLayer(tile_.rateBlocks, tile_.packets(), packetBudget_, probe_, nullptr, choices_)};
                if (pick)
                    if (auto replayed = pick->Replay()) allocations.push_back(std::move(*replayed));
                bool better = false;
                for (auto& allocation : allocations) {
                    const std::uint64_t error = meter_.Error(tile_, allocation);
                    if (error < bestError) bestError = error, v.allocation = std::move(allocation), better = true;
                }
                Swap(v);
                if (better) best = std::move(v), improved = true;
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

    bool Changed() const { return changed_; }

private:
    struct Variant {
        bool changed = false;
        std::vector<CodedBlock> coded;
        std::vector<RateBlock> rateBlocks;
        std::vector<BlockContribution> allocation;
    };

    // Exchanges the variant's blocks with the tile's (the rate blocks point into their own coded
    // blocks, whose storage moves with the vector).
    void Swap(Variant& v) {
        std::swap(v.coded, tile_.coded);
        std::swap(v.rateBlocks, tile_.rateBlocks);
    }

    // One way of coding a block: which coefficients are zeroed, the bytes it saves at the block's
    // pass count and the weighted error it adds (against the true coefficients).
    struct Option {
        CodedBlock coded;
        std::int64_t bytesSaved = 0;
        Weighted errorAdded = 0;
    };

    // Per block, the codings with isolated coefficients under 5/4, 6/4, 2 and 3 steps of the
    // lowest coded bit-plane zeroed, where that saves bytes.
    std::vector<std::vector<Option>> Options(const std::vector<CodedBlock>& coded,
                                             const std::vector<BlockContribution>& allocation) {
        constexpr std::pair<int, int> kRules[] = {{5, 0}, {6, 0}, {8, 0}, {12, 0}, {5, 8}, {6, 8}, {8, 2}, {8, 8}};
        const std::vector<BlockPlace>& places = tile_.places();
        std::vector<std::vector<Option>> options(places.size());
        for (std::size_t b = 0; b < places.size(); ++b) {
            const BlockPlace& p = places[b];
            const CodedBlock& cb = coded[b];
            const int k = allocation[b].passes;
            const int plane = cb.bitPlanes - 1 - (k + 1) / 3;  // bit-plane of pass k
            if (k == 0 || plane <= 0 || allocation[b].length != cb.passes[static_cast<std::size_t>(k - 1)].length) continue;
            const std::int64_t before = BlockError(p, cb, k, allocation[b].length);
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
                o.errorAdded = static_cast<Weighted>(BlockError(p, o.coded, k, static_cast<std::uint32_t>(length)) - before) *
                               tile_.rateBlocks[b].weight;
                options[b].push_back(std::move(o));
            }
        }
        return options;
    }

    // The slopes the budget sets (weighted error per byte): the steepest pass left out, half and a
    // quarter of it, and the least steep pass taken.
    std::vector<Weighted> Slopes(const std::vector<CodedBlock>& coded, const std::vector<BlockContribution>& allocation) const {
        Weighted steepestOut = 0, leastIn = -1;
        for (std::size_t b = 0; b < allocation.size(); ++b) {
            const CodedBlock& cb = coded[b];
            const int k = allocation[b].passes;
            const std::int64_t w = tile_.rateBlocks[b].weight;
            auto slope = [&](int pass) -> Weighted {  // of pass `pass` (1-based), 0 when it has no bytes
                const std::size_t end = cb.passes[static_cast<std::size_t>(pass - 1)].length;
                const std::size_t start = pass > 1 ? cb.passes[static_cast<std::size_t>(pass - 2)].length : 0;
                if (end <= start) return 0;
                return static_cast<Weighted>(std::llround(cb.passes[static_cast<std::size_t>(pass - 1)].distortionDecrease)) * w /
                       static_cast<Weighted>(end - start);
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

    // Per block the option that gains most at slope `lambda` (bytes saved times lambda over the
    // error added), today's coding when none gains.
    Variant Select(const std::vector<std::vector<Option>>& options, Weighted lambda) {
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

    // Squared error of a block decoded from `passes` passes in `length` bytes of `cb` against the
    // true coefficients.
    std::int64_t BlockError(const BlockPlace& p, const CodedBlock& cb, int passes, std::uint32_t length) {
        return DecodedError(tile_, p, cb, passes, length, decoded_);
    }

    // work_ = the block's coefficients (clipped as coded) with the chosen ones zeroed; false when
    // none is.
    bool ZeroIsolated(const BlockPlace& p, int plane, int factor, int neighbours) {
        const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
        work_.resize(n);
        const std::vector<std::int32_t>& decoded = basisDecoded_;
        const std::int32_t limit = (std::int32_t{1} << MaxBitPlanes(p.band)) - 1;
        const std::int32_t* source = tile_.At(p);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                work_[static_cast<std::size_t>(y) * p.width + x] =
                    std::clamp(source[static_cast<std::size_t>(y) * tile_.w + x], -limit, limit);
        const std::int64_t bound = static_cast<std::int64_t>(factor) << plane;  // 4 x factor/4 x 2^plane
        bool any = false;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * p.width + x;
                if (decoded[i] == 0 || 4 * static_cast<std::int64_t>(std::abs(work_[i])) >= bound) continue;
                int significant = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= p.width || yy >= p.height) continue;
                        significant += decoded[static_cast<std::size_t>(yy) * p.width + xx] != 0;
                    }
                if (significant <= neighbours) work_[i] = 0, any = true;
            }
        return any;
    }

    TileCoding& tile_;
    const BlockErrorProbe& probe_;
    std::uint64_t packetBudget_;
    AllocationChoices choices_;
    PictureErrorMeter meter_;
    CodeBlockEncoder encoder_;
    std::vector<std::int32_t> work_, decoded_, basisDecoded_;
    bool changed_ = false;
};

// The bytes the allocation leaves: whole passes come in steps that can be far larger than what is
// left (a 64 x 64 block's low bit-planes), and a codeword cut inside a pass decodes wrong symbols
// after the cut, so it often loses. Here the block is coded again with its next pass ending early:
// every coefficient from a scan position on that the included passes leave at zero is set to zero,
// so the next pass codes nothing new from there and the codeword, terminated after it, decodes
// exactly. The passes before are unchanged (only bits below the ones they code differ). The scan
// position is the largest that fits; among a few blocks, the one whose exact decoded error falls
// most is taken, and again with what is then left.
class PartialPassFill {
public:
    PartialPassFill(TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t packetBudget)
        : tile_(tile), probe_(probe), packetBudget_(packetBudget) {}

    void Run(std::vector<BlockContribution>& chosen) {
        constexpr int kRounds = 3;
        constexpr std::size_t kCandidates = 4;
        for (int round = 0; round < kRounds; ++round) {
            const std::size_t used = PacketBytes(chosen, tile_.packets());
            if (used >= packetBudget_) return;
            // Candidates: blocks at a pass boundary whose next pass codes new significance
            // (a significance or cleanup pass), steepest next pass first.
            std::vector<std::pair<Weighted, std::size_t>> order;
            for (std::size_t b = 0; b < chosen.size(); ++b) {
                const CodedBlock& cb = tile_.coded[b];
                const int k = chosen[b].passes;
                if (tile_.rateBlocks[b].zeroBitPlanes < 0 || modified_.count(b) || k >= static_cast<int>(cb.passes.size()))
                    continue;
                if (k > 0 && chosen[b].length != cb.passes[static_cast<std::size_t>(k - 1)].length) continue;
                if (k % 3 == 2) continue;  // the next pass is a magnitude refinement
                const std::size_t bytes = cb.passes[static_cast<std::size_t>(k)].length - chosen[b].length;
                const Weighted gain = static_cast<Weighted>(std::llround(cb.passes[static_cast<std::size_t>(k)].distortionDecrease)) *
                                      tile_.rateBlocks[b].weight;
                if (gain > 0) order.push_back({gain / static_cast<Weighted>(std::max<std::size_t>(bytes, 1)), b});
            }
            std::sort(order.begin(), order.end(), [](const auto& a, const auto& c) {
                return a.first != c.first ? a.first > c.first : a.second < c.second;
            });
            if (order.size() > kCandidates) order.resize(kCandidates);
            Weighted bestGain = 0;
            std::size_t bestBlock = 0;
            CodedBlock best;
            for (const auto& [slope, b] : order) {
                CodedBlock trial;
                const Weighted gain = TryBlock(b, chosen, used, trial);
                if (gain > bestGain) bestGain = gain, bestBlock = b, best = std::move(trial);
            }
            if (bestGain <= 0) return;
            const int passes = chosen[bestBlock].passes + 1;
            tile_.coded[bestBlock] = std::move(best);
            chosen[bestBlock].passes = passes;
            chosen[bestBlock].length = static_cast<std::uint32_t>(tile_.coded[bestBlock].passes[static_cast<std::size_t>(passes - 1)].length);
            modified_.insert(bestBlock);
        }
    }

    bool ModifiedAny() const { return !modified_.empty(); }
    void Forget() { modified_.clear(); }

private:
    // The largest gain from block b's next pass ending early within the budget; `out` gets the
    // block coded that way.
    Weighted TryBlock(std::size_t b, const std::vector<BlockContribution>& chosen, std::size_t used, CodedBlock& out) {
        const BlockPlace& p = tile_.places()[b];
        const CodedBlock& cb = tile_.coded[b];
        const int k = chosen[b].passes;
        const int plane = cb.bitPlanes - 1 - (k + 2) / 3;  // bit-plane of pass k + 1
        // The coefficients as coded (clipped to the header's bit-planes) and what the included
        // passes make of them.
        const std::int32_t limit = (std::int32_t{1} << MaxBitPlanes(p.band)) - 1;
        const std::int32_t* source = tile_.At(p);
        const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
        original_.resize(n);
        decoded_.resize(n);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                original_[static_cast<std::size_t>(y) * p.width + x] =
                    std::clamp(source[static_cast<std::size_t>(y) * tile_.w + x], -limit, limit);
        DecodeCodeBlock(cb.codeword.data(), chosen[b].length, cb.bitPlanes, k, p.width, p.height, p.band, decoded_.data(),
                        static_cast<std::size_t>(p.width));
        const std::int64_t before = probe_(b, k, chosen[b].length);
        std::vector<BlockContribution> trial = chosen;
        // Only the block's packet changes: the packet bytes are the others' and its own.
        PacketLayout own;
        for (const auto& packet : tile_.packets())
            for (const PacketBand& band : packet)
                if (b >= band.first && b < band.first + static_cast<std::size_t>(band.blocksWide) * band.blocksHigh)
                    own = {packet};
        const std::size_t others = used - PacketBytes(chosen, own);
        // Scan position of (x, y): stripes of four rows, column by column (D.1).
        auto position = [&](int x, int y) { return static_cast<std::size_t>(y / 4) * 4 * p.width + 4 * static_cast<std::size_t>(x) + y % 4; };
        const std::size_t end = static_cast<std::size_t>((p.height + 3) / 4) * 4 * p.width;
        CodedBlock coded;
        // Codes the block with the next pass stopping at scan position `cut`; the packet bytes then.
        auto codeWithCut = [&](std::size_t cut) -> std::size_t {
            modifiedCoefficients_ = original_;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * p.width + x;
                    if (decoded_[i] == 0 && position(x, y) >= cut) modifiedCoefficients_[i] = 0;
                }
            encoder_.Encode(modifiedCoefficients_.data(), static_cast<std::size_t>(p.width), p.width, p.height, p.band, coded,
                            std::max(plane, 0));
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
        const std::int64_t after = DecodedError(tile_, p, coded, k + 1, trial[b].length, decoded_);
        if (after >= before) return 0;
        out = std::move(coded);
        return static_cast<Weighted>(before - after) * tile_.rateBlocks[b].weight;
    }

    TileCoding& tile_;
    const BlockErrorProbe& probe_;
    std::uint64_t packetBudget_;
    std::set<std::size_t> modified_;
    CodeBlockEncoder encoder_;
    std::vector<std::int32_t> original_, decoded_, modifiedCoefficients_;
};

// ---------------------------------------------------------------------------------------------
// The tile-part (A.4.2), one syntax element after the other as they stand in the stream.

// The packets: each one's header (B.10), then the chosen bytes of its blocks' codewords.
std::vector<std::uint8_t> WritePackets(const TileCoding& tile, const std::vector<BlockContribution>& chosen) {
    std::vector<std::uint8_t> body;
    for (const auto& packet : tile.packets()) {
        std::vector<PrecinctBand> pbands;
        for (const PacketBand& band : packet) pbands.push_back({band.blocksWide, band.blocksHigh, chosen.data() + band.first});
        WritePacketHeader(pbands, body);
        for (const PacketBand& band : packet)
            for (std::size_t i = band.first; i < band.first + static_cast<std::size_t>(band.blocksWide) * band.blocksHigh; ++i)
                body.insert(body.end(), tile.coded[i].codeword.begin(),
                            tile.coded[i].codeword.begin() + static_cast<std::ptrdiff_t>(chosen[i].length));
    }
    return body;
}

// SOT: tile 0, its one tile-part (TPsot 0 of TNsot 1), Psot over SOT, SOD and the packets.
void WriteSot(std::vector<std::uint8_t>& out, std::size_t packetBytes) {
    Sot{.isot = 0, .psot = static_cast<std::uint32_t>(Sot::kBytes + kMarkerBytes + packetBytes), .tpsot = 0, .tnsot = 1}
        .Write(out);
}

void WriteSod(std::vector<std::uint8_t>& out) { PutMarker(out, Marker::SOD); }

void WriteEoc(std::vector<std::uint8_t>& out) { PutMarker(out, Marker::EOC); }

// Lossless when every block decodes exactly. A block is exact when the passes left out reduce the
// error by nothing: the distortion figures are exact, and all passes together leave no error. A
// block cut inside a pass is decoded to see.
bool IsLossless(const TileCoding& tile, const std::vector<BlockContribution>& chosen, const BlockErrorProbe& probe) {
    if (tile.anyClipped) return false;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const int k = chosen[i].passes;
        const auto& passes = tile.coded[i].passes;
        if (k > 0 && chosen[i].length != passes[static_cast<std::size_t>(k - 1)].length) {
            if (probe(i, k, chosen[i].length) != 0) return false;
            continue;
        }
        double left = 0;  // whole numbers: exact in a double
        for (std::size_t j = static_cast<std::size_t>(k); j < passes.size(); ++j) left += passes[j].distortionDecrease;
        if (left != 0) return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeCodestream(const Image& image, const std::vector<std::uint8_t>& mainHeader,
                                           std::uint64_t budget, Image* prediction, EncodeReport* report,
                                           const AllocationChoices& choices) {
    const int nc = image.components, w = image.width, h = image.height;
    if ((nc != 1 && nc != 3) || w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF)
        throw Error("", "picture cannot be encoded: 1 or 3 components, sides 1 to 65,535 pixels");
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (image.samples.size() != pixels * static_cast<std::size_t>(nc))
        throw Error("", "picture samples do not match its size");

    TileCoding tile{image, nc, w, h, pixels, {}, {}, MakeTileGeometry(nc, w, h), {}, {}, false};
    TransformPicture(tile);
    CodeBlocks(tile);
    std::vector<std::int32_t> probeBuffer;
    const BlockErrorProbe probe = MakeProbe(tile, probeBuffer);

    const std::uint64_t overhead = mainHeader.size() + Sot::kBytes + kMarkerBytes + kMarkerBytes;  // SOT, SOD, EOC
    const std::uint64_t packetBudget = budget > overhead ? budget - overhead : 0;
    EncodeReport localReport;
    EncodeReport& rep = report ? *report : localReport;
    rep.blocks = tile.places().size();
    std::vector<BlockContribution> chosen =
        AllocateLayer(tile.rateBlocks, tile.packets(), packetBudget, probe, &rep.allocation, choices);
    PictureDomainPick pick(tile, probe, budget, overhead, choices);
    const std::vector<BlockContribution> plain = chosen;
    if (pick.Applies()) chosen = pick.Choose(std::move(chosen));
    CoefficientChoice coefficientChoice(tile, probe, packetBudget, choices);
    if (choices.chooseCoefficients && pick.Applies() && pixels * static_cast<std::size_t>(nc) <= kCoefficientChoiceSamples) chosen = coefficientChoice.Run(std::move(chosen), plain, &pick);
    PartialPassFill partial(tile, probe, packetBudget);
    if (choices.fillWithPartialPass) {
        // Judged on the coefficients; on small pictures also on the decoded picture, kept only
        // when that gains too.
        const std::vector<CodedBlock> before = pick.Applies() ? tile.coded : std::vector<CodedBlock>{};
        const std::vector<BlockContribution> was = chosen;
        partial.Run(chosen);
        if (pick.Applies() && partial.ModifiedAny()) {
            // Assigned element by element: the rate blocks keep pointing at the tile's blocks.
            PictureErrorMeter meter;
            const std::uint64_t error = meter.Error(tile, chosen);
            const std::vector<CodedBlock> filled = tile.coded;
            tile.coded = before;
            if (meter.Error(tile, was) <= error) chosen = was, partial.Forget();
            else tile.coded = filled;
        }
    }

    const std::vector<std::uint8_t> packets = WritePackets(tile, chosen);
    std::vector<std::uint8_t> out = mainHeader;
    WriteSot(out, packets.size());
    WriteSod(out);
    out.insert(out.end(), packets.begin(), packets.end());
    WriteEoc(out);

    rep.lossless = report != nullptr && !partial.ModifiedAny() && !coefficientChoice.Changed() && IsLossless(tile, chosen, probe);
    if (prediction) {
        prediction->width = w;
        prediction->height = h;
        prediction->components = nc;
        prediction->samples.resize(pixels * static_cast<std::size_t>(nc));
        Reconstruct(tile, chosen, tile.planes, false, prediction->samples.data());
    }
    return out;
}

}  // namespace ostrel::j2k
