// Tier-1: the MQ coder and the code-block coder, checked against their own decoders, against the
// reconstruction rule written out independently here, and for the exactness of the truncation
// lengths (a decoder given one byte less gets a symbol wrong).
#include "engine/j2k/block_coder.h"
#include "engine/j2k/mq_coder.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::j2k {
namespace {

// Sizes the table of initial states and the context count handed to both the encoder's and the
// decoder's Start, so the three agree. The random symbols below use context numbers 0 to 18.
constexpr int kContexts = 19;

// One binary decision: the context it is coded in, 0 to kContexts - 1, and its value, 0 or 1.
struct Symbol {
    int cx;
    int bit;
};

// Asks for as many decisions as there are symbols, even when `length` cuts the codeword short. The
// pointer still leads to the full codeword, so the cut rests on the length argument alone. Only
// the contexts are read from `symbols`, not the bits, so the caller can compare the result with
// them.
std::vector<int> Decoded(const std::vector<std::uint8_t>& codeword, std::size_t length,
                         const std::vector<Symbol>& symbols, const std::uint8_t* initial) {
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
    // The engine's sequence for a given seed is fixed by the C++ standard, so a failing trial can
    // be run again. How bernoulli_distribution draws from it is left to the library, so the
    // streams may differ between standard libraries.
    std::mt19937 rng(12345);
    std::uint8_t initial[kContexts];
    int necessityChecks = 0;
    for (int trial = 0; trial < 600; ++trial) {
        // Each context starts in a random one of the MQ coder's 47 probability states with a
        // random more probable symbol. Encoder and decoder must start from the same array, or they
        // drift apart from the first symbol on.
        for (int i = 0; i < kContexts; ++i)
            initial[i] = MqContext(static_cast<int>(rng() % 47), static_cast<int>(rng() % 2));
        // The first 20 trials have 0 to 19 symbols, which covers the empty stream and codewords
        // that are hardly more than the flush. Later ones have up to 3999.
        const int count = trial < 20 ? trial : static_cast<int>(rng() % 4000);
        // Probability of a 1 bit. Trials with trial % 6 equal to 4 or 5 code nothing but zeros or
        // nothing but ones.
        const double skew = std::vector<double>{0.5, 0.2, 0.05, 0.005, 0.0, 1.0}[static_cast<std::size_t>(trial % 6)];
        // With a result of 1 every symbol falls in context 0, which then adapts as far as the
        // stream can drive it; with 19 the symbols are spread thinly over all of them.
        const int contextsUsed = 1 + static_cast<int>(rng() % kContexts);
        std::bernoulli_distribution one(skew);
        std::vector<Symbol> symbols;
        for (int i = 0; i < count; ++i)
            symbols.push_back({static_cast<int>(rng() % static_cast<unsigned>(contextsUsed)), one(rng) ? 1 : 0});

        MqEncoder encoder;
        encoder.Start(initial, kContexts);
        // ends[k] and passEnd[k] describe the same mark, so the two vectors must grow together.
        std::vector<MqEncoder::PassEnd> ends;
        std::vector<std::size_t> passEnd;  // symbols coded before each pass end
        for (int i = 0; i < count; ++i) {
            // About one symbol in 50 has a mark in front of it, so the mark at i covers symbols 0
            // to i - 1. A mark at i = 0, or two on neighbouring symbols, makes an empty or
            // one-symbol pass.
            if (rng() % 50 == 0) {
                ends.push_back(encoder.Mark());
                passEnd.push_back(static_cast<std::size_t>(i));
            }
            encoder.Encode(symbols[static_cast<std::size_t>(i)].cx, symbols[static_cast<std::size_t>(i)].bit);
        }
        // The closing mark comes after the last symbol, so `ends` has at least one entry even for
        // an empty stream, and the last length can be held against the whole codeword.
        ends.push_back(encoder.Mark());
        passEnd.push_back(symbols.size());
        std::vector<std::uint8_t> codeword;
        std::vector<std::size_t> lengths;
        // Lengths come from Finish and not from Mark, because an MQ coder still holds bits in its
        // registers at a mark and a later carry can change the last byte.
        encoder.Finish(ends, codeword, lengths);

        ASSERT_EQ(lengths.size(), ends.size());
        ASSERT_EQ(lengths.back(), codeword.size());
        // The guard is needed because back() on an empty vector is undefined, and a stream without
        // symbols may give no bytes. A final 0xFF would carry nothing, as an MQ decoder reads 1
        // bits beyond the end anyway.
        if (!codeword.empty()) { EXPECT_NE(codeword.back(), 0xFF); }
        // Written as i + 1 < size() because size() - 1 would wrap round for an empty codeword. A
        // byte above 0x8F after 0xFF would read as a marker in a codestream.
        for (std::size_t i = 0; i + 1 < codeword.size(); ++i)
            if (codeword[i] == 0xFF) { ASSERT_LE(codeword[i + 1], 0x8F) << "stuffing after byte " << i; }

        const std::vector<int> whole = Decoded(codeword, codeword.size(), symbols, initial);
        for (std::size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(whole[i], symbols[i].bit) << "symbol " << i;

        for (std::size_t k = 0; k < lengths.size(); ++k) {
            if (k > 0) { ASSERT_GE(lengths[k], lengths[k - 1]); }
            // The result holds a value for every symbol, but the length of mark k vouches for the
            // first passEnd[k] of them, so the loop below stops there.
            const std::vector<int> cut = Decoded(codeword, lengths[k], symbols, initial);
            for (std::size_t i = 0; i < passEnd[k]; ++i)
                ASSERT_EQ(cut[i], symbols[i].bit) << "trial " << trial << " pass " << k << " symbol " << i;
            // One byte less must lose a symbol of these passes, unless the previous pass forced
            // the length.
            if (lengths[k] > 0 && (k == 0 || lengths[k] > lengths[k - 1])) {
                // lengths[k] is at least 1 here, so the subtraction cannot wrap. With lengths 12,
                // 12, 15 the marks k = 0 and k = 2 are tried with 11 and 14 bytes, and k = 1 is
                // skipped because its length does not exceed the one before.
                const std::vector<int> shorter = Decoded(codeword, lengths[k] - 1, symbols, initial);
                bool differs = false;
                // Symbols after the mark are left out of the comparison: they may well be wrong at
                // this length, and counting them would make the check pass for a length that is
                // too long.
                for (std::size_t i = 0; i < passEnd[k] && !differs; ++i) differs = shorter[i] != symbols[i].bit;
                EXPECT_TRUE(differs) << "trial " << trial << " pass " << k << ": " << lengths[k] - 1
                                     << " bytes suffice";
                ++necessityChecks;
            }
        }
    }
    // Keeps the minimality check from passing without work: if the condition above were rarely
    // met, the test would otherwise succeed with hardly a length tried.
    EXPECT_GT(necessityChecks, 1000);
}

// ---------------------------------------------------------------------------------------------

enum class Content { Zero, Corner, Small, Large, Sparse, Alternating, EqualColumn };

// A block inside a wider array. Make sets the stride to width + 3, so code that steps by width
// where it should step by stride reads the wrong coefficients from the second row on. A 3x5 block
// has stride 6 and 30 stored values.
struct Block {
    int width, height;
    std::size_t stride;
    std::vector<std::int32_t> c;  // height rows of `stride`
    std::int32_t at(int x, int y) const {
        return c[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
    }
};

// Returns a vector because Corner yields four blocks, one per corner, while the other kinds yield
// one. Zero has no case in the switch and falls to the default, which leaves the block blank. The
// generator is passed by reference, so each call moves on in the sequence.
std::vector<Block> Make(int w, int h, Content kind, std::mt19937& rng) {
    auto blank = [&] {
        return Block{w, h, static_cast<std::size_t>(w + 3),
                     std::vector<std::int32_t>(static_cast<std::size_t>(h) * (w + 3), 0)};
    };
    auto set = [](Block& b, int x, int y, std::int32_t v) {
        b.c[static_cast<std::size_t>(y) * b.stride + static_cast<std::size_t>(x)] = v;
    };
    std::vector<Block> out;
    if (kind == Content::Corner) {
        const int corners[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
        // The values differ in sign and depth: 1 needs a single bit-plane and so a single pass,
        // while 2^17 needs 18. On a 1x1 block the four corners are the same place, but each value
        // still gets its own block.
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
            // Values from -3 to 3. The remainder is cast to signed before 3 is taken off; in
            // unsigned arithmetic the result would wrap instead of going negative.
            case Content::Small: v = static_cast<std::int32_t>(rng() % 7) - 3; break;
            case Content::Large: {  // magnitudes spread over every scale up to 2^17
                // The random shift of 0 to 17 keeps small magnitudes common; a plain 17-bit draw
                // would be above 65,535 half the time. For example, 100,000 shifted by 10 gives
                // 97.
                const auto m = static_cast<std::int32_t>((rng() & 0x1FFFF) >> (rng() % 18));
                v = (rng() & 1) ? -m : m;
                break;
            }
            // About one coefficient in 20 may be nonzero, from -1000 to 1000. The zeros between
            // them leave quiet columns of four, which the cleanup pass codes with its run-length
            // symbol.
            case Content::Sparse: v = rng() % 20 == 0 ? static_cast<std::int32_t>(rng() % 2001) - 1000 : 0; break;
            // Signs form a checkerboard, so horizontal and vertical neighbours have opposite
            // signs, with magnitudes from 1 to 50. (0,0) gives 1 and (1,0) gives -8.
            case Content::Alternating: v = ((x + y) % 2 ? -1 : 1) * (1 + (x * 7 + y * 3) % 50); break;
            // One column of equal values, so its coefficients have significant neighbours above
            // and below but none beside them. At width 1 it fills the block.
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
    // The magnitude is taken apart from the sign, so that positive and negative values round
    // alike; shifting a negative c would round towards minus infinity.
    const std::uint32_t m = static_cast<std::uint32_t>(c < 0 ? -c : c);
    // No 1 bit has been seen down to plane p, so the coefficient is still insignificant and
    // decodes to 0, without the half step.
    if ((m >> p) == 0) return 0;
    // For c = -37 and p = 2: 37 >> 2 is 9, back up is 36, plus the half step 2 is 38, so the
    // result is -38. At p = 0 there is no half step and the value is exact.
    const std::uint32_t r = (m >> p << p) + (p > 0 ? 1u << (p - 1) : 0u);
    return c < 0 ? -static_cast<std::int32_t>(r) : static_cast<std::int32_t>(r);
}

// For each number of passes k the block is decoded twice, from the whole codeword and from the
// bytes pass k claims to need; equal results show that the length suffices. The decoded block then
// gives the true squared error, against which the encoder's distortion figures are summed and
// compared.
TEST(CodeBlockCoder, EveryPassDecodesFromItsLengthWithExactDistortion) {
    // Heights 1, 2, 5 and 33 leave a last stripe of fewer than four rows, where the scan and the
    // run-length mode need special care. 64 is the longest side the coder takes.
    const int sizes[][2] = {{1, 1},  {1, 2},  {2, 1},   {3, 5},   {4, 4},  {5, 4},
                            {1, 64}, {64, 1}, {17, 33}, {63, 64}, {64, 64}};
    const Content contents[] = {Content::Zero,   Content::Corner,      Content::Small,      Content::Large,
                                Content::Sparse, Content::Alternating, Content::EqualColumn};
    // The band selects the significance contexts, so each block is coded once for each of the
    // four.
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

                    // The OR of all magnitudes has the same highest bit as the largest of them,
                    // which is all the plane count needs.
                    std::uint32_t all = 0;
                    std::int64_t energy = 0;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const std::int64_t v = block.at(x, y);
                            all |= static_cast<std::uint32_t>(v < 0 ? -v : v);
                            energy += v * v;
                        }
                    // __builtin_clz is undefined for 0, hence the test. A largest magnitude of 37
                    // has 26 leading zeros and gives 6 planes.
                    const int planes = all ? 32 - __builtin_clz(all) : 0;
                    ASSERT_EQ(coded.bitPlanes, planes) << where;
                    // The top plane has a cleanup pass alone and each plane below it has three
                    // passes: 6 planes make 1 + 5 * 3 = 16 = 3 * 6 - 2.
                    ASSERT_EQ(coded.passes.size(), static_cast<std::size_t>(planes ? 3 * planes - 2 : 0)) << where;
                    // An all-zero block has no passes, so the calls to back() below would be
                    // undefined.
                    if (planes == 0) {
                        EXPECT_TRUE(coded.codeword.empty()) << where;
                        continue;
                    }
                    ASSERT_EQ(coded.passes.back().length, coded.codeword.size()) << where;
                    EXPECT_NE(coded.codeword.back(), 0xFF) << where;

                    // Decoded blocks are packed with stride w, unlike the source block with its
                    // three spare columns, so the two are indexed differently below.
                    std::vector<std::int32_t> full(static_cast<std::size_t>(w * h)), cut(full.size());
                    double removed = 0;
                    // k is the number of passes decoded, so the last of them is passes[k - 1].
                    for (std::size_t k = 1; k <= coded.passes.size(); ++k) {
                        const CodingPass& pass = coded.passes[k - 1];
                        if (k > 1) { ASSERT_GE(pass.length, coded.passes[k - 2].length) << where; }
                        const int passes = static_cast<int>(k);
                        DecodeCodeBlock(coded.codeword.data(), coded.codeword.size(), planes, passes, w, h, band,
                                        full.data(), static_cast<std::size_t>(w));
                        DecodeCodeBlock(coded.codeword.data(), pass.length, planes, passes, w, h, band, cut.data(),
                                        static_cast<std::size_t>(w));
                        ASSERT_EQ(full, cut) << where << " pass " << k << " from " << pass.length << " bytes";

                        // What is left of the error after k passes. With no passes decoded every
                        // coefficient is 0 and the error equals `energy`, so energy - error is the
                        // total gain so far.
                        std::int64_t error = 0;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const std::int64_t d = block.at(x, y) - full[static_cast<std::size_t>(y * w + x)];
                                error += d * d;
                            }
                        // A pass can make things worse: 48 in a 6-plane block decodes to 32 + 16 =
                        // 48 after the first pass and to 48 + 8 = 56 after the next plane, so its
                        // decrease there is -64. The figures must keep that sign for the sum to
                        // come out.
                        removed += pass.distortionDecrease;
                        // Exact equality of doubles is meant. The energy stays below 4096 * 2^36 =
                        // 2^48, and a double holds integers up to 2^53 without rounding.
                        ASSERT_EQ(static_cast<double>(energy - error), removed) << where << " pass " << k;

                        // After a cleanup pass every plane down to p is decoded for every coefficient.
                        if ((k - 1) % 3 == 0) {
                            // Cleanup passes are k = 1, 4, 7 and so on. With 6 planes, k = 1 ends
                            // plane 5, k = 4 ends plane 4 and k = 16 ends plane 0, where the block
                            // must come back exactly.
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
    // One encoder object serves every block and setting, and `part` is reused too, so anything
    // left over from an earlier Encode would show up as a difference.
    CodeBlockEncoder encoder;
    for (const auto& size : {std::pair{64, 64}, std::pair{17, 33}, std::pair{5, 4}}) {
        for (const Block& block : Make(size.first, size.second, Content::Large, rng)) {
            const int w = block.width, h = block.height;
            CodedBlock full, part;
            encoder.Encode(block.c.data(), block.stride, w, h, Band::HL, full);
            std::vector<std::int32_t> a(static_cast<std::size_t>(w * h)), b(a.size());
            // The list runs from dropping one plane to keeping just the top one (bitPlanes - 1),
            // then to limits at and above the top plane, which leave nothing to code.
            for (int lowest : {1, 4, full.bitPlanes - 1, full.bitPlanes, full.bitPlanes + 3}) {
                encoder.Encode(block.c.data(), block.stride, w, h, Band::HL, part, lowest);
                // bitPlanes stays the block's own count, not the number of planes coded, because
                // the decoder counts down from the top plane to learn which plane a pass belongs
                // to.
                EXPECT_EQ(part.bitPlanes, full.bitPlanes);
                // The clamp covers a limit above the top plane. With 17 planes and lowest 4, 13
                // planes remain and give 3 * 13 - 2 = 37 passes.
                const int planes = std::max(0, full.bitPlanes - lowest);
                ASSERT_EQ(part.passes.size(), static_cast<std::size_t>(planes ? 3 * planes - 2 : 0)) << lowest;
                if (planes == 0) {
                    EXPECT_TRUE(part.codeword.empty());
                    continue;
                }
                EXPECT_EQ(part.passes.back().length, part.codeword.size());
                for (std::size_t k = 1; k <= part.passes.size(); ++k) {
                    EXPECT_EQ(part.passes[k - 1].distortionDecrease, full.passes[k - 1].distortionDecrease);
                    // The shortened codeword is read to the pass's own length, the full one to its
                    // end with the pass count as the limit. Coefficients are compared and not
                    // bytes, since the last bytes of an MQ codeword depend on what is coded after
                    // them.
                    DecodeCodeBlock(part.codeword.data(), part.passes[k - 1].length, part.bitPlanes,
                                    static_cast<int>(k), w, h, Band::HL, a.data(), static_cast<std::size_t>(w));
                    DecodeCodeBlock(full.codeword.data(), full.codeword.size(), full.bitPlanes, static_cast<int>(k), w,
                                    h, Band::HL, b.data(), static_cast<std::size_t>(w));
                    ASSERT_EQ(a, b) << "lowest plane " << lowest << " pass " << k;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// OpenJPEG as the independent decoder: a codestream of one gray component without wavelet
// levels holds exactly one LL code-block, so its samples are the block's coefficients + 128.

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    // Codestream fields are big-endian, so the high byte goes first; the casts drop the higher
    // bits.
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

// Packet header bits with the stuffing of T.800 B.10.1 (a 0 bit after every 0xFF byte).
struct HeaderBits {
    // `used` counts the bits taken in the last byte. It starts at 8, as if a byte were full, so
    // that the first Bit call appends one.
    std::vector<std::uint8_t> bytes;
    int used = 8;
    void Bit(int b) {
        if (used == 8) {
            // After a full 0xFF the next byte starts at its second bit and its top bit stays 0.
            // Nine 1 bits therefore come out as 0xFF, 0x40.
            const bool afterFF = !bytes.empty() && bytes.back() == 0xFF;
            bytes.push_back(0);
            used = afterFF ? 1 : 0;
        }
        if (b) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80 >> used));
        ++used;
    }
    // Writes the low n bits of v, highest first.
    void Bits(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    }
};

// Wraps one block's codeword in the smallest codestream around it: main header, one tile-part and
// one packet. bitPlanes may be at most 9, since the packet header can state just the planes
// missing from that number. `length` may be shorter than the codeword, which is how the test cuts
// it.
std::vector<std::uint8_t> OneBlockCodestream(int w, int h, int bitPlanes, int passes, const std::uint8_t* data,
                                             std::size_t length) {
    std::vector<std::uint8_t> packet;
    if (passes == 0) {
        packet.push_back(0);  // empty packet
    } else {
        HeaderBits bits;
        bits.Bit(1);                                          // non-empty
        bits.Bit(1);                                          // inclusion tag tree: included in layer 0
        // Written in unary: a block of 8 planes has one missing plane, so one 0 bit and then the
        // closing 1.
        for (int i = 0; i < 9 - bitPlanes; ++i) bits.Bit(0);  // zero bit-planes, Mb = 2 + 8 - 1
        bits.Bit(1);
        // Number of passes (Table B.4).
        if (passes == 1) bits.Bits(0, 1);
        else if (passes == 2) bits.Bits(2, 2);
        else if (passes <= 5) bits.Bits(0xC | static_cast<std::uint32_t>(passes - 3), 4);
        else if (passes <= 36) bits.Bits((0xFu << 5) | static_cast<std::uint32_t>(passes - 6), 9);
        else bits.Bits((0x1FFu << 7) | static_cast<std::uint32_t>(passes - 37), 16);
        // The length field has 3 bits plus the whole part of log2(passes), and each 1 bit written
        // here widens it by one. With 22 passes it starts at 3 + 4 = 7 bits; a length of 300 needs
        // 9, so two 1 bits and the closing 0 go before it.
        int lblock = 3, lengthBits = 3;
        for (int p = passes; p > 1; p >>= 1) ++lengthBits;
        while (length >> lengthBits) {
            bits.Bit(1);
            ++lblock;
            ++lengthBits;
        }
        bits.Bit(0);
        bits.Bits(static_cast<std::uint32_t>(length), lengthBits);
        packet = bits.bytes;
        // A header whose last byte is 0xFF still owes its stuffed 0 bit, so a zero byte follows
        // before the codeword starts.
        if (packet.back() == 0xFF) packet.push_back(0);
        packet.insert(packet.end(), data, data + length);
    }
    std::vector<std::uint8_t> cs = {0xFF, 0x4F, 0xFF, 0x51};
    // The segment's length counts itself but not its marker: 2 for this field, 2 for the next, 32
    // for the eight sizes and offsets, 2 for the component count and 3 for the component, 41 in
    // all.
    Put16(cs, 41);
    Put16(cs, 0);
    // Picture and tile are both w by h with offsets of zero, so there is a single tile.
    for (std::uint32_t v : {std::uint32_t(w), std::uint32_t(h), 0u, 0u, std::uint32_t(w), std::uint32_t(h), 0u, 0u})
        Put32(cs, v);
    Put16(cs, 1);
    cs.insert(cs.end(), {7, 1, 1});
    cs.insert(cs.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01});
    cs.insert(cs.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x40});
    cs.insert(cs.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00});
    // The tile-part's length runs from its own marker to the end of the packet: 6 bytes before
    // this field, 4 for the field and 4 after it make 14, plus the packet.
    Put32(cs, static_cast<std::uint32_t>(14 + packet.size()));
    cs.insert(cs.end(), {0x00, 0x01, 0xFF, 0x93});
    cs.insert(cs.end(), packet.begin(), packet.end());
    cs.insert(cs.end(), {0xFF, 0xD9});
    return cs;
}

// Decodes from memory through OpenJPEG's stream callbacks. Any failure gives an empty vector,
// which the caller's size check turns into a test failure.
std::vector<int> OpenJpegSamples(const std::vector<std::uint8_t>& cs) {
    struct Source {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at;
    } source{&cs, 0};
    // `source` lives on this function's stack and the stream is destroyed before the return, so
    // the pointer stays valid and no free function is needed.
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_TRUE);
    opj_stream_set_user_data(stream, &source, nullptr);
    opj_stream_set_user_data_length(stream, cs.size());
    opj_stream_set_read_function(stream, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* s = static_cast<Source*>(user);
        const std::size_t left = s->bytes->size() - s->at;
        // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream. Before that, a read may return
        // fewer bytes than were asked for.
        if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
        n = std::min<std::size_t>(n, left);
        std::memcpy(buffer, s->bytes->data() + s->at, n);
        s->at += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* s = static_cast<Source*>(user);
        // A skip beyond the data stops at its end, so that `left` in the read callback cannot wrap
        // round.
        s->at = std::min<std::size_t>(s->bytes->size(), s->at + static_cast<std::size_t>(n));
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
        static_cast<Source*>(user)->at = static_cast<std::size_t>(n);
        return OPJ_TRUE;
    });
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t* image = nullptr;
    std::vector<int> samples;
    // The order is fixed: reading the header creates the image that opj_decode fills. The first
    // step to fail stops the chain.
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream))
        samples.assign(image->comps[0].data, image->comps[0].data + image->comps[0].w * image->comps[0].h);
    // The samples belong to the image, so they are copied out before it is destroyed.
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return samples;
}

// Every pass from its length, and cuts inside passes, decode in OpenJPEG to what DecodeCodeBlock
// says (LL contexts; the encoder's end-to-end test covers the other bands through the wavelet).
TEST(CodeBlockCoder, OpenJpegDecodesWhatDecodeCodeBlockPredicts) {
    std::mt19937 rng(2024);
    const int sizes[][2] = {{1, 1}, {3, 5}, {4, 4}, {1, 64}, {64, 1}, {17, 33}, {64, 64}};
    int checks = 0;
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::int32_t> c(static_cast<std::size_t>(w * h));
            for (auto& v : c) {
                // Kind 0 fills the range -128 to 127, kind 1 leaves about nine in ten coefficients
                // zero, and kind 2 stays within -4 to 4. Each stays within what an 8-bit sample
                // can show after 128 is added.
                v = kind == 0   ? static_cast<std::int32_t>(rng() % 256) - 128
                    : kind == 1 ? (rng() % 10 == 0 ? static_cast<std::int32_t>(rng() % 255) - 127 : 0)
                                : static_cast<std::int32_t>(rng() % 9) - 4;
            }
            // Kind 0 has at least one coefficient of magnitude 128, so these blocks have 8 planes
            // and 22 passes whatever the random values are.
            c[0] = kind == 0 ? -128 : c[0];
            const CodedBlock coded = EncodeCodeBlock(c.data(), static_cast<std::size_t>(w), w, h, Band::LL);
            std::vector<std::pair<int, std::size_t>> cases;  // passes, length
            for (std::size_t k = 1; k <= coded.passes.size(); ++k) {
                // Two cases for each pass count: the length the encoder states, and a random one
                // from nothing to the whole codeword, which may end inside any pass.
                cases.push_back({static_cast<int>(k), coded.passes[k - 1].length});
                cases.push_back({static_cast<int>(k), rng() % (coded.codeword.size() + 1)});
            }
            for (auto [passes, length] : cases) {
                std::vector<std::int32_t> predicted(c.size());
                DecodeCodeBlock(coded.codeword.data(), length, coded.bitPlanes, passes, w, h, Band::LL,
                                predicted.data(), static_cast<std::size_t>(w));
                const std::vector<int> samples =
                    OpenJpegSamples(OneBlockCodestream(w, h, coded.bitPlanes, passes, coded.codeword.data(), length));
                ASSERT_EQ(samples.size(), c.size()) << w << "x" << h << " passes " << passes << " length " << length;
                // The clamp is needed because half steps overshoot: after the first pass -128
                // decodes to -(128 + 64) = -192, and -192 + 128 = -64 is shown as 0.
                for (std::size_t i = 0; i < c.size(); ++i)
                    ASSERT_EQ(samples[i], std::clamp(predicted[i] + 128, 0, 255))
                        << w << "x" << h << " kind " << kind << " passes " << passes << " length " << length << " at "
                        << i;
                ++checks;
            }
        }
    }
    // Fails if the blocks came out with so few passes that hardly anything was compared.
    EXPECT_GT(checks, 300);
}

// Codewords that no encoder wrote (random bytes, runs of 0xFF, markers) decode without harm to
// values a block of that many bit-planes can hold.
TEST(CodeBlockCoder, HostileCodewordsDecodeWithinTheBlocksRange) {
    std::mt19937 rng(5);
    // Large enough for the biggest block and reused with a stride of 64, whatever width a trial
    // draws.
    std::vector<std::int32_t> out(64 * 64);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::uint8_t> bytes(rng() % 300);
        // By trial: all 0xFF, plain random bytes, or a mix of 0xFF and 0x90. The last forms the
        // pair 0xFF 0x90 often, which an MQ decoder takes for a marker and so for the end of the
        // data. A length of zero can come up as well.
        for (auto& b : bytes)
            b = trial % 3 == 0 ? 0xFF : trial % 3 == 1 ? static_cast<std::uint8_t>(rng()) : (rng() % 2 ? 0xFF : 0x90);
        const int planes = 1 + static_cast<int>(rng() % kMaxMagnitudeBits);
        const int w = 1 + static_cast<int>(rng() % 64), h = 1 + static_cast<int>(rng() % 64);
        const auto band = static_cast<Band>(rng() % 4);
        DecodeCodeBlock(bytes.data(), bytes.size(), planes, 3 * planes - 2, w, h, band, out.data(), 64);
        // With `planes` bit-planes a magnitude is below 2^planes, half step included. Both sides
        // are 64-bit, so abs cannot overflow on the smallest 32-bit value.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_LT(std::abs(static_cast<std::int64_t>(out[static_cast<std::size_t>(y * 64 + x)])),
                          std::int64_t{1} << planes)
                    << "trial " << trial;
    }
}

TEST(CodeBlockCoder, RefusesSizesMagnitudesAndPassCountsOutOfRange) {
    // 65 columns wide, so the block of width 65 below lies wholly inside the array and must be
    // refused for its size.
    std::vector<std::int32_t> c(65 * 65, 0);
    EXPECT_THROW(EncodeCodeBlock(c.data(), 65, 0, 4, Band::LL), std::invalid_argument);
    EXPECT_THROW(EncodeCodeBlock(c.data(), 65, 65, 4, Band::LL), std::invalid_argument);
    EXPECT_THROW(EncodeCodeBlock(c.data(), 65, 4, 4, static_cast<Band>(4)), std::invalid_argument);
    // The smallest magnitude that needs one bit more than allowed. Index 3 is the last column of
    // the first row, so it lies inside the 4x4 block.
    c[3] = -(1 << kMaxMagnitudeBits);
    EXPECT_THROW(EncodeCodeBlock(c.data(), 65, 4, 4, Band::HH), std::invalid_argument);
    // The largest magnitude allowed has a 1 in every plane. All its passes are decoded below, so
    // it must come back exactly, which shows that the limit itself still works.
    c[3] = (1 << kMaxMagnitudeBits) - 1;
    const CodedBlock coded = EncodeCodeBlock(c.data(), 65, 4, 4, Band::HH);
    EXPECT_EQ(coded.bitPlanes, kMaxMagnitudeBits);
    std::vector<std::int32_t> out(16);
    DecodeCodeBlock(coded.codeword.data(), coded.codeword.size(), coded.bitPlanes, 3 * coded.bitPlanes - 2, 4, 4,
                    Band::HH, out.data(), 4);
    EXPECT_EQ(out[3], c[3]);
    // One pass more than the planes can have: for n planes the last valid count is 3 * n - 2.
    EXPECT_THROW(DecodeCodeBlock(coded.codeword.data(), coded.codeword.size(), coded.bitPlanes, 3 * coded.bitPlanes - 1,
                                 4, 4, Band::HH, out.data(), 4),
                 std::invalid_argument);
}

}  // namespace
}  // namespace ostrel::j2k
