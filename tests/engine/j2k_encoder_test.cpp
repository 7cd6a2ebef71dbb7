// Our encoder end to end: every codestream decodes in OpenJPEG, sample for sample, to the picture
// the encoder predicts from the bits it wrote; it stays within the budget whenever the budget holds
// the empty layer, fills it, and is lossless where the budget holds every pass.
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/encoder.h"
#include "engine/transcode.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace ostrel::j2k {
namespace {

using test::MakePicture;

// What one call of the encoder yields: the bytes, the picture it expects a decoder to show, and
// its report, of which these tests read the lossless flag.
struct Outcome {
    Bytes stream;
    Image predicted;
    EncodeReport report;
};

// Leaves the allocation choices at their defaults; the test that compares them calls
// EncodeCodestream itself with both switched off.
Outcome Encode(const Image& image, std::uint64_t budget) {
    Outcome o;
    o.stream = EncodeCodestream(image, CodestreamMainHeader(image.components, image.width, image.height), budget,
                                &o.predicted, &o.report);
    return o;
}

// The size of a stream whose packets carry no data, which is the least the encoder can return. The
// main header is measured for a 1x1 picture, which relies on its length not changing with the
// picture's size.
std::uint64_t EmptySize(const Image& image) {
    return EmptyLayerSize(CodestreamMainHeader(image.components, 1, 1).size(), image.components, image.width,
                          image.height);
}

// The middle of a bundled photograph.
Image Photo(int width, int height, int components) {
    const Image full = DecodeBmp(ReadWholeFile(test::DataFile("skimage-chelsea-rgb24.bmp")), "chelsea");
    Image out;
    out.width = width;
    out.height = height;
    out.components = components;
    // The crop is centred, so the size asked for must not exceed the photograph's, or the start
    // would be negative.
    const int left = (full.width - width) / 2, top = (full.height - height) / 2;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const std::uint8_t* p = full.row(y) + 3 * x;
            // The gray weights 77, 150 and 29 add up to 256, so the shift by 8 keeps white at 255
            // and the sum cannot overflow a byte.
            if (components == 3) out.samples.insert(out.samples.end(), p, p + 3);
            else out.samples.push_back(static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8));
        }
    return out;
}

// Checks one encoding against OpenJPEG's decoder; returns the fill (bytes / budget).
double Check(const Image& image, std::uint64_t budget, const std::string& label) {
    SCOPED_TRACE(label + " budget " + std::to_string(budget));
    Outcome o;
    // A throw is recorded and leaves `o` empty; the next line then returns, since nothing is left
    // to check.
    EXPECT_NO_THROW(o = Encode(image, budget));
    if (o.stream.empty()) return 0;
    // Below this size the encoder cannot keep the budget and returns the empty layer all the same,
    // so the two cases expect different things.
    const std::uint64_t empty = EmptySize(image);
    if (budget >= empty) EXPECT_LE(o.stream.size(), budget);
    else EXPECT_EQ(o.stream.size(), empty) << "nothing fits: the empty layer";
    const Bytes header = CodestreamMainHeader(image.components, image.width, image.height);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), o.stream.begin())) << "the fixed main header";
    Image decoded;
    EXPECT_NO_THROW(decoded = test::DecodeOwnCodestream(o.stream, label));
    EXPECT_EQ(decoded.width, image.width);
    EXPECT_EQ(decoded.height, image.height);
    EXPECT_TRUE(decoded.samples == o.predicted.samples) << "OpenJPEG decodes what the encoder predicts";
    Image compact;
    // Sends the stream through the compact format and back, which must give the same samples as
    // decoding it directly.
    EXPECT_NO_THROW(compact = DecodeCompact(ShrinkCodestream(o.stream), label)) << "passes the compact checks";
    EXPECT_TRUE(compact.samples == decoded.samples);
    // Checked in one direction: a stream reported as lossless must be so. Callers that expect
    // losslessness test the flag themselves.
    if (o.report.lossless) { EXPECT_TRUE(decoded.samples == image.samples) << "lossless"; }
    // Tells something just where the budget limited the size; at UINT64_MAX it is close to 0 and
    // the callers ignore it.
    return static_cast<double>(o.stream.size()) / static_cast<double>(budget);
}

std::vector<std::pair<int, int>> TableSizes() {
    // A side of 1 has no high-pass samples when it is split, and odd sides split unevenly. 33 and
    // 65 lie just beyond a power of two.
    std::vector<std::pair<int, int>> sizes = {{1, 1},   {2, 3},  {5, 5},  {3, 31}, {8, 9},   {9, 9},
                                              {10, 10}, {12, 7}, {16, 8}, {17, 5}, {31, 31}, {32, 32},
                                              {33, 33}, {40, 3}, {64, 2}, {1, 65}, {65, 1},  {100, 37}};
    return sizes;
}

TEST(OurEncoder, DecodesToItsPredictionOverSizesKindsAndRates) {
    const double rates[] = {0, 0.005, 0.01, 0.023, 0.1, 0.3, 0.9, 1, 2};
    std::map<double, std::pair<double, int>> fills;  // rate -> (smallest fill, cases)
    for (int components : {1, 3}) {
        std::vector<std::pair<Image, std::string>> pictures;
        for (auto [w, h] : TableSizes())
            pictures.push_back({MakePicture(w, h, components, static_cast<unsigned>(w * 31 + h)),
                                std::to_string(w) + "x" + std::to_string(h)});
        pictures.push_back({Photo(300, 200, components), "photo 300x200"});
        for (const auto& [image, name] : pictures) {
            const std::string label = name + (components == 1 ? " gray" : " colour");
            // With no limit every pass goes in, so the size of this stream is also the point from
            // which a budget must give a lossless result.
            const Outcome full = Encode(image, UINT64_MAX);
            EXPECT_TRUE(full.report.lossless) << label << ": every pass is lossless";
            EXPECT_TRUE(test::DecodeOwnCodestream(full.stream, label).samples == image.samples) << label;
            for (double rate : rates) {
                const std::uint64_t budget = CodestreamBudget(image, rate);
                const double fill = Check(image, budget, label + " rate " + std::to_string(rate));
                // Budgets fall into three groups: those that hold every pass must be lossless,
                // those more than 16 bytes above the empty layer must be filled to 98 %, and for
                // smaller ones Check alone applies, since single passes are large beside them.
                if (budget >= full.stream.size()) {
                    const Outcome o = Encode(image, budget);
                    EXPECT_TRUE(o.report.lossless) << label << " rate " << rate << ": the budget holds every pass";
                } else if (budget > EmptySize(image) + 16 && rate > 0) {
                    // try_emplace inserts (1.0, 0) the first time a rate is seen and otherwise
                    // returns the entry already there. The bindings refer into the map, so the
                    // updates below stay.
                    auto& [smallest, cases] = fills.try_emplace(rate, 1.0, 0).first->second;
                    smallest = std::min(smallest, fill);
                    ++cases;
                    EXPECT_GE(fill, 0.98) << label << " rate " << rate;
                }
            }
        }
    }
    for (const auto& [rate, f] : fills)
        std::printf("rate %.3f: smallest fill %.4f over %d lossy cases\n", rate, f.first, f.second);
}

TEST(OurEncoder, EveryBudgetFromTheEmptyLayerUpFitsAndCarriesData) {
    for (int components : {1, 3}) {
        const Image image = Photo(120, 90, components);
        const std::uint64_t empty = EmptySize(image);
        // -1 means that no budget has carried data yet; the lower bound at the end then fails.
        int firstWithData = -1;
        double worstFill = 1;
        // Starts 3 bytes under the empty layer, goes byte by byte up to 40 above it, where the
        // first data appears, and then in steps of 7.
        for (std::uint64_t budget = empty - 3; budget <= empty + 400; budget += budget < empty + 40 ? 1 : 7) {
            Outcome o = Encode(image, budget);
            const std::uint64_t limit = std::max(budget, empty);
            ASSERT_LE(o.stream.size(), limit) << budget;
            if (o.stream.size() > empty && firstWithData < 0) firstWithData = static_cast<int>(budget - empty);
            if (budget >= empty + 16) {
                EXPECT_GT(o.stream.size(), empty) << "budget " << budget << " carries data";
                worstFill = std::min(worstFill, static_cast<double>(o.stream.size()) / static_cast<double>(budget));
            }
            // One budget in five is decoded, to keep the sweep quick; the size checks run on each.
            if (budget % 5 == 0) {
                EXPECT_TRUE(test::DecodeOwnCodestream(o.stream, "sweep").samples == o.predicted.samples) << budget;
            }
        }
        std::printf("%s: data from the empty layer + %d bytes on; worst fill %.4f\n",
                    components == 1 ? "gray" : "colour", firstWithData, worstFill);
        // Data needs at least one byte beyond the empty layer. The upper bound is the same 16 from
        // which the loop demands data.
        EXPECT_GE(firstWithData, 1);
        EXPECT_LE(firstWithData, 16);
    }
}

TEST(OurEncoder, LargeAndThinPicturesWithTwoPrecincts) {
    // Sides over 32,768 samples split the full resolution into two precincts, two packets.
    for (auto [w, h] : {std::pair{40000, 2}, {3, 33000}}) {
        const Image image = MakePicture(w, h, 1, 5);
        // Two of the 7 packets belong to the full resolution. One level down, 40,000 samples have
        // become 20,000, which fits one precinct again.
        EXPECT_EQ(PacketCount(1, w, h), 7u);
        // Widened before the multiplication. The budgets come to 4000 and 4950 bytes.
        const std::uint64_t budget = static_cast<std::uint64_t>(w) * h / 20;
        Check(image, budget, std::to_string(w) + "x" + std::to_string(h));
        Check(image, EmptySize(image), "empty");
    }
}

// Quadrants of magenta and green: the chroma low band grows past the 2^9 - 1 that its header
// allows (exponent 8, 2 guard bits). Such blocks are coded clipped, not dropped: the picture keeps
// its colours, and the stream still decodes to the prediction.
TEST(OurEncoder, ColourContrastBeyondTheHeaderIsClippedNotLost) {
    for (auto [w, h] : {std::pair{64, 64}, {69, 68}, {20, 9}}) {
        Image image;
        image.width = w;
        image.height = h;
        image.components = 3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // True in the upper right and lower left quadrants, so magenta and green meet
                // along both middle lines.
                const bool magenta = (x < w / 2) != (y < h / 2);
                image.samples.insert(image.samples.end(),
                                     {std::uint8_t(magenta ? 255 : 0), std::uint8_t(magenta ? 0 : 255),
                                      std::uint8_t(magenta ? 255 : 0)});
            }
        const std::string label = std::to_string(w) + "x" + std::to_string(h);
        Check(image, UINT64_MAX, label);
        // Encoded again because Check does not hand back its outcome.
        const Outcome o = Encode(image, UINT64_MAX);
        // No exact result is asked for, as clipping loses something even without a limit. Dropping
        // the chroma blocks would cost the picture its colours, which this bound is there to
        // notice.
        EXPECT_GT(PeakSignalToNoiseRatio(image, o.predicted), 25.0) << label;
        Check(image, CodestreamBudget(image, 0.1), label + " at 0.1");
    }
}

// Both pictures must have the same number of samples. A difference is at most 255, so its square
// fits an int; the sum is kept in 64 bits.
std::uint64_t SquaredError(const Image& a, const Image& b) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const int d = static_cast<int>(a.samples[i]) - b.samples[i];
        sum += static_cast<std::uint64_t>(d * d);
    }
    return sum;
}

// The coefficient choice and the partial last pass change the coefficients and codewords the
// encoder sends: at the desktop program's budgets on photographs of its box, every file still
// decodes in OpenJPEG to the prediction, stays within the budget, fills at least 99.5 % of what
// the compact file may take, and its decoded picture is never worse than the allocation of the
// unchanged coefficients (the choice keeps that one when it is better).
TEST(OurEncoder, CoefficientChoiceAndPartialPassNeverLoseAndDecodeExactly) {
    // The baseline: the same allocation with both refinements switched off.
    AllocationChoices plain;
    plain.fillWithPartialPass = false;
    plain.chooseCoefficients = false;
    struct Case {
        Image image;
        std::string name;
    };
    std::vector<Case> cases;
    for (int components : {1, 3}) {
        const std::string kind = components == 1 ? " gray" : " colour";
        cases.push_back({Photo(100, 66, components), "chelsea 100x66" + kind});
        cases.push_back({Photo(64, 100, components), "chelsea 64x100" + kind});
        cases.push_back({Photo(451, 300, components), "chelsea 451x300" + kind});  // beyond the picture-domain work
    }
    const Image rose = DecodeBmp(ReadWholeFile(test::DataFile("imagemagick-rose-rgb24.bmp")), "rose");
    cases.push_back({rose, "rose colour"});
    int changed = 0, total = 0;
    for (const Case& c : cases)
        for (std::uint64_t target : {300, 600, 1200, 2400}) {
            // Targets are sizes of the compact file. Shrinking saves kShrinkSavings bytes, so the
            // codestream may be larger by that much.
            const std::uint64_t budget = target + kShrinkSavings;
            const std::string label = c.name + " at " + std::to_string(target) + " B";
            SCOPED_TRACE(label);
            Check(c.image, budget, label);
            const Outcome now = Encode(c.image, budget);
            Outcome before;
            before.stream =
                EncodeCodestream(c.image, CodestreamMainHeader(c.image.components, c.image.width, c.image.height),
                                 budget, &before.predicted, &before.report, plain);
            // Equal errors are allowed, because the encoder may settle on the unchanged
            // coefficients.
            EXPECT_LE(SquaredError(now.predicted, c.image), SquaredError(before.predicted, c.image));
            // A lossless stream has no passes left to fill the budget with, so the fill is asked
            // of lossy ones.
            if (!now.report.lossless) {
                EXPECT_GE(static_cast<double>(now.stream.size() - kShrinkSavings), 0.995 * static_cast<double>(target));
            }
            changed += now.stream != before.stream;
            ++total;
        }
    // Seven pictures at four targets make 28 cases, so at least 8 must differ from the baseline.
    // Without this the comparison could pass with both refinements idle.
    EXPECT_GT(changed, total / 4) << "the choice and the partial pass take part";
}

// Two runs in the same process must agree byte for byte; a result that hung on uninitialised
// memory or on timing could differ here.
TEST(OurEncoder, SameBytesEveryTime) {
    const Image image = Photo(200, 150, 3);
    EXPECT_EQ(Encode(image, 1500).stream, Encode(image, 1500).stream);
}

TEST(OurEncoder, RefusesWhatTheProfileCannotCarry) {
    // Claims two components where 1 and 3 are what the other tests encode. The header passed is
    // empty, so the refusal has to come from the picture.
    Image two = MakePicture(4, 4, 1);
    two.components = 2;
    EXPECT_THROW(EncodeCodestream(two, {}, 1000), Error);
    // A picture with a valid component count but no samples must be refused as well.
    Image none;
    none.components = 1;
    EXPECT_THROW(EncodeCodestream(none, {}, 1000), Error);
}

}  // namespace
}  // namespace ostrel::j2k
