// The encoder over the whole input space: every picture size from 1x1 up, gray and colour, every
// kind of rate. Written against the public interface so that it holds for any encoder behind it.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

using test::MakePicture;

// The smallest valid codestream: main header, SOT, SOD, one empty packet per resolution level and
// component, EOC.
std::uint64_t SmallestCodestream(int components) {
    return (components == 1 ? kGrayMainHeaderSize : kColorMainHeaderSize) + 14 + 6u * components + 2;
}

std::vector<std::pair<int, int>> TableSizes() {
    std::vector<std::pair<int, int>> sizes = {{1, 1},  {2, 3},  {5, 5},  {3, 31}, {8, 9},  {9, 9},  {10, 10}, {12, 7},
                                              {16, 8}, {17, 5}, {40, 3}, {64, 2}, {1, 65}, {65, 1}, {100, 37}};
    for (int side = 31; side <= 33; ++side) sizes.emplace_back(side, side);
    return sizes;
}

// Encodes, decodes with OpenJPEG and checks size, budget, shape and (where it fits) losslessness.
void CheckEncoding(const Image& picture, double rate, const std::string& label) {
    SCOPED_TRACE(label);
    const int nc = picture.components;
    const std::uint64_t budget = CodestreamBudget(picture, rate);
    Bytes cs;
    ASSERT_NO_THROW(cs = EncodeCodestream(picture, EncodeOptions{rate}));
    if (budget >= SmallestCodestream(nc)) {
        EXPECT_LE(cs.size(), budget) << "budget " << budget;
    } else {
        EXPECT_EQ(cs.size(), SmallestCodestream(nc)) << "an empty layer when nothing fits";
    }
    ASSERT_NO_THROW(ShrinkCodestream(cs)) << "every codestream has a compact form";

    Image back;
    ASSERT_NO_THROW(back = test::DecodeOwnCodestream(cs, "t"));
    EXPECT_EQ(back.width, picture.width);
    EXPECT_EQ(back.height, picture.height);
    EXPECT_EQ(back.components, nc);
    EXPECT_EQ(DecodeCompact(ShrinkCodestream(cs), "t").samples, back.samples);

    if (rate > 1) {
        const Bytes lossless = EncodeCodestream(picture, EncodeOptions{});
        EXPECT_EQ(test::DecodeOwnCodestream(lossless, "t").samples, picture.samples) << "no rate: lossless";
        if (lossless.size() <= budget) { EXPECT_EQ(back.samples, picture.samples) << "a lossless stream fits"; }
    }
}

TEST(EncodeSizes, EverySizeKindAndRateEncodesWithinItsBudgetAndDecodes) {
    const double rates[] = {0, 0.01, 0.023, 0.3, 0.9, 1, 2};
    for (int components : {1, 3}) {
        for (auto [w, h] : TableSizes()) {
            const Image picture = MakePicture(w, h, components, static_cast<unsigned>(7 * w + h));
            for (double rate : rates) {
                std::ostringstream label;
                label << w << "x" << h << (components == 1 ? " gray" : " colour") << " rate " << rate;
                CheckEncoding(picture, rate, label.str());
            }
        }
    }
}

// Flat and noise pictures are the two ends of compressibility: a flat one fits losslessly in
// almost any budget, noise in none below the raw size.
TEST(EncodeSizes, FlatAndNoisePicturesAtEveryRate) {
    for (int components : {1, 3}) {
        for (auto [w, h] : {std::pair{1, 1}, {10, 10}, {33, 33}, {64, 2}}) {
            Image flat = MakePicture(w, h, components);
            std::fill(flat.samples.begin(), flat.samples.end(), 77);
            Image noise = flat;
            unsigned state = static_cast<unsigned>(w * 31 + h);
            for (auto& v : noise.samples) v = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
            for (double rate : {0.0, 0.023, 0.3, 1.0, 2.0}) {
                CheckEncoding(flat, rate, "flat " + std::to_string(w) + "x" + std::to_string(h));
                CheckEncoding(noise, rate, "noise " + std::to_string(w) + "x" + std::to_string(h));
            }
        }
    }
}

// Noise has no lossless stream below its raw size, so at rates near 1 the allocator must stop
// short of every pass: the codestream still fits and fills the budget. (This replaces the test of
// OpenJPEG's "aim lower and retry" road, which our encoder does not have: it measures every
// packet header exactly and lands within the budget in one allocation.)
TEST(EncodeSizes, NoiseNearRateOneFitsAndFills) {
    int cases = 0;
    for (int components : {1, 3}) {
        for (auto [w, h] : {std::pair{10, 10}, {33, 33}, {100, 37}}) {
            Image picture = MakePicture(w, h, components);
            unsigned state = static_cast<unsigned>(w + h);
            for (auto& v : picture.samples) v = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
            for (double rate : {0.9, 1.0, 2.0}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(components) + " rate " +
                             std::to_string(rate));
                const std::uint64_t budget = CodestreamBudget(picture, rate);
                const Bytes cs = EncodeCodestream(picture, EncodeOptions{rate});
                const Image back = test::DecodeOwnCodestream(cs, "t");
                EXPECT_EQ(back.width, w);
                EXPECT_EQ(back.components, components);
                if (back.samples == picture.samples) continue;               // lossless fitted after all
                if (budget < SmallestCodestream(components) + 16) continue;  // headers alone
                ++cases;
                EXPECT_LE(cs.size(), budget);
                EXPECT_GE(static_cast<double>(cs.size()), 0.99 * static_cast<double>(budget));
            }
        }
    }
    EXPECT_GE(cases, 12);
}

}  // namespace
}  // namespace ostrel
