// The block operations and error measures the encoder's searches share (tile_coding.h,
// error_meter.h): coefficients clipped to what the fixed header carries, and errors that match
// what a decoder makes of the blocks — nothing of a block, all of it, and the picture the encoder
// predicts for an allocation.
#include "engine/compact_format.h"
#include "engine/j2k/colour_transform.h"
#include "engine/j2k/encoder.h"
#include "engine/j2k/error_meter.h"
#include "engine/j2k/tile_coding.h"
#include "engine/j2k/wavelet.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ostrel::j2k {
namespace {

// A tile as the encoder makes it: the picture transformed and every block coded (unclipped).
std::unique_ptr<TileCoding> CodedTile(const Image& image) {
    const int nc = image.components;
    const std::size_t stride = static_cast<std::size_t>(image.width);
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    auto tile = std::make_unique<TileCoding>(TileCoding{image,
                                                        nc,
                                                        image.width,
                                                        image.height,
                                                        pixels,
                                                        {},
                                                        {},
                                                        MakeTileGeometry(nc, image.width, image.height),
                                                        {},
                                                        {},
                                                        false});
    tile->coefficients.resize(pixels * static_cast<std::size_t>(nc));
    for (int c = 0; c < nc; ++c) tile->planes[c] = tile->coefficients.data() + static_cast<std::size_t>(c) * pixels;
    ForwardDcShiftAndColourTransform(image.samples.data(), pixels, nc, tile->planes);
    for (int c = 0; c < nc; ++c) ForwardWavelet(tile->planes[c], stride, image.width, image.height);
    for (const BlockPlace& p : tile->places()) {
        tile->coded.push_back(EncodeCodeBlock(tile->At(p), stride, p.width, p.height, p.band));
        tile->rateBlocks.push_back({nullptr, SubbandWeight(p.band, p.level, p.component, nc),
                                    MaxBitPlanes(p.band) - tile->coded.back().bitPlanes});
    }
    for (std::size_t i = 0; i < tile->coded.size(); ++i) tile->rateBlocks[i].coded = &tile->coded[i];
    return tile;
}

std::vector<BlockContribution> AllPasses(const TileCoding& tile) {
    std::vector<BlockContribution> all;
    for (const CodedBlock& cb : tile.coded)
        all.push_back({static_cast<int>(cb.passes.size()), static_cast<std::uint32_t>(cb.codeword.size()), 0});
    return all;
}

TEST(TileCoding, BlocksAreClippedToTheMagnitudesTheFixedHeaderCarries) {
    // Mb = 2 guard bits + exponent - 1: 9 bit-planes for LL, 10 for HL and LH, 11 for HH.
    const std::int32_t limits[] = {511, 1023, 1023, 2047};
    Image image = test::MakePicture(150, 70, 1);
    std::unique_ptr<TileCoding> tile = CodedTile(image);
    for (std::size_t i = 0; i < tile->coefficients.size(); ++i)  // -1500 .. 1499, every band some over
        tile->coefficients[i] = static_cast<std::int32_t>(i * 7919 % 3000) - 1500;
    std::vector<std::int32_t> out(static_cast<std::size_t>(kBlockSide) * (kBlockSide + 5));
    int clippedBlocks = 0, keptBlocks = 0;
    for (const BlockPlace& p : tile->places()) {
        const std::int32_t limit = limits[static_cast<int>(p.band)];
        const std::size_t stride = static_cast<std::size_t>(p.width) + 5;  // rows apart by more than the block
        const bool clipped = CopyClipped(*tile, p, out.data(), stride);
        bool over = false;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::int32_t c = tile->At(p)[static_cast<std::size_t>(y) * static_cast<std::size_t>(tile->w) + x];
                over = over || c > limit || c < -limit;
                ASSERT_EQ(out[static_cast<std::size_t>(y) * stride + x], std::clamp(c, -limit, limit));
            }
        EXPECT_EQ(clipped, over) << "block at " << p.x0 << "," << p.y0 << " band " << static_cast<int>(p.band);
        (clipped ? clippedBlocks : keptBlocks)++;
    }
    EXPECT_GT(clippedBlocks, 0);
    EXPECT_GT(keptBlocks, 0) << "HH's 2047 holds every value";
}

TEST(TileCoding, ErrorsAreThoseOfNothingAllAndThePredictedPicture) {
    for (int components : {1, 3}) {
        SCOPED_TRACE(std::to_string(components) + " components");
        const Image image = test::MakePicture(90, 70, components, 11);
        std::unique_ptr<TileCoding> tile = CodedTile(image);
        std::vector<std::int32_t> scratch;
        const std::vector<BlockContribution> all = AllPasses(*tile);
        // A block without passes decodes to zeros: its error is its energy; with all, none.
        for (std::size_t b = 0; b < tile->places().size(); b += 7) {
            const BlockPlace& p = tile->places()[b];
            std::int64_t energy = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::int64_t c =
                        tile->At(p)[static_cast<std::size_t>(y) * static_cast<std::size_t>(tile->w) + x];
                    energy += c * c;
                }
            EXPECT_EQ(BlockError(*tile, p, tile->coded[b], 0, 0, scratch), energy) << b;
            EXPECT_EQ(BlockError(*tile, p, tile->coded[b], all[b].passes, all[b].length, scratch), 0) << b;
            EXPECT_EQ(MakeProbe(*tile, scratch)(b, 0, 0), energy) << b;
        }
        // The picture of no data is mid-gray; of all data, the original.
        PictureErrorMeter meter;
        std::uint64_t gray = 0;
        for (std::uint8_t s : image.samples) gray += static_cast<std::uint64_t>((s - 128) * (s - 128));
        EXPECT_EQ(meter.Error(*tile, std::vector<BlockContribution>(tile->coded.size())), gray);
        EXPECT_EQ(meter.Error(*tile, all), 0u);
        // An allocation without the searches: the meter's error is that of the picture the encoder
        // predicts for the same allocation.
        AllocationChoices plain;
        plain.pickInPictureDomain = plain.fillWithPartialPass = plain.chooseCoefficients = false;
        const Bytes header = CodestreamMainHeader(components, image.width, image.height);
        const std::uint64_t packetBudget = 900;
        const std::uint64_t budget = header.size() + 12 + 2 + 2 + packetBudget;  // SOT, SOD, EOC
        Image predicted;
        EncodeCodestream(image, header, budget, &predicted, nullptr, plain);
        const std::vector<BlockContribution> chosen =
            AllocateLayer(tile->rateBlocks, tile->packets(), packetBudget, MakeProbe(*tile, scratch), nullptr, plain);
        std::uint64_t predictedError = 0;
        for (std::size_t i = 0; i < image.samples.size(); ++i) {
            const int d = image.samples[i] - predicted.samples[i];
            predictedError += static_cast<std::uint64_t>(d * d);
        }
        EXPECT_GT(predictedError, 0u);
        EXPECT_EQ(meter.Error(*tile, chosen), predictedError);
    }
}

}  // namespace
}  // namespace ostrel::j2k
