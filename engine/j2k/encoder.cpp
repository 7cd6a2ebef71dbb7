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

std::vector<std::uint8_t> EncodeCodestream(const Image& image, const std::vector<std::uint8_t>& mainHeader,
                                           std::uint64_t budget, Image* prediction, EncodeReport* report,
                                           const AllocationChoices& choices) {
    const int nc = image.components, w = image.width, h = image.height;
    if ((nc != 1 && nc != 3) || w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF)
        throw Error("", "picture cannot be encoded: 1 or 3 components, sides 1 to 65,535 pixels");
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (image.samples.size() != pixels * static_cast<std::size_t>(nc))
        throw Error("", "picture samples do not match its size");

    // Colour transform and wavelet, in place in one buffer per component.
    std::vector<std::int32_t> coefficients(pixels * static_cast<std::size_t>(nc));
    std::int32_t* planes[3] = {coefficients.data(), coefficients.data() + pixels, coefficients.data() + 2 * pixels};
    ForwardDcShiftAndColourTransform(image.samples.data(), pixels, nc, planes);
    for (int c = 0; c < nc; ++c) ForwardWavelet(planes[c], static_cast<std::size_t>(w), w, h);

    // Code-blocks in packet order (LRCP: resolution, component, precinct), each subband's blocks
    // of the precinct in raster order (B.7).
    const TileGeometry geometry = MakeTileGeometry(nc, w, h);
    const std::vector<BlockPlace>& places = geometry.blocks;
    const PacketLayout& packets = geometry.packets;
    auto at = [&](const BlockPlace& p) {
        return planes[p.component] + static_cast<std::size_t>(p.y0) * static_cast<std::size_t>(w) + p.x0;
    };
    std::vector<CodedBlock> coded(places.size());
    std::vector<RateBlock> rateBlocks(places.size());
    // The header allows a subband Mb magnitude bit-planes. Strong colour contrasts can push a
    // chroma coefficient past 2^Mb - 1 (the transforms add bits the exponents do not count); such
    // a block is coded with its magnitudes clipped to what the header can carry, a small error in
    // place of a lost block. The picture is then not lossless at any budget.
    std::vector<std::int32_t> clipped(static_cast<std::size_t>(kBlockSide) * kBlockSide);
    bool anyClipped = false;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const BlockPlace& p = places[i];
        const std::int32_t limit = (std::int32_t{1} << MaxBitPlanes(p.band)) - 1;
        const std::int32_t* source = at(p);
        std::size_t stride = static_cast<std::size_t>(w);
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
            anyClipped = true;
        }
        coded[i] = EncodeCodeBlock(source, stride, p.width, p.height, p.band);
        rateBlocks[i].coded = &coded[i];
        rateBlocks[i].zeroBitPlanes = MaxBitPlanes(p.band) - coded[i].bitPlanes;
        rateBlocks[i].weight = SubbandWeight(p.band, p.level, p.component, nc);
    }

    // What a decoder makes of a block from a prefix of its codeword, against the coefficients.
    std::vector<std::int32_t> decoded(static_cast<std::size_t>(kBlockSide) * kBlockSide);
    const BlockErrorProbe probe = [&](std::size_t b, int passes, std::uint32_t length) {
        const BlockPlace& p = places[b];
        const CodedBlock& cb = coded[b];
        DecodeCodeBlock(cb.codeword.data(), length, cb.bitPlanes, passes, p.width, p.height, p.band,
                        decoded.data(), kBlockSide);
        const std::int32_t* original = at(p);
        std::int64_t error = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::int64_t d = static_cast<std::int64_t>(original[static_cast<std::size_t>(y) * w + x]) -
                                       decoded[static_cast<std::size_t>(y) * kBlockSide + x];
                error += d * d;
            }
        return error;
    };

    const std::uint64_t overhead = mainHeader.size() + kSotBytes + kSodBytes + kEocBytes;
    const std::uint64_t packetBudget = budget > overhead ? budget - overhead : 0;
    EncodeReport localReport;
    EncodeReport& rep = report ? *report : localReport;
    rep.blocks = places.size();
    std::vector<BlockContribution> chosen =
        AllocateLayer(rateBlocks, packets, packetBudget, probe, &rep.allocation, choices);

    // The allocator minimises the weighted error of the coefficients, a close but not exact
    // stand-in for the error of the 8-bit picture (rounding in the inverse transforms, clamping).
    // For small pictures, where a few bytes decide, the allocations for the budget and a few bytes
    // under it (at most half a percent, from budgets of 400 bytes) are decoded as a decoder would
    // and the one with the smallest error in the picture is kept (ties: the earlier, fuller one).
    const std::uint64_t samplesPerTry = pixels * static_cast<std::size_t>(nc);
    const std::uint64_t tries = std::min({kPictureDomainTries, budget / 200,  // at most 0.5 % given up
                                          kPictureDomainWork / samplesPerTry});
    if (choices.pickInPictureDomain && kPictureDomainWork / samplesPerTry > 1 && packetBudget > tries) {
        std::vector<std::int32_t> scratch(coefficients.size());
        std::vector<std::uint8_t> samples(image.samples.size());
        auto pictureError = [&](const std::vector<BlockContribution>& contributions) {
            std::fill(scratch.begin(), scratch.end(), 0);
            std::int32_t* sp[3] = {scratch.data(), scratch.data() + pixels, scratch.data() + 2 * pixels};
            for (std::size_t i = 0; i < places.size(); ++i) {
                const BlockPlace& p = places[i];
                if (contributions[i].passes == 0) continue;
                DecodeCodeBlock(coded[i].codeword.data(), contributions[i].length, coded[i].bitPlanes,
                                contributions[i].passes, p.width, p.height, p.band,
                                sp[p.component] + static_cast<std::size_t>(p.y0) * static_cast<std::size_t>(w) + p.x0,
                                static_cast<std::size_t>(w));
            }
            for (int c = 0; c < nc; ++c) InverseWavelet(sp[c], static_cast<std::size_t>(w), w, h);
            InverseColourTransformAndDcShift(sp, pixels, nc, samples.data());
            std::uint64_t error = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const int d = static_cast<int>(samples[i]) - image.samples[i];
                error += static_cast<std::uint64_t>(d * d);
            }
            return error;
        };
        std::uint64_t bestError = pictureError(chosen);
        std::vector<std::vector<BlockContribution>> seen = {chosen};
        auto consider = [&](std::vector<BlockContribution> other) {
            if (std::find(seen.begin(), seen.end(), other) != seen.end()) return;
            // Fewer bytes can give a smaller allocation than asked for: never below 99.5 %.
            if (200 * (overhead + PacketBytes(other, packets)) < 199 * budget) return;
            const std::uint64_t error = pictureError(other);
            if (error < bestError) bestError = error, chosen = other;
            seen.push_back(std::move(other));
        };
        for (std::uint64_t less = 1; tries > 1 && less <= tries && less < packetBudget; ++less)
            consider(AllocateLayer(rateBlocks, packets, packetBudget - less, probe, nullptr, choices));
        // The swap-in trusts the coefficient-domain model most; the allocation without it too.
        if (choices.swapIn) {
            AllocationChoices withoutSwap = choices;
            withoutSwap.swapIn = false;
            consider(AllocateLayer(rateBlocks, packets, packetBudget, probe, nullptr, withoutSwap));
        }
        // The subband and colour weights are those of the linear transforms over an endless
        // picture; borders everywhere in a small picture and the rounding of the reversible
        // transforms move the true picture error away from them. So the allocations for the full
        // budget under nearby weightings are decoded too: the chroma weight times 2^(k/4) and the
        // weight of decomposition level L times (20 + t L) / 20, for the (k, t) below (k = 0 only
        // for gray), as many as three times the decoding work of the tries above allows.
        constexpr std::int64_t kChroma[] = {512, 609, 724, 861, 1024, 1218, 1448, 1722, 2048};  // 1024 * 2^(k/4)
        constexpr int kChromaSteps = 4;
        constexpr std::pair<int, int> kWeightings[] = {{-4, 0}, {4, 0}, {-2, 0}, {2, 0},  {0, 1},  {0, -1},
                                                       {0, 2},  {0, -2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}};
        std::uint64_t weightingTries = 3 * kPictureDomainWork / samplesPerTry;
        for (const auto& [k, t] : kWeightings) {
            if ((nc == 1 && k != 0) || weightingTries == 0) continue;
            --weightingTries;
            std::vector<RateBlock> weighted = rateBlocks;
            for (std::size_t i = 0; i < weighted.size(); ++i) {
                if (places[i].component > 0) weighted[i].weight = weighted[i].weight * kChroma[k + kChromaSteps] / 1024;
                weighted[i].weight = weighted[i].weight * (20 + t * places[i].level) / 20;
            }
            consider(AllocateLayer(weighted, packets, packetBudget, probe, nullptr, choices));
        }
    }

    // The tile-part (A.4.2): SOT with Psot over SOT, SOD and the packets; TPsot 0 of TNsot 1.
    std::vector<std::uint8_t> body;
    for (const auto& packet : packets) {
        std::vector<PrecinctBand> pbands;
        for (const PacketBand& band : packet) pbands.push_back({band.blocksWide, band.blocksHigh, chosen.data() + band.first});
        WritePacketHeader(pbands, body);
        for (const PacketBand& band : packet)
            for (std::size_t i = band.first; i < band.first + static_cast<std::size_t>(band.blocksWide) * band.blocksHigh; ++i)
                body.insert(body.end(), coded[i].codeword.begin(),
                            coded[i].codeword.begin() + static_cast<std::ptrdiff_t>(chosen[i].length));
    }
    std::vector<std::uint8_t> out = mainHeader;
    out.insert(out.end(), {0xFF, 0x90});
    PutBE16(out, 10);                                                              // Lsot
    PutBE16(out, 0);                                                               // Isot
    PutBE32(out, static_cast<std::uint32_t>(kSotBytes + kSodBytes + body.size()));  // Psot
    out.insert(out.end(), {0x00, 0x01, 0xFF, 0x93});            // TPsot, TNsot, SOD
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {0xFF, 0xD9});

    // Lossless when every block decodes exactly; the prediction needs the decoded coefficients.
    // A block is exact when the passes left out reduce the error by nothing: the distortion
    // figures are exact, and all passes together leave no error. A block cut inside a pass is
    // decoded to see.
    rep.lossless = report != nullptr && !anyClipped;
    for (std::size_t i = 0; i < places.size() && rep.lossless; ++i) {
        const int k = chosen[i].passes;
        const auto& passes = coded[i].passes;
        if (k > 0 && chosen[i].length != passes[static_cast<std::size_t>(k - 1)].length) {
            rep.lossless = probe(i, k, chosen[i].length) == 0;
            continue;
        }
        double left = 0;  // whole numbers: exact in a double
        for (std::size_t j = static_cast<std::size_t>(k); j < passes.size(); ++j) left += passes[j].distortionDecrease;
        rep.lossless = left == 0;
    }
    if (prediction) {
        for (std::size_t i = 0; i < places.size(); ++i) {
            const BlockPlace& p = places[i];
            DecodeCodeBlock(coded[i].codeword.data(), chosen[i].length, coded[i].bitPlanes, chosen[i].passes,
                            p.width, p.height, p.band, at(p), static_cast<std::size_t>(w));
        }
        for (int c = 0; c < nc; ++c) InverseWavelet(planes[c], static_cast<std::size_t>(w), w, h);
        prediction->width = w;
        prediction->height = h;
        prediction->components = nc;
        prediction->samples.resize(pixels * static_cast<std::size_t>(nc));
        InverseColourTransformAndDcShift(planes, pixels, nc, prediction->samples.data());
    }
    return out;
}

}  // namespace ostrel::j2k
