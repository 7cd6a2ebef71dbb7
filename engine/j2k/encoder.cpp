#include "engine/j2k/encoder.h"

#include "engine/byte_order.h"
#include "engine/error.h"
#include "engine/j2k/block_coder.h"
#include "engine/j2k/colour_transform.h"
#include "engine/j2k/packet.h"
#include "engine/j2k/wavelet.h"

#include <algorithm>
#include <utility>

namespace ostrel::j2k {

namespace {

constexpr std::size_t kSotBytes = 12;   // SOT marker and its 10-byte segment (A.4.2)
constexpr std::size_t kSodBytes = 2;
constexpr std::size_t kEocBytes = 2;
// Allocations are compared by the error in the picture while the decoding this takes (samples
// times allocations decoded) stays under this bound: the desktop program's pictures (137 x 100
// colour) get all the tries, larger ones fewer, and pictures over 200,000 samples none.
constexpr std::uint64_t kPictureDomainWork = 400000;
constexpr std::uint64_t kPictureDomainTries = 8;  // allocations besides the first

// The fixed header's exponent of a band: its first four subbands are LL, HL, LH and HH.
int Exponent(Band band) { return kFixedExponents[static_cast<std::size_t>(band)]; }

}  // namespace

int MaxBitPlanes(Band band) { return kGuardBits + Exponent(band) - 1; }

std::uint64_t EmptyLayerSize(std::size_t mainHeader, int components, int width, int height) {
    return mainHeader + kSotBytes + kSodBytes + PacketCount(components, width, height) + kEocBytes;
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

// What a decoder makes of a block from a prefix of its codeword, against the coefficients.
BlockErrorProbe MakeProbe(const TileCoding& tile, std::vector<std::int32_t>& decoded) {
    decoded.resize(static_cast<std::size_t>(kBlockSide) * kBlockSide);
    return [&tile, &decoded](std::size_t b, int passes, std::uint32_t length) {
        const BlockPlace& p = tile.places()[b];
        const CodedBlock& cb = tile.coded[b];
        DecodeCodeBlock(cb.codeword.data(), length, cb.bitPlanes, passes, p.width, p.height, p.band,
                        decoded.data(), kBlockSide);
        const std::int32_t* original = tile.At(p);
        std::int64_t error = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::int64_t d = static_cast<std::int64_t>(original[static_cast<std::size_t>(y) * tile.w + x]) -
                                       decoded[static_cast<std::size_t>(y) * kBlockSide + x];
                error += d * d;
            }
        return error;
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
        return choices_.pickInPictureDomain && kPictureDomainWork / samplesPerTry_ > 1 && packetBudget_ > Tries();
    }

    // The best of the candidate allocations, `first` (the plain allocation) among them.
    std::vector<BlockContribution> Choose(std::vector<BlockContribution> first) {
        scratch_.resize(tile_.coefficients.size());
        samples_.resize(tile_.image.samples.size());
        chosen_ = std::move(first);
        bestError_ = PictureError(chosen_);
        seen_ = {chosen_};
        const std::uint64_t tries = Tries();
        for (std::uint64_t less = 1; tries > 1 && less <= tries && less < packetBudget_; ++less)
            Consider(Allocate(tile_.rateBlocks, packetBudget_ - less, choices_));
        // The swap-in trusts the coefficient-domain model most; the allocation without it too.
        if (choices_.swapIn) {
            AllocationChoices withoutSwap = choices_;
            withoutSwap.swapIn = false;
            Consider(Allocate(tile_.rateBlocks, packetBudget_, withoutSwap));
        }
        ConsiderNearbyWeightings();
        return chosen_;
    }

private:
    std::uint64_t Tries() const {
        return std::min({kPictureDomainTries, budget_ / 200,  // at most 0.5 % given up
                         kPictureDomainWork / samplesPerTry_});
    }

    std::vector<BlockContribution> Allocate(const std::vector<RateBlock>& blocks, std::uint64_t packetBudget,
                                            const AllocationChoices& choices) const {
        return AllocateLayer(blocks, tile_.packets(), packetBudget, probe_, nullptr, choices);
    }

    std::uint64_t PictureError(const std::vector<BlockContribution>& contributions) {
        std::fill(scratch_.begin(), scratch_.end(), 0);
        std::int32_t* sp[3] = {scratch_.data(), scratch_.data() + tile_.pixels, scratch_.data() + 2 * tile_.pixels};
        Reconstruct(tile_, contributions, sp, true, samples_.data());
        std::uint64_t error = 0;
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const int d = static_cast<int>(samples_[i]) - tile_.image.samples[i];
            error += static_cast<std::uint64_t>(d * d);
        }
        return error;
    }

    void Consider(std::vector<BlockContribution> other) {
        if (std::find(seen_.begin(), seen_.end(), other) != seen_.end()) return;
        // Fewer bytes can give a smaller allocation than asked for: never below 99.5 %.
        if (200 * (overhead_ + PacketBytes(other, tile_.packets())) < 199 * budget_) return;
        const std::uint64_t error = PictureError(other);
        if (error < bestError_) bestError_ = error, chosen_ = other;
        seen_.push_back(std::move(other));
    }

    // The subband and colour weights are those of the linear transforms over an endless picture;
    // borders everywhere in a small picture and the rounding of the reversible transforms move
    // the true picture error away from them. So the allocations for the full budget under nearby
    // weightings are decoded too: the chroma weight times 2^(k/4) and the weight of decomposition
    // level L times (20 + t L) / 20, for the (k, t) below (k = 0 only for gray), as many as three
    // times the decoding work of the tries above allows.
    void ConsiderNearbyWeightings() {
        constexpr std::int64_t kChroma[] = {512, 609, 724, 861, 1024, 1218, 1448, 1722, 2048};  // 1024 * 2^(k/4)
        constexpr int kChromaSteps = 4;
        constexpr std::pair<int, int> kWeightings[] = {{-4, 0}, {4, 0}, {-2, 0}, {2, 0},  {0, 1},  {0, -1},
                                                       {0, 2},  {0, -2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}};
        const std::vector<BlockPlace>& places = tile_.places();
        std::uint64_t weightingTries = 3 * kPictureDomainWork / samplesPerTry_;
        for (const auto& [k, t] : kWeightings) {
            if ((tile_.nc == 1 && k != 0) || weightingTries == 0) continue;
            --weightingTries;
            std::vector<RateBlock> weighted = tile_.rateBlocks;
            for (std::size_t i = 0; i < weighted.size(); ++i) {
                if (places[i].component > 0) weighted[i].weight = weighted[i].weight * kChroma[k + kChromaSteps] / 1024;
                weighted[i].weight = weighted[i].weight * (20 + t * places[i].level) / 20;
            }
            Consider(Allocate(weighted, packetBudget_, choices_));
        }
    }

    const TileCoding& tile_;
    const BlockErrorProbe& probe_;
    std::uint64_t budget_, overhead_, packetBudget_;
    AllocationChoices choices_;
    std::uint64_t samplesPerTry_;
    std::vector<std::int32_t> scratch_;
    std::vector<std::uint8_t> samples_;
    std::vector<BlockContribution> chosen_;
    std::uint64_t bestError_ = 0;
    std::vector<std::vector<BlockContribution>> seen_;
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

// SOT: Lsot, Isot 0, Psot over SOT, SOD and the packets, TPsot 0 of TNsot 1.
void WriteSot(std::vector<std::uint8_t>& out, std::size_t packetBytes) {
    out.insert(out.end(), {0xFF, 0x90});
    PutBE16(out, 10);                                                               // Lsot
    PutBE16(out, 0);                                                                // Isot
    PutBE32(out, static_cast<std::uint32_t>(kSotBytes + kSodBytes + packetBytes));  // Psot
    out.insert(out.end(), {0x00, 0x01});                                            // TPsot, TNsot
}

void WriteSod(std::vector<std::uint8_t>& out) { out.insert(out.end(), {0xFF, 0x93}); }

void WriteEoc(std::vector<std::uint8_t>& out) { out.insert(out.end(), {0xFF, 0xD9}); }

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

    const std::uint64_t overhead = mainHeader.size() + kSotBytes + kSodBytes + kEocBytes;
    const std::uint64_t packetBudget = budget > overhead ? budget - overhead : 0;
    EncodeReport localReport;
    EncodeReport& rep = report ? *report : localReport;
    rep.blocks = tile.places().size();
    std::vector<BlockContribution> chosen =
        AllocateLayer(tile.rateBlocks, tile.packets(), packetBudget, probe, &rep.allocation, choices);
    PictureDomainPick pick(tile, probe, budget, overhead, choices);
    if (pick.Applies()) chosen = pick.Choose(std::move(chosen));

    const std::vector<std::uint8_t> packets = WritePackets(tile, chosen);
    std::vector<std::uint8_t> out = mainHeader;
    WriteSot(out, packets.size());
    WriteSod(out);
    out.insert(out.end(), packets.begin(), packets.end());
    WriteEoc(out);

    rep.lossless = report != nullptr && IsLossless(tile, chosen, probe);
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
