// The 5/3 wavelet and the colour transform: exact inverses over every kind of size, the lifting
// steps and the subband partition checked against values worked by hand from T.800 F.4.8 / B.5.
#include "engine/j2k/colour_transform.h"
#include "engine/j2k/synthesis.h"
#include "engine/j2k/wavelet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace ostrel::j2k {
namespace {

const std::pair<int, int> kSizes[] = {
    {1, 1},   {1, 2},   {2, 1},   {1, 7},    {7, 1},     {1, 65},  {65, 1},  {2, 2},   {2, 3},   {3, 3},
    {5, 5},   {3, 31},  {31, 3},  {8, 9},    {9, 8},     {15, 17}, {16, 16}, {17, 15}, {31, 33}, {32, 32},
    {33, 31}, {63, 64}, {64, 65}, {100, 37}, {127, 129}, {257, 3}, {1, 300}, {300, 2},
};

std::vector<std::int32_t> Noise(std::size_t n, unsigned seed, int range) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(-range, range);
    std::vector<std::int32_t> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

TEST(Wavelet, InverseUndoesForwardExactlyForEverySize) {
    for (auto [w, h] : kSizes) {
        for (int levels : {1, 5}) {
            const auto original = Noise(static_cast<std::size_t>(w) * h, static_cast<unsigned>(w * 1000 + h), 255);
            auto data = original;
            ForwardWavelet(data.data(), static_cast<std::size_t>(w), w, h, levels);
            if (w * h > 4) { EXPECT_NE(data, original) << w << "x" << h; }
            InverseWavelet(data.data(), static_cast<std::size_t>(w), w, h, levels);
            EXPECT_EQ(data, original) << w << "x" << h << " levels " << levels;
        }
    }
}

// Rows of one subband of a transformed component, as the decoder's code-block rows hand them out.
class BandOf final : public RowSource {
public:
    BandOf(const std::vector<std::int32_t>& data, int stride, const Subband& band)
        : data_(data), stride_(stride), band_(band) {}
    const std::int32_t* Row(int y) override {
        EXPECT_GE(y, last_) << "rows asked out of order";
        EXPECT_LT(y, band_.height);
        last_ = y;
        return data_.data() + static_cast<std::size_t>(band_.y0 + y) * stride_ + band_.x0;
    }

private:
    const std::vector<std::int32_t>& data_;
    int stride_;
    Subband band_;
    int last_ = 0;
};

TEST(Wavelet, RowByRowSynthesisGivesTheWholeInverse) {
    for (auto [w, h] : kSizes) {
        const auto coefficients = Noise(static_cast<std::size_t>(w) * h, static_cast<unsigned>(w * 77 + h), 1000);
        auto whole = coefficients;
        InverseWavelet(whole.data(), static_cast<std::size_t>(w), w, h);

        const std::vector<Subband> bands = Subbands(w, h);
        std::vector<std::unique_ptr<BandOf>> sources;
        for (const Subband& band : bands) sources.push_back(std::make_unique<BandOf>(coefficients, w, band));
        std::vector<std::unique_ptr<SynthesisRows>> levels;
        RowSource* low = sources[0].get();
        for (int r = 1; r <= kLevels; ++r) {
            levels.push_back(std::make_unique<SynthesisRows>(*low, *sources[3 * r - 2], *sources[3 * r - 1],
                                                             *sources[3 * r], ResolutionSize(w, kLevels, r),
                                                             ResolutionSize(h, kLevels, r)));
            low = levels.back().get();
        }
        for (int y = 0; y < h; ++y) {
            const std::int32_t* row = low->Row(y);
            ASSERT_TRUE(std::equal(row, row + w, whole.begin() + static_cast<std::ptrdiff_t>(y) * w))
                << w << "x" << h << " row " << y;
        }
    }
}

TEST(Wavelet, WorksInsideALargerStride) {
    const int w = 13, h = 11, stride = 20;
    auto original = Noise(static_cast<std::size_t>(stride) * h, 7, 300);
    auto data = original;
    ForwardWavelet(data.data(), stride, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = w; x < stride; ++x) EXPECT_EQ(data[y * stride + x], original[y * stride + x]);
    InverseWavelet(data.data(), stride, w, h);
    EXPECT_EQ(data, original);
}

TEST(Wavelet, LiftingStepsAsWorkedByHand) {
    // One row 10 20 40 30. Level 1 (F-5, F-6 with the mirror at the right end):
    //   d0 = 20 - floor((10+40)/2) = -5, d1 = 30 - floor((40+40)/2) = -10,
    //   s0 = 10 + floor((-5-5+2)/4) = 8, s1 = 40 + floor((-5-10+2)/4) = 36.
    // Level 2 on 8 36: d = 36 - 8 = 28, s = 8 + floor((28+28+2)/4) = 22. Level 3 on one sample: none.
    std::vector<std::int32_t> row = {10, 20, 40, 30};
    ForwardWavelet(row.data(), 4, 4, 1);
    EXPECT_EQ(row, (std::vector<std::int32_t>{22, 28, -5, -10}));
    // The same as a column.
    std::vector<std::int32_t> column = {10, 20, 40, 30};
    ForwardWavelet(column.data(), 1, 1, 4);
    EXPECT_EQ(column, (std::vector<std::int32_t>{22, 28, -5, -10}));
    // A single sample is its own low-pass band at every level.
    std::vector<std::int32_t> one = {-77};
    ForwardWavelet(one.data(), 1, 1, 1);
    EXPECT_EQ(one[0], -77);
}

TEST(Wavelet, FlatPictureLeavesOnlyTheLowBand) {
    for (auto [w, h] : kSizes) {
        std::vector<std::int32_t> data(static_cast<std::size_t>(w) * h, 41);
        ForwardWavelet(data.data(), static_cast<std::size_t>(w), w, h);
        const Subband ll = Subbands(w, h).front();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(data[static_cast<std::size_t>(y) * w + x], x < ll.width && y < ll.height ? 41 : 0)
                    << w << "x" << h << " at " << x << "," << y;
    }
}

TEST(Wavelet, SubbandsPartitionTheTile) {
    // 5x3 by hand: resolution widths ceil(5/2^(5-r)) = 1 1 1 2 3 5, heights 1 1 1 1 2 3.
    const auto bands = Subbands(5, 3);
    ASSERT_EQ(bands.size(), 16u);
    EXPECT_EQ(bands[0].width, 1);
    EXPECT_EQ(bands[0].height, 1);
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(bands[static_cast<std::size_t>(i)].empty()) << i;  // resolutions 1, 2
    // Resolution 3 (2x1 from 1x1): HL 1x1 at (1,0); LH and HH have no rows.
    EXPECT_EQ((std::tuple{bands[7].x0, bands[7].y0, bands[7].width, bands[7].height}), (std::tuple{1, 0, 1, 1}));
    EXPECT_TRUE(bands[8].empty());
    EXPECT_TRUE(bands[9].empty());
    // Resolution 4 (3x2 from 2x1): HL 1x1 at (2,0), LH 2x1 at (0,1), HH 1x1 at (2,1).
    EXPECT_EQ((std::tuple{bands[10].x0, bands[10].y0, bands[10].width, bands[10].height}), (std::tuple{2, 0, 1, 1}));
    EXPECT_EQ((std::tuple{bands[11].x0, bands[11].y0, bands[11].width, bands[11].height}), (std::tuple{0, 1, 2, 1}));
    EXPECT_EQ((std::tuple{bands[12].x0, bands[12].y0, bands[12].width, bands[12].height}), (std::tuple{2, 1, 1, 1}));
    // Resolution 5 (5x3 from 3x2): HL 2x2, LH 3x1, HH 2x1; level 1.
    EXPECT_EQ((std::tuple{bands[13].x0, bands[13].width, bands[13].height, bands[13].level}), (std::tuple{3, 2, 2, 1}));
    EXPECT_EQ((std::tuple{bands[14].y0, bands[14].width, bands[14].height}), (std::tuple{2, 3, 1}));
    EXPECT_EQ(bands[15].band, Band::HH);

    // Every size: the bands cover each sample exactly once.
    for (auto [w, h] : kSizes) {
        std::vector<int> cover(static_cast<std::size_t>(w) * h, 0);
        for (const Subband& b : Subbands(w, h))
            for (int y = b.y0; y < b.y0 + b.height; ++y)
                for (int x = b.x0; x < b.x0 + b.width; ++x) ++cover[static_cast<std::size_t>(y) * w + x];
        EXPECT_EQ(std::count(cover.begin(), cover.end(), 1), static_cast<long>(cover.size())) << w << "x" << h;
    }
    EXPECT_EQ(Subbands(65535, 65535)[0].width, 2048);
}

TEST(ColourTransform, ReversibleAndAsDefined) {
    // R G B = 200 100 50 shifted: 72 -28 -78. Y = floor((72 - 56 - 78)/4) = -16, U = -50, V = 100.
    const std::uint8_t pixel[] = {200, 100, 50};
    std::int32_t y, u, v;
    std::int32_t* planes[] = {&y, &u, &v};
    ForwardDcShiftAndColourTransform(pixel, 1, 3, planes);
    EXPECT_EQ(y, -16);
    EXPECT_EQ(u, -50);
    EXPECT_EQ(v, 100);

    std::vector<std::uint8_t> samples(3 * 256 * 7);
    std::mt19937 gen(3);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i < 768 ? i / 3 : gen());
    for (int components : {1, 3}) {
        const std::size_t pixels = samples.size() / static_cast<std::size_t>(components);
        std::vector<std::int32_t> buffer(samples.size());
        std::int32_t* p[] = {buffer.data(), buffer.data() + pixels, buffer.data() + 2 * pixels};
        ForwardDcShiftAndColourTransform(samples.data(), pixels, components, p);
        std::vector<std::uint8_t> back(samples.size());
        InverseColourTransformAndDcShift(p, pixels, components, back.data());
        EXPECT_EQ(back, samples);
    }
    // The inverse clamps what a lossy decode may overshoot.
    // Y 400, U 0, V -400: G = 400 - floor(-400/4) = 500, R = V + G = 100, B = 500.
    std::int32_t big = 400, small = -400, zero = 0;
    const std::int32_t* out[] = {&big, &zero, &small};
    std::uint8_t rgb[3];
    InverseColourTransformAndDcShift(out, 1, 3, rgb);
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{228, 255, 255}));
    // and below: Y -400, V 400 give G = -500, R = -100.
    const std::int32_t* low[] = {&small, &zero, &big};
    InverseColourTransformAndDcShift(low, 1, 3, rgb);
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{28, 0, 0}));
}

}  // namespace
}  // namespace ostrel::j2k
