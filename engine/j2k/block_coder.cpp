// Tier-1 code-block coding (ITU-T T.800 Annex D) for the profile without code-block style flags.
//
// Layout. Each coefficient has a 16-bit state word in a grid with a one-cell border (see Grid), so
// that neighbours are at fixed offsets and border cells simply never become significant. The word
// caches the significance of the eight neighbours and the signs of the four direct ones; when a
// coefficient becomes significant it updates its neighbours' words, so that every context below
// is one table lookup, and whole stripe columns with nothing to code in a pass are passed over with
// one test. Scanning follows D.1: stripes of four rows, column by column inside a stripe, top to
// bottom inside a column.
//
// Distortion. The decrease of squared error each pass brings is summed exactly in 64-bit integers
// from the reconstruction rule of DecodeCodeBlock and converted to double once per pass, so the
// figures are the same on every processor.
#include "engine/j2k/block_coder.h"

#include "engine/j2k/mq_coder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ostrel::j2k {

namespace {

// Context labels (T.800 D.3): 0-8 significance (zero coding, Table D.1), 9-13 sign (Table D.3),
// 14-16 magnitude refinement (Table D.4), then run-length and uniform (D.3.4).
constexpr int kSignContextBase = 9;
constexpr int kRefineFirstNoNeighbours = 14;
constexpr int kRefineFirstWithNeighbours = 15;
constexpr int kRefineLater = 16;
constexpr int kRunLengthContext = 17;
constexpr int kUniformContext = 18;
constexpr int kContextCount = 19;

// Initial states at the start of a code-block (T.800 Table D.7): UNIFORM in state 46, run-length
// in state 3, the all-zero-neighbourhood significance context in state 4, all others in state 0,
// every MPS 0.
constexpr std::array<std::uint8_t, kContextCount> MakeInitialContexts() {
    std::array<std::uint8_t, kContextCount> c{};
    for (auto& x : c) x = MqContext(0, 0);
    c[0] = MqContext(4, 0);
    c[kRunLengthContext] = MqContext(3, 0);
    c[kUniformContext] = MqContext(46, 0);
    return c;
}
constexpr std::array<std::uint8_t, kContextCount> kInitialContexts = MakeInitialContexts();

// State word bits.
constexpr std::uint16_t kSigN = 1 << 0, kSigS = 1 << 1, kSigW = 1 << 2, kSigE = 1 << 3;
constexpr std::uint16_t kSigNW = 1 << 4, kSigNE = 1 << 5, kSigSW = 1 << 6, kSigSE = 1 << 7;
constexpr std::uint16_t kNeighbours = 0xFF;
constexpr std::uint16_t kNegN = 1 << 8, kNegS = 1 << 9, kNegW = 1 << 10, kNegE = 1 << 11;
constexpr std::uint16_t kSignificant = 1 << 12;
constexpr std::uint16_t kVisited = 1 << 13;  // coded in this bit-plane's significance pass
constexpr std::uint16_t kRefined = 1 << 14;  // refined at least once
constexpr std::uint16_t kNegative = 1 << 15;

// T.800 Table D.1: the significance context from the number of significant horizontal (h),
// vertical (v) and diagonal (d) neighbours. LL and LH blocks use the table as it stands, HL
// blocks with h and v exchanged, HH blocks their own column.
constexpr int SignificanceContext(int h, int v, int d, Band band) {
    if (band == Band::HL) std::swap(h, v);
    if (band == Band::HH) {
        const int hv = h + v;
        if (d >= 3) return 8;
        if (d == 2) return hv >= 1 ? 7 : 6;
        if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
        return hv >= 2 ? 2 : hv == 1 ? 1 : 0;
    }
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : d == 1 ? 1 : 0;
}

using SignificanceTable = std::array<std::array<std::uint8_t, 256>, 4>;
constexpr SignificanceTable MakeSignificanceTable() {
    SignificanceTable t{};
    for (int band = 0; band < 4; ++band) {
        for (int f = 0; f < 256; ++f) {
            const int h = !!(f & kSigW) + !!(f & kSigE);
            const int v = !!(f & kSigN) + !!(f & kSigS);
            const int d = !!(f & kSigNW) + !!(f & kSigNE) + !!(f & kSigSW) + !!(f & kSigSE);
            t[static_cast<std::size_t>(band)][static_cast<std::size_t>(f)] =
                static_cast<std::uint8_t>(SignificanceContext(h, v, d, static_cast<Band>(band)));
        }
    }
    return t;
}
constexpr SignificanceTable kSignificanceContexts = MakeSignificanceTable();

// T.800 Tables D.2 and D.3: each of the horizontal and vertical neighbour pairs contributes
// +1 (significant positive), -1 (significant negative) or 0, clamped to -1..1; the pair
// (H, V) selects the sign context and whether the coded bit is the sign or its inverse.
// Indexed by the four direct-neighbour significance bits and, above them, their sign bits;
// the entry is the context with the XOR bit in bit 7.
constexpr std::array<std::uint8_t, 256> MakeSignTable() {
    std::array<std::uint8_t, 256> t{};
    for (int f = 0; f < 256; ++f) {
        auto contribution = [f](int sigBit, int negBit) { return (f & sigBit) ? ((f & (negBit >> 4)) ? -1 : 1) : 0; };
        const int h = std::clamp(contribution(kSigW, kNegW) + contribution(kSigE, kNegE), -1, 1);
        const int v = std::clamp(contribution(kSigN, kNegN) + contribution(kSigS, kNegS), -1, 1);
        int context, flip;
        if (h == 1) context = v == 1 ? 13 : v == 0 ? 12 : 11, flip = 0;
        else if (h == 0) context = v == 0 ? 9 : 10, flip = v == -1;
        else context = v == -1 ? 13 : v == 0 ? 12 : 11, flip = 1;
        t[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(context | (flip << 7));
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kSignContexts = MakeSignTable();
static_assert(kSignificanceContexts[0][0] == 0 && kSignContexts[0] == kSignContextBase);

inline std::uint8_t SignEntry(std::uint16_t state) { return kSignContexts[(state & 0x0F) | ((state >> 4) & 0xF0)]; }

inline int RefinementContext(std::uint16_t state) {
    if (state & kRefined) return kRefineLater;
    return (state & kNeighbours) ? kRefineFirstWithNeighbours : kRefineFirstNoNeighbours;
}

// The state grid, stripe by stripe: the four cells of a stripe column are adjacent (so one 64-bit
// load sees a whole column), columns follow each other left to right with one border column on
// each side, and a border stripe lies above and below. A last stripe of fewer than four rows
// keeps four cells per column; the missing rows are never coded.
struct Grid {
    int width = 0, height = 0;
    std::ptrdiff_t stripe = 0;  // cells per stripe
    std::size_t cells = 0;

    void Resize(int w, int h) {
        width = w;
        height = h;
        stripe = 4 * static_cast<std::ptrdiff_t>(w + 2);
        cells = static_cast<std::size_t>(stripe * ((h + 3) / 4 + 2));
    }
    // First cell of the column x of the stripe starting at row y0.
    std::ptrdiff_t Column(int x, int y0) const { return (y0 / 4 + 1) * stripe + 4 * (x + 1); }
    std::ptrdiff_t Cell(int x, int y) const { return Column(x, y & ~3) + (y & 3); }
};

constexpr std::uint64_t Columnwise(std::uint16_t bits) { return 0x0001000100010001ull * bits; }
constexpr std::uint64_t kColumnRunBlockers = Columnwise(kSignificant | kVisited | kNeighbours);
constexpr std::uint64_t kColumnVisited = Columnwise(kVisited);

// Per-cell tests on a whole column at once: each yields bit 8 of a cell's 16-bit lane.
constexpr std::uint64_t kLaneLow8 = Columnwise(0x00FF);
constexpr std::uint64_t kLaneBit8 = Columnwise(0x0100);
constexpr std::uint64_t kRowLanes[5] = {0, kLaneBit8 & 0xFFFF, kLaneBit8 & 0xFFFFFFFF, kLaneBit8 & 0xFFFFFFFFFFFF,
                                        kLaneBit8};
// Lanes of rows r and below.
constexpr std::uint64_t kLanesFrom[5] = {kLaneBit8, kLaneBit8 & ~0xFFFFull, kLaneBit8 & ~0xFFFFFFFFull,
                                         kLaneBit8 & ~0xFFFFFFFFFFFFull, 0};
static_assert(kSignificant == 1 << 12 && kVisited == 1 << 13);
inline std::uint64_t WithNeighbours(std::uint64_t column) { return ((column & kLaneLow8) + kLaneLow8) & kLaneBit8; }
inline std::uint64_t Significant(std::uint64_t column) { return (column >> 4) & kLaneBit8; }
inline std::uint64_t Visited(std::uint64_t column) { return (column >> 5) & kLaneBit8; }
inline int LaneRow(std::uint64_t lanes) { return __builtin_ctzll(lanes) >> 4; }

inline std::uint64_t LoadColumn(const std::uint16_t* s, std::ptrdiff_t top) {
    std::uint64_t word;
    std::memcpy(&word, s + top, sizeof word);
    return word;
}
inline void ClearVisited(std::uint16_t* s, std::ptrdiff_t top) {
    const std::uint64_t word = LoadColumn(s, top) & ~kColumnVisited;
    std::memcpy(s + top, &word, sizeof word);
}

// Marks cell i (row r of its stripe) significant and tells its eight neighbours, and the four
// direct ones its sign.
inline void BecomeSignificant(std::uint16_t* s, std::ptrdiff_t i, int r, std::ptrdiff_t stripe, bool negative) {
    const std::uint16_t neg = negative ? 0x0F00 : 0;
    const std::ptrdiff_t north = r == 0 ? i - stripe + 3 : i - 1;
    const std::ptrdiff_t south = r == 3 ? i + stripe - 3 : i + 1;
    s[i] |= static_cast<std::uint16_t>(kSignificant | (negative ? kNegative : 0));
    s[north] |= static_cast<std::uint16_t>(kSigS | (neg & kNegS));
    s[south] |= static_cast<std::uint16_t>(kSigN | (neg & kNegN));
    s[i - 4] |= static_cast<std::uint16_t>(kSigE | (neg & kNegE));
    s[i + 4] |= static_cast<std::uint16_t>(kSigW | (neg & kNegW));
    s[north - 4] |= kSigSE;
    s[north + 4] |= kSigSW;
    s[south - 4] |= kSigNE;
    s[south + 4] |= kSigNW;
}

// The decoder's value of magnitude m once its lowest decoded bit-plane is p (see the header).
inline std::int64_t Reconstructed(std::uint32_t m, int p) {
    const std::uint32_t bits = m >> p << p;
    return p > 0 ? static_cast<std::int64_t>(bits | (1u << (p - 1))) : static_cast<std::int64_t>(bits);
}
inline std::int64_t Square(std::int64_t x) { return x * x; }

// Squared-error decrease when magnitude m becomes significant in plane p.
inline std::int64_t SignificanceGain(std::uint32_t m, int p) {
    return Square(m) - Square(static_cast<std::int64_t>(m) - Reconstructed(m, p));
}
// Squared-error decrease when magnitude m, significant above plane p, is refined in plane p.
inline std::int64_t RefinementGain(std::uint32_t m, int p) {
    return Square(static_cast<std::int64_t>(m) - Reconstructed(m, p + 1)) -
           Square(static_cast<std::int64_t>(m) - Reconstructed(m, p));
}

void CheckBlock(int width, int height, Band band) {
    if (width < 1 || width > 64 || height < 1 || height > 64)
        throw std::invalid_argument("code-block size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is outside 1..64");
    if (static_cast<unsigned>(band) > static_cast<unsigned>(Band::HH))
        throw std::invalid_argument("no subband orientation " + std::to_string(static_cast<unsigned>(band)));
}

int PassCount(int bitPlanes) { return bitPlanes > 0 ? 3 * bitPlanes - 2 : 0; }

}  // namespace

struct CodeBlockEncoder::Buffers {
    Grid grid;
    std::vector<std::uint16_t> state;
    std::vector<std::uint32_t> magnitude;
    MqEncoder mq;
    std::vector<MqEncoder::PassEnd> ends;
    std::vector<std::size_t> lengths;
    std::vector<std::int64_t> gains;
    const std::uint8_t* zc = nullptr;

    // Codes the sign of cell i (row r of its stripe) and makes it significant (D.3.2).
    std::int64_t CodeSignAndSignificance(MqEncoder::Registers& q, std::ptrdiff_t i, int r, int p) {
        std::uint16_t* s = state.data();
        const std::uint8_t sc = SignEntry(s[i]);
        const bool negative = s[i] & kNegative;
        mq.Encode(q, sc & 0x1F, negative ^ (sc >> 7));
        BecomeSignificant(s, i, r, grid.stripe, negative);
        return SignificanceGain(magnitude[static_cast<std::size_t>(i)], p);
    }

    // Significance propagation pass (D.3.1): insignificant coefficients with a significant
    // neighbour.
    std::int64_t SignificancePass(int p) {
        std::uint16_t* s = state.data();
        const std::uint32_t* m = magnitude.data();
        std::int64_t gain = 0;
        MqEncoder::Registers q = mq.Load();
        for (int y0 = 0; y0 < grid.height; y0 += 4) {
            const int rows = std::min(4, grid.height - y0);
            std::ptrdiff_t top = grid.Column(0, y0);
            for (int x = 0; x < grid.width; ++x, top += 4) {
                std::uint64_t column = LoadColumn(s, top);
                std::uint64_t due = WithNeighbours(column) & ~Significant(column) & kRowLanes[rows];
                while (due) {
                    const int r = LaneRow(due);
                    due &= due - 1;
                    const std::ptrdiff_t i = top + r;
                    const std::uint16_t st = s[i];
                    const int bit = (m[i] >> p) & 1;
                    mq.Encode(q, zc[st & kNeighbours], bit);
                    s[i] = static_cast<std::uint16_t>(st | kVisited);
                    if (bit) {
                        gain += CodeSignAndSignificance(q, i, r, p);
                        // The cell below may have just gained its first significant neighbour.
                        column = LoadColumn(s, top);
                        due = WithNeighbours(column) & ~Significant(column) & ~Visited(column) & kRowLanes[rows] &
                              kLanesFrom[r + 1];
                    }
                }
            }
        }
        mq.Store(q);
        return gain;
    }

    // Magnitude refinement pass (D.3.3): coefficients significant before this bit-plane.
    std::int64_t RefinementPass(int p) {
        std::uint16_t* s = state.data();
        const std::uint32_t* m = magnitude.data();
        std::int64_t gain = 0;
        MqEncoder::Registers q = mq.Load();
        for (int y0 = 0; y0 < grid.height; y0 += 4) {
            const int rows = std::min(4, grid.height - y0);
            std::ptrdiff_t top = grid.Column(0, y0);
            for (int x = 0; x < grid.width; ++x, top += 4) {
                const std::uint64_t column = LoadColumn(s, top);
                for (std::uint64_t due = Significant(column) & ~Visited(column) & kRowLanes[rows]; due;
                     due &= due - 1) {
                    const std::ptrdiff_t i = top + LaneRow(due);
                    const std::uint16_t st = s[i];
                    mq.Encode(q, RefinementContext(st), (m[i] >> p) & 1);
                    s[i] = static_cast<std::uint16_t>(st | kRefined);
                    gain += RefinementGain(m[i], p);
                }
            }
        }
        mq.Store(q);
        return gain;
    }

    // Cleanup pass (D.3.4): every coefficient not yet significant and not coded in this plane's
    // significance pass, with run-length coding for full stripe columns that are all-zero
    // context. Clears the visited marks for the next bit-plane.
    std::int64_t CleanupPass(int p) {
        std::uint16_t* s = state.data();
        const std::uint32_t* m = magnitude.data();
        std::int64_t gain = 0;
        MqEncoder::Registers q = mq.Load();
        for (int y0 = 0; y0 < grid.height; y0 += 4) {
            const int rows = std::min(4, grid.height - y0);
            std::ptrdiff_t top = grid.Column(0, y0);
            for (int x = 0; x < grid.width; ++x, top += 4) {
                int r = 0;
                if (rows == 4 && !(LoadColumn(s, top) & kColumnRunBlockers)) {
                    while (r < 4 && !((m[top + r] >> p) & 1)) ++r;
                    if (r == 4) {
                        mq.Encode(q, kRunLengthContext, 0);
                        continue;
                    }
                    mq.Encode(q, kRunLengthContext, 1);
                    mq.Encode(q, kUniformContext, r >> 1);
                    mq.Encode(q, kUniformContext, r & 1);
                    gain += CodeSignAndSignificance(q, top + r, r, p);
                    ++r;
                }
                const std::uint64_t column = LoadColumn(s, top);
                std::uint64_t due = ~(Significant(column) | Visited(column)) & kRowLanes[rows] & kLanesFrom[r];
                for (; due; due &= due - 1) {
                    const int row = LaneRow(due);
                    const std::ptrdiff_t i = top + row;
                    const int bit = (m[i] >> p) & 1;
                    mq.Encode(q, zc[s[i] & kNeighbours], bit);
                    if (bit) gain += CodeSignAndSignificance(q, i, row, p);
                }
                if (column & kColumnVisited) ClearVisited(s, top);
            }
        }
        mq.Store(q);
        return gain;
    }
};

CodeBlockEncoder::CodeBlockEncoder() : buffers_(std::make_unique<Buffers>()) {}
CodeBlockEncoder::~CodeBlockEncoder() = default;

void CodeBlockEncoder::Encode(const std::int32_t* coefficients, std::size_t stride, int width, int height, Band band,
                              CodedBlock& out, int lowestPlane) {
    CheckBlock(width, height, band);
    Buffers& b = *buffers_;
    b.grid.Resize(width, height);
    b.zc = kSignificanceContexts[static_cast<std::size_t>(band)].data();
    b.state.assign(b.grid.cells, 0);
    b.magnitude.resize(b.grid.cells);

    std::uint32_t all = 0;
    for (int y = 0; y < height; ++y) {
        const std::int32_t* in = coefficients + static_cast<std::size_t>(y) * stride;
        std::ptrdiff_t i = b.grid.Cell(0, y);
        for (int x = 0; x < width; ++x, i += 4) {
            const std::int32_t c = in[x];
            const std::uint32_t m = c < 0 ? 0u - static_cast<std::uint32_t>(c) : static_cast<std::uint32_t>(c);
            b.magnitude[static_cast<std::size_t>(i)] = m;
            b.state[static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>((static_cast<std::uint32_t>(c) >> 31) << 15);
            all |= m;
        }
    }
    if (all >> kMaxMagnitudeBits)
        throw std::invalid_argument("code-block coefficient magnitude reaches 2^" + std::to_string(kMaxMagnitudeBits));

    out.codeword.clear();
    out.passes.clear();
    out.bitPlanes = all ? 32 - __builtin_clz(all) : 0;
    if (!all || lowestPlane >= out.bitPlanes) return;
    lowestPlane = std::max(lowestPlane, 0);

    b.mq.Start(kInitialContexts.data(), kContextCount);
    b.ends.clear();
    b.gains.clear();
    int p = out.bitPlanes - 1;
    b.gains.push_back(b.CleanupPass(p));
    b.ends.push_back(b.mq.Mark());
    while (--p >= lowestPlane) {
        b.gains.push_back(b.SignificancePass(p));
        b.ends.push_back(b.mq.Mark());
        b.gains.push_back(b.RefinementPass(p));
        b.ends.push_back(b.mq.Mark());
        b.gains.push_back(b.CleanupPass(p));
        b.ends.push_back(b.mq.Mark());
    }
    b.mq.Finish(b.ends, out.codeword, b.lengths);
    out.passes.resize(b.ends.size());
    for (std::size_t k = 0; k < b.ends.size(); ++k) out.passes[k] = {b.lengths[k], static_cast<double>(b.gains[k])};
}

CodedBlock EncodeCodeBlock(const std::int32_t* coefficients, std::size_t stride, int width, int height, Band band) {
    thread_local CodeBlockEncoder encoder;
    CodedBlock out;
    encoder.Encode(coefficients, stride, width, height, band, out);
    return out;
}

namespace {

// The decoder mirrors the encoder pass for pass; `value` holds OpenJPEG's doubled magnitudes.
struct BlockDecoder {
    Grid grid;
    std::vector<std::uint16_t> state;
    std::vector<std::uint32_t> value;
    MqDecoder mq;
    const std::uint8_t* zc = nullptr;

    void DecodeSignAndSignificance(MqDecoder::Registers& q, std::ptrdiff_t i, int r, int p) {
        std::uint16_t* s = state.data();
        const std::uint8_t sc = SignEntry(s[i]);
        const bool negative = (mq.Decode(q, sc & 0x1F) ^ (sc >> 7)) != 0;
        BecomeSignificant(s, i, r, grid.stripe, negative);
        value[static_cast<std::size_t>(i)] = 3u << p;
    }

    void SignificancePass(int p) {
        std::uint16_t* s = state.data();
        MqDecoder::Registers q = mq.Load();
        for (int y0 = 0; y0 < grid.height; y0 += 4) {
            const int rows = std::min(4, grid.height - y0);
            std::ptrdiff_t top = grid.Column(0, y0);
            for (int x = 0; x < grid.width; ++x, top += 4) {
                std::uint64_t column = LoadColumn(s, top);
                std::uint64_t due = WithNeighbours(column) & ~Significant(column) & kRowLanes[rows];
                while (due) {
                    const int r = LaneRow(due);
                    due &= due - 1;
                    const std::ptrdiff_t i = top + r;
                    const std::uint16_t st = s[i];
                    s[i] = static_cast<std::uint16_t>(st | kVisited);
                    if (mq.Decode(q, zc[st & kNeighbours])) {
                        DecodeSignAndSignificance(q, i, r, p);
                        column = LoadColumn(s, top);
                        due = WithNeighbours(column) & ~Significant(column) & ~Visited(column) & kRowLanes[rows] &
                              kLanesFrom[r + 1];
                    }
                }
            }
        }
        mq.Store(q);
    }

    void RefinementPass(int p) {
        std::uint16_t* s = state.data();
        MqDecoder::Registers q = mq.Load();
        for (int y0 = 0; y0 < grid.height; y0 += 4) {
            const int rows = std::min(4, grid.height - y0);
            std::ptrdiff_t top = grid.Column(0, y0);
            for (int x = 0; x < grid.width; ++x, top += 4) {
                const std::uint64_t column = LoadColumn(s, top);
                for (std::uint64_t due = Significant(column) & ~Visited(column) & kRowLanes[rows]; due;
                     due &= due - 1) {
                    const std::ptrdiff_t i = top + LaneRow(due);
                    const std::uint16_t st = s[i];
                    std::uint32_t& v = value[static_cast<std::size_t>(i)];
                    v = mq.Decode(q, RefinementContext(st)) ? v + (1u << p) : v - (1u << p);
                    s[i] = static_cast<std::uint16_t>(st | kRefined);
                }
            }
        }
        mq.Store(q);
    }

    void CleanupPass(int p) {
        std::uint16_t* s = state.data();
        MqDecoder::Registers q = mq.Load();
        for (int y0 = 0; y0 < grid.height; y0 += 4) {
            const int rows = std::min(4, grid.height - y0);
            std::ptrdiff_t top = grid.Column(0, y0);
            for (int x = 0; x < grid.width; ++x, top += 4) {
                int r = 0;
                if (rows == 4 && !(LoadColumn(s, top) & kColumnRunBlockers)) {
                    if (!mq.Decode(q, kRunLengthContext)) continue;
                    r = mq.Decode(q, kUniformContext) << 1;
                    r |= mq.Decode(q, kUniformContext);
                    DecodeSignAndSignificance(q, top + r, r, p);
                    ++r;
                }
                const std::uint64_t column = LoadColumn(s, top);
                std::uint64_t due = ~(Significant(column) | Visited(column)) & kRowLanes[rows] & kLanesFrom[r];
                for (; due; due &= due - 1) {
                    const int row = LaneRow(due);
                    const std::ptrdiff_t i = top + row;
                    if (mq.Decode(q, zc[s[i] & kNeighbours])) DecodeSignAndSignificance(q, i, row, p);
                }
                if (column & kColumnVisited) ClearVisited(s, top);
            }
        }
        mq.Store(q);
    }
};

}  // namespace

void DecodeCodeBlock(const std::uint8_t* codeword, std::size_t length, int bitPlanes, int passes, int width, int height,
                     Band band, std::int32_t* out, std::size_t stride) {
    CheckBlock(width, height, band);
    if (bitPlanes < 0 || bitPlanes > kMaxMagnitudeBits || passes < 0 || passes > PassCount(bitPlanes))
        throw std::invalid_argument("code-block with " + std::to_string(bitPlanes) + " bit-planes cannot have " +
                                    std::to_string(passes) + " passes");
    thread_local BlockDecoder d;
    d.grid.Resize(width, height);
    d.zc = kSignificanceContexts[static_cast<std::size_t>(band)].data();
    d.state.assign(d.grid.cells, 0);
    d.value.assign(d.grid.cells, 0);
    if (passes > 0) {
        d.mq.Start(codeword, length, kInitialContexts.data(), kContextCount);
        int p = bitPlanes - 1;
        d.CleanupPass(p);
        for (int k = 1; k < passes; ++k) {
            if (k % 3 == 1) --p;
            if (k % 3 == 1) d.SignificancePass(p);
            else if (k % 3 == 2) d.RefinementPass(p);
            else d.CleanupPass(p);
        }
    }
    for (int y = 0; y < height; ++y) {
        std::int32_t* o = out + static_cast<std::size_t>(y) * stride;
        std::ptrdiff_t i = d.grid.Cell(0, y);
        for (int x = 0; x < width; ++x, i += 4) {
            const auto half = static_cast<std::int32_t>(d.value[static_cast<std::size_t>(i)] >> 1);
            o[x] = (d.state[static_cast<std::size_t>(i)] & kNegative) ? -half : half;
        }
    }
}

}  // namespace ostrel::j2k
