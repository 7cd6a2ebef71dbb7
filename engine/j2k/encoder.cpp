#include "engine/j2k/encoder.h"

#include "engine/error.h"
#include "engine/j2k/block_coder.h"
#include "engine/j2k/coefficient_choice.h"
#include "engine/j2k/colour_transform.h"
#include "engine/j2k/error_meter.h"
#include "engine/j2k/markers.h"
#include "engine/j2k/packet.h"
#include "engine/j2k/partial_pass_fill.h"
#include "engine/j2k/picture_domain_pick.h"
#include "engine/j2k/tile_coding.h"
#include "engine/j2k/wavelet.h"

#include <cstdint>
#include <utility>

namespace ostrel::j2k {

namespace {}  // namespace

std::uint64_t EmptyLayerSize(std::size_t mainHeader, int components, int width, int height) {
    return mainHeader + Sot::kBytes + kMarkerBytes + PacketCount(components, width, height) + kMarkerBytes;
}

namespace {

// Colour transform and wavelet, in place in one buffer per component.
void TransformPicture(TileCoding& tile) {
    tile.coefficients.resize(tile.pixels * static_cast<std::size_t>(tile.nc));
    for (int c = 0; c < tile.nc; ++c)
        tile.planes[c] = tile.coefficients.data() + static_cast<std::size_t>(c) * tile.pixels;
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
        const std::int32_t* source = tile.At(p);
        std::size_t stride = static_cast<std::size_t>(tile.w);
        if (CopyClipped(tile, p, clipped.data(), kBlockSide)) {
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

// The searches after the allocation, in turn, each where it applies (see their headers): the
// picture-domain pick among nearby allocations, the coefficient choice, the partial last pass.
// `chosen` becomes the allocation to write. True when a search coded blocks again.
bool Refine(TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t budget, std::uint64_t overhead,
            const AllocationChoices& choices, std::vector<BlockContribution>& chosen) {
    const std::uint64_t packetBudget = budget > overhead ? budget - overhead : 0;
    PictureDomainPick pick(tile, probe, budget, overhead, choices);
    const std::vector<BlockContribution> plain = chosen;
    if (pick.Applies()) chosen = pick.Choose(std::move(chosen));
    CoefficientChoice coefficientChoice(tile, probe, packetBudget, choices);
    if (coefficientChoice.Applies(pick)) chosen = coefficientChoice.Run(std::move(chosen), plain, pick);
    PartialPassFill partial(tile, probe, packetBudget);
    // Judged on the coefficients; on small pictures also on the decoded picture.
    if (choices.fillWithPartialPass) partial.Run(chosen, pick.Applies());
    return partial.ModifiedAny() || coefficientChoice.Changed();
}

// ---------------------------------------------------------------------------------------------
// The tile-part (A.4.2), one syntax element after the other as they stand in the stream.

// The packets: each one's header (B.10), then the chosen bytes of its blocks' codewords.
std::vector<std::uint8_t> WritePackets(const TileCoding& tile, const std::vector<BlockContribution>& chosen) {
    std::vector<std::uint8_t> body;
    for (const auto& packet : tile.packets()) {
        std::vector<PrecinctBand> pbands;
        for (const PacketBand& band : packet)
            pbands.push_back({band.blocksWide, band.blocksHigh, chosen.data() + band.first});
        WritePacketHeader(pbands, body);
        for (const PacketBand& band : packet)
            for (std::size_t i = band.first; i < band.first + BlockCount(band); ++i)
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

// The main header, then the tile-part of the chosen contributions, then EOC.
std::vector<std::uint8_t> WriteCodestream(const std::vector<std::uint8_t>& mainHeader, const TileCoding& tile,
                                          const std::vector<BlockContribution>& chosen) {
    const std::vector<std::uint8_t> packets = WritePackets(tile, chosen);
    std::vector<std::uint8_t> out = mainHeader;
    WriteSot(out, packets.size());
    WriteSod(out);
    out.insert(out.end(), packets.begin(), packets.end());
    WriteEoc(out);
    return out;
}

// Lossless when every block decodes exactly. A block is exact when the passes left out reduce the
// error by nothing: the distortion figures are exact, and all passes together leave no error. A
// block cut inside a pass is decoded to see.
bool IsLossless(const TileCoding& tile, const std::vector<BlockContribution>& chosen, const BlockErrorProbe& probe) {
    if (tile.anyClipped) return false;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const int k = chosen[i].passes;
        const auto& passes = tile.coded[i].passes;
        if (CutInsidePass(chosen[i], tile.coded[i])) {
            if (probe(i, k, chosen[i].length) != 0) return false;
            continue;
        }
        double left = 0;  // whole numbers: exact in a double
        for (std::size_t j = static_cast<std::size_t>(k); j < passes.size(); ++j) left += passes[j].distortionDecrease;
        if (left != 0) return false;
    }
    return true;
}

// The picture a decoder reconstructs from the chosen contributions, made in the tile's own planes.
void Predict(TileCoding& tile, const std::vector<BlockContribution>& chosen, Image& prediction) {
    prediction.width = tile.w;
    prediction.height = tile.h;
    prediction.components = tile.nc;
    prediction.samples.resize(tile.pixels * static_cast<std::size_t>(tile.nc));
    Reconstruct(tile, chosen, tile.planes, false, prediction.samples.data());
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
    const bool codedAgain = Refine(tile, probe, budget, overhead, choices, chosen);

    std::vector<std::uint8_t> out = WriteCodestream(mainHeader, tile, chosen);
    rep.lossless = report != nullptr && !codedAgain && IsLossless(tile, chosen, probe);
    if (prediction) Predict(tile, chosen, *prediction);
    return out;
}

}  // namespace ostrel::j2k
