// Tier-1: the MQ coder and the code-block coder, checked against their own decoders, against the
// reconstruction rule written out independently here, and for the exactness of the truncation
// lengths (a decoder given one byte less gets a symbol wrong).
#include "engine/j2k/block_coder.h"
#include "engine/j2k/mq_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::j2k {
namespace {

constexpr int kContexts = 19;

struct Symbol {
    int cx;
    int bit;
};

std::vector<int> Decoded(const std::vector<std::uint8_t>& codeword, std::size_t length, const std::vector<Symbol>& symbols,
                         const std::uint8_t* initial) {
    MqDecoder decoder;
    decoder.Start(codeword.data(), length, initial, kContexts);
    std::vector<int> bits;
    bits.reserve(symbols.size());
    for (const Symbol& s : symbols) bits.push_back(decoder.Decode(s.cx));
    return bits;
}

// Random symbol streams over random contexts, from fair to extremely skewed (long MPS runs make
// carries and 0xFF bytes), cut into passes at random points.
TEST(MqCoder, RoundTripAndTruncationLengthsAreExact) {
    std::mt19937 rng(12345);
    std::uint8_t initial[kContexts];
    int necessityChecks = 0;
    for (int trial = 0; trial < 600; ++trial) {
        for (int i = 0; i < kContexts; ++i) initial[i] = MqContext(static_cast<int>(rng() % 47), static_cast<int>(rng() % 2));
        const int count = trial < 20 ? trial : static_cast<int>(rng() % 4000);
        const double skew = std::vector<double>{0.5, 0.2, 0.05, 0.005, 0.0, 1.0}[static_cast<std::size_t>(trial % 6)];
        const int contextsUsed = 1 + static_cast<int>(rng() % kContexts);
        std::bernoulli_distribution one(skew);
        std::vector<Symbol> symbols;
        for (int i = 0; i < count; ++i)
            symbols.push_back({static_cast<int>(rng() % static_cast<unsigned>(contextsUsed)), one(rng) ? 1 : 0});

        MqEncoder encoder;
        encoder.Start(initial, kContexts);
        std::vector<MqEncoder::PassEnd> ends;
        std::vector<std::size_t> passEnd;  // symbols coded before each pass end
        for (int i = 0; i < count; ++i) {
            if (rng() % 50 == 0) {
                ends.push_back(encoder.Mark());
                passEnd.push_back(static_cast<std::size_t>(i));
            }
            encoder.Encode(symbols[static_cast<std::size_t>(i)].cx, symbols[static_cast<std::size_t>(i)].bit);
        }
        ends.push_back(encoder.Mark());
        passEnd.push_back(symbols.size());
        std::vector<std::uint8_t> codeword;
        std::vector<std::size_t> lengths;
        encoder.Finish(ends, codeword, lengths);

        ASSERT_EQ(lengths.size(), ends.size());
        ASSERT_EQ(lengths.back(), codeword.size());
        if (!codeword.empty()) {
            EXPECT_NE(codeword.back(), 0xFF);
        }
        for (std::size_t i = 0; i + 1 < codeword.size(); ++i)
            if (codeword[i] == 0xFF) {
                ASSERT_LE(codeword[i + 1], 0x8F) << "stuffing after byte " << i;
            }

        const std::vector<int> whole = Decoded(codeword, codeword.size(), symbols, initial);
        for (std::size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(whole[i], symbols[i].bit) << "symbol " << i;

        for (std::size_t k = 0; k < lengths.size(); ++k) {
            if (k > 0) {
                ASSERT_GE(lengths[k], lengths[k - 1]);
            }
            const std::vector<int> cut = Decoded(codeword, lengths[k], symbols, initial);
            for (std::size_t i = 0; i < passEnd[k]; ++i)
                ASSERT_EQ(cut[i], symbols[i].bit) << "trial " << trial << " pass " << k << " symbol " << i;
            // One byte less must lose a symbol of these passes, unless the previous pass forced
            // the length.
            if (lengths[k] > 0 && (k == 0 || lengths[k] > lengths[k - 1])) {
                const std::vector<int> shorter = Decoded(codeword, lengths[k] - 1, symbols, initial);
                bool differs = false;
                for (std::size_t i = 0; i < passEnd[k] && !differs; ++i) differs = shorter[i] != symbols[i].bit;
                EXPECT_TRUE(differs) << "trial " << trial << " pass " << k << ": " << lengths[k] - 1 << " bytes suffice";
                ++necessityChecks;
            }
        }
    }
    EXPECT_GT(necessityChecks, 1000);
}

// ---------------------------------------------------------------------------------------------

enum class Content { Zero, Corner, Small, Large, Sparse, Alternating, EqualColumn };

struct Block {
    int width, height;
    std::size_t stride;
    std::vector<std::int32_t> c;  // height rows of `stride`
    std::int32_t at(int x, int y) const { return c[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)]; }
};

std::vector<Block> Make(int w, int h, Content kind, std::mt19937& rng) {
    auto blank = [&] { return Block{w, h, static_cast<std::size_t>(w + 3), std::vector<std::int32_t>(static_cast<std::size_t>(h) * (w + 3), 0)}; };
    auto set = [](Block& b, int x, int y, std::int32_t v) { b.c[static_cast<std::size_t>(y) * b.stride + static_cast<std::size_t>(x)] = v; };
    std::vector<Block> out;
    if (kind == Content::Corner) {
        const int corners[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
        const std::int32_t values[4] = {1, -37, 1000, -(1 << 17)};
        for (int k = 0; k < 4; ++k) {
            Block b = blank();
            set(b, corners[k][0], corners[k][1], values[k]);
            out.push_back(b);
        }
        return out;
    }
    Block b = blank();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::int32_t v = 0;
            switch (kind) {
            case Content::Small: v = static_cast<std::int32_t>(rng() % 7) - 3; break;
            case Content::Large: {  // magnitudes spread over every scale up to 2^17
                const auto m = static_cast<std::int32_t>((rng() & 0x1FFFF) >> (rng() % 18));
                v = (rng() & 1) ? -m : m;
                break;
            }
            case Content::Sparse: v = rng() % 20 == 0 ? static_cast<std::int32_t>(rng() % 2001) - 1000 : 0; break;
            case Content::Alternating: v = ((x + y) % 2 ? -1 : 1) * (1 + (x * 7 + y * 3) % 50); break;
            case Content::EqualColumn: v = x == w / 2 ? 100 : 0; break;
            default: break;
            }
            set(b, x, y, v);
        }
    }
    out.push_back(b);
    return out;
}

// The decoder's value for coefficient c once every plane down to p has been decoded (written out
// from OpenJPEG's rule independently of the coder: bits down to p plus half a step, sign apart).
std::int32_t Expected(std::int32_t c, int p) {
    const std::uint32_t m = static_cast<std::uint32_t>(c < 0 ? -c : c);
    if ((m >> p) == 0) return 0;
    const std::uint32_t r = (m >> p << p) + (p > 0 ? 1u << (p - 1) : 0u);
    return c < 0 ? -static_cast<std::int32_t>(r) : static_cast<std::int32_t>(r);
}

TEST(CodeBlockCoder, EveryPassDecodesFromItsLengthWithExactDistortion) {
    const int sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {3, 5}, {4, 4}, {5, 4}, {1, 64}, {64, 1}, {17, 33}, {63, 64}, {64, 64}};
    const Content contents[] = {Content::Zero, Content::Corner, Content::Small, Content::Large,
                                Content::Sparse, Content::Alternating, Content::EqualColumn};
    const Band bands[] = {Band::LL, Band::HL, Band::LH, Band::HH};
    std::mt19937 rng(7);
    for (const auto& size : sizes) {
        for (Content content : contents) {
            for (const Block& block : Make(size[0], size[1], content, rng)) {
                for (Band band : bands) {
                    const int w = block.width, h = block.height;
                    const std::string where = std::to_string(w) + "x" + std::to_string(h) + " content " +
                                              std::to_string(static_cast<int>(content)) + " band " +
                                              std::to_string(static_cast<int>(band));
                    const CodedBlock coded = EncodeCodeBlock(block.c.data(), block.stride, w, h, band);

                    std::uint32_t all = 0;
                    std::int64_t energy = 0;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const std::int64_t v = block.at(x, y);
                            all |= static_cast<std::uint32_t>(v < 0 ? -v : v);
                            energy += v * v;
                        }
                    const int planes = all ? 32 - __builtin_clz(all) : 0;
                    ASSERT_EQ(coded.bitPlanes, planes) << where;
                    ASSERT_EQ(coded.passes.size(), static_cast<std::size_t>(planes ? 3 * planes - 2 : 0)) << where;
                    if (planes == 0) {
                        EXPECT_TRUE(coded.codeword.empty()) << where;
                        continue;
                    }
                    ASSERT_EQ(coded.passes.back().length, coded.codeword.size()) << where;
                    EXPECT_NE(coded.codeword.back(), 0xFF) << where;

                    std::vector<std::int32_t> full(static_cast<std::size_t>(w * h)), cut(full.size());
                    double removed = 0;
                    for (std::size_t k = 1; k <= coded.passes.size(); ++k) {
                        const CodingPass& pass = coded.passes[k - 1];
                        if (k > 1) {
                            ASSERT_GE(pass.length, coded.passes[k - 2].length) << where;
                        }
                        const int passes = static_cast<int>(k);
                        DecodeCodeBlock(coded.codeword.data(), coded.codeword.size(), planes, passes, w, h, band,
                                        full.data(), static_cast<std::size_t>(w));
                        DecodeCodeBlock(coded.codeword.data(), pass.length, planes, passes, w, h, band, cut.data(),
                                        static_cast<std::size_t>(w));
                        ASSERT_EQ(full, cut) << where << " pass " << k << " from " << pass.length << " bytes";

                        std::int64_t error = 0;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const std::int64_t d = block.at(x, y) - full[static_cast<std::size_t>(y * w + x)];
                                error += d * d;
                            }
                        removed += pass.distortionDecrease;
                        ASSERT_EQ(static_cast<double>(energy - error), removed) << where << " pass " << k;

                        // After a cleanup pass every plane down to p is decoded for every coefficient.
                        if ((k - 1) % 3 == 0) {
                            const int p = planes - 1 - static_cast<int>((k - 1) / 3);
                            for (int y = 0; y < h; ++y)
                                for (int x = 0; x < w; ++x)
                                    ASSERT_EQ(full[static_cast<std::size_t>(y * w + x)], Expected(block.at(x, y), p))
                                        << where << " pass " << k << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// Stopping at a higher bit-plane keeps the leading passes as they were: the same decoded
// coefficients from each pass's length and the same distortion figures.
TEST(CodeBlockCoder, StoppingEarlyKeepsTheLeadingPasses) {
    std::mt19937 rng(99);
    CodeBlockEncoder encoder;
    for (const auto& size : {std::pair{64, 64}, std::pair{17, 33}, std::pair{5, 4}}) {
        for (const Block& block : Make(size.first, size.second, Content::Large, rng)) {
            const int w = block.width, h = block.height;
            CodedBlock full, part;
            encoder.Encode(block.c.data(), block.stride, w, h, Band::HL, full);
            std::vector<std::int32_t> a(static_cast<std::size_t>(w * h)), b(a.size());
            for (int lowest : {1, 4, full.bitPlanes - 1, full.bitPlanes, full.bitPlanes + 3}) {
                encoder.Encode(block.c.data(), block.stride, w, h, Band::HL, part, lowest);
                EXPECT_EQ(part.bitPlanes, full.bitPlanes);
                const int planes = std::max(0, full.bitPlanes - lowest);
                ASSERT_EQ(part.passes.size(), static_cast<std::size_t>(planes ? 3 * planes - 2 : 0)) << lowest;
                if (planes == 0) {
                    EXPECT_TRUE(part.codeword.empty());
                    continue;
                }
                EXPECT_EQ(part.passes.back().length, part.codeword.size());
                for (std::size_t k = 1; k <= part.passes.size(); ++k) {
                    EXPECT_EQ(part.passes[k - 1].distortionDecrease, full.passes[k - 1].distortionDecrease);
                    DecodeCodeBlock(part.codeword.data(), part.passes[k - 1].length, part.bitPlanes, static_cast<int>(k), w,
                                    h, Band::HL, a.data(), static_cast<std::size_t>(w));
                    DecodeCodeBlock(full.codeword.data(), full.codeword.size(), full.bitPlanes, static_cast<int>(k), w, h,
                                    Band::HL, b.data(), static_cast<std::size_t>(w));
                    ASSERT_EQ(a, b) << "lowest plane " << lowest << " pass " << k;
                }
            }
        }
    }
}

TEST(CodeBlockCoder, RefusesSizesMagnitudesAndPassCountsOutOfRange) {
    std::vector<std::int32_t> c(65 * 65, 0);
    EXPECT_THROW(EncodeCodeBlock(c.data(), 65, 0, 4, Band::LL), std::invalid_argument);
    EXPECT_THROW(EncodeCodeBlock(c.data(), 65, 65, 4, Band::LL), std::invalid_argument);
    c[3] = -(1 << kMaxMagnitudeBits);
    EXPECT_THROW(EncodeCodeBlock(c.data(), 65, 4, 4, Band::HH), std::invalid_argument);
    c[3] = (1 << kMaxMagnitudeBits) - 1;
    const CodedBlock coded = EncodeCodeBlock(c.data(), 65, 4, 4, Band::HH);
    EXPECT_EQ(coded.bitPlanes, kMaxMagnitudeBits);
    std::vector<std::int32_t> out(16);
    DecodeCodeBlock(coded.codeword.data(), coded.codeword.size(), coded.bitPlanes, 3 * coded.bitPlanes - 2, 4, 4,
                    Band::HH, out.data(), 4);
    EXPECT_EQ(out[3], c[3]);
    EXPECT_THROW(DecodeCodeBlock(coded.codeword.data(), coded.codeword.size(), coded.bitPlanes, 3 * coded.bitPlanes - 1,
                                 4, 4, Band::HH, out.data(), 4),
                 std::invalid_argument);
}

}  // namespace
}  // namespace ostrel::j2k
