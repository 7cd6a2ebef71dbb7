#include "engine/j2k/rate_control.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace ostrel::j2k {

namespace {

// ---------------------------------------------------------------------------------------------
// Synthesis energy gains.

// The 5/3 synthesis filters of T.800 F.3.8 (Table F.4's reversible taps as lifting gives them),
// scaled to integers: low-pass (1/2, 1, 1/2) x 2, high-pass (-1/8, -1/4, 3/4, -1/4, -1/8) x 8.
const std::vector<std::int64_t> kLowSynthesis = {1, 2, 1};
const std::vector<std::int64_t> kHighSynthesis = {-1, -2, 6, -2, -1};
constexpr int kLowScaleLog2 = 1, kHighScaleLog2 = 3;

std::vector<std::int64_t> Convolve(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    std::vector<std::int64_t> out(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
    return out;
}

std::vector<std::int64_t> Upsample(const std::vector<std::int64_t>& f, std::size_t factor) {
    std::vector<std::int64_t> out((f.size() - 1) * factor + 1, 0);
    for (std::size_t i = 0; i < f.size(); ++i) out[i * factor] = f[i];
    return out;
}

// One dimension: the basis function of a coefficient of a low- or high-pass band of level `level`
// is that band's filter upsampled by 2^(level-1), then low-pass synthesis at every level below.
// Returns its energy as an integer and the log2 of the square of the taps' scale.
std::pair<std::int64_t, int> Energy1D(bool high, int level) {
    std::vector<std::int64_t> h = {1};
    for (int j = 0; j < level - 1; ++j) h = Convolve(h, Upsample(kLowSynthesis, std::size_t{1} << j));
    h = Convolve(h, Upsample(high ? kHighSynthesis : kLowSynthesis, std::size_t{1} << (level - 1)));
    std::int64_t energy = 0;
    for (std::int64_t t : h) energy += t * t;
    const int scaleLog2 = (level - 1) * kLowScaleLog2 + (high ? kHighScaleLog2 : kLowScaleLog2);
    return {energy, 2 * scaleLog2};
}

// ---------------------------------------------------------------------------------------------
// Convex hull of a block's truncation points and the allocation state.

struct Segment {
    std::size_t block;
    int toPass;           // passes after this segment
    std::uint32_t bytes;  // length increase
    Weighted gain;        // weighted distortion decrease
};

// a before b when a's slope gain/bytes is steeper; ties by block, then pass, for one answer everywhere.
bool Steeper(const Segment& a, const Segment& b) {
    const Weighted left = a.gain * static_cast<Weighted>(b.bytes);
    const Weighted right = b.gain * static_cast<Weighted>(a.bytes);
    if (left != right) return left > right;
    if (a.block != b.block) return a.block < b.block;
    return a.toPass < b.toPass;
}

class Allocator {
public:
    Allocator(const std::vector<RateBlock>& blocks, const PacketLayout& packets)
        : blocks_(blocks),
          packets_(packets),
          contrib_(blocks.size()),
          packetOf_(blocks.size(), 0),
          headerBytes_(packets.size(), 0),
          cumulative_(blocks.size()) {
        for (std::size_t p = 0; p < packets.size(); ++p)
            for (const PacketBand& band : packets[p])
                for (std::size_t i = 0; i < static_cast<std::size_t>(band.blocksWide) * band.blocksHigh; ++i)
                    packetOf_[band.first + i] = p;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const RateBlock& rb = blocks[b];
            contrib_[b].zeroBitPlanes = std::max(0, rb.zeroBitPlanes);
            auto& cum = cumulative_[b];
            cum.assign(1, 0);
            if (rb.zeroBitPlanes < 0 || !rb.coded) continue;  // cannot be signalled
            for (const CodingPass& pass : rb.coded->passes)
                cum.push_back(cum.back() + static_cast<Weighted>(std::llround(pass.distortionDecrease)) *
                                               static_cast<Weighted>(rb.weight));
        }
        for (std::size_t p = 0; p < packets.size(); ++p) headerBytes_[p] = MeasureHeader(p);
        total_ = std::accumulate(headerBytes_.begin(), headerBytes_.end(), std::size_t{0});
    }

    std::size_t total() const { return total_; }
    const std::vector<BlockContribution>& contributions() const { return contrib_; }
    int passes(std::size_t b) const { return contrib_[b].passes; }
    int passCount(std::size_t b) const { return static_cast<int>(cumulative_[b].size()) - 1; }
    std::uint32_t PassLength(std::size_t b, int k) const {
        return k == 0 ? 0
                      : static_cast<std::uint32_t>(blocks_[b].coded->passes[static_cast<std::size_t>(k - 1)].length);
    }
    Weighted Cumulative(std::size_t b, int k) const { return cumulative_[b][static_cast<std::size_t>(k)]; }

    // Sets contributions of many blocks, measuring each touched packet once.
    void SetMany(const std::vector<int>& passes) {
        std::vector<bool> touched(packets_.size(), false);
        for (std::size_t b = 0; b < passes.size(); ++b) {
            BlockContribution& c = contrib_[b];
            if (c.passes == passes[b] && c.length == PassLength(b, passes[b])) continue;
            total_ -= c.length;
            c.passes = passes[b];
            c.length = PassLength(b, passes[b]);
            total_ += c.length;
            touched[packetOf_[b]] = true;
        }
        for (std::size_t p = 0; p < packets_.size(); ++p) {
            if (!touched[p]) continue;
            total_ -= headerBytes_[p];
            headerBytes_[p] = MeasureHeader(p);
            total_ += headerBytes_[p];
        }
    }

    // Sets a block's contribution to whole passes and returns the new total.
    std::size_t SetPasses(std::size_t b, int passes) { return Set(b, passes, PassLength(b, passes)); }

    // Sets a block's contribution and returns the new total.
    std::size_t Set(std::size_t b, int passes, std::uint32_t length) {
        BlockContribution& c = contrib_[b];
        total_ -= c.length;
        c.passes = passes;
        c.length = length;
        total_ += c.length;
        const std::size_t p = packetOf_[b];
        total_ -= headerBytes_[p];
        headerBytes_[p] = MeasureHeader(p);
        total_ += headerBytes_[p];
        return total_;
    }

    // Upper convex hull of (length, cumulative weighted distortion decrease) from (0, 0) over the
    // block's passes (J.14.1): the segments in order, each steeper than the next.
    std::vector<Segment> Hull(std::size_t b) const {
        std::vector<int> hull = {0};
        const int n = passCount(b);
        for (int k = 1; k <= n; ++k) {
            if (Cumulative(b, k) <= Cumulative(b, hull.back())) continue;
            while (hull.size() >= 2) {
                const int a = hull[hull.size() - 2], m = hull.back();
                const Weighted left =
                    (Cumulative(b, m) - Cumulative(b, a)) * static_cast<Weighted>(PassLength(b, k) - PassLength(b, m));
                const Weighted right =
                    (Cumulative(b, k) - Cumulative(b, m)) * static_cast<Weighted>(PassLength(b, m) - PassLength(b, a));
                if (left <= right) hull.pop_back();
                else break;
            }
            hull.push_back(k);
        }
        std::vector<Segment> segments;
        for (std::size_t i = 1; i < hull.size(); ++i)
            segments.push_back({b, hull[i], PassLength(b, hull[i]) - PassLength(b, hull[i - 1]),
                                Cumulative(b, hull[i]) - Cumulative(b, hull[i - 1])});
        return segments;
    }

private:
    std::size_t MeasureHeader(std::size_t p) {
        std::vector<PrecinctBand> bands;
        for (const PacketBand& band : packets_[p])
            bands.push_back({band.blocksWide, band.blocksHigh, contrib_.data() + band.first});
        scratch_.clear();
        WritePacketHeader(bands, scratch_);
        return scratch_.size();
    }

    const std::vector<RateBlock>& blocks_;
    const PacketLayout& packets_;
    std::vector<BlockContribution> contrib_;
    std::vector<std::size_t> packetOf_;
    std::vector<std::size_t> headerBytes_;
    std::vector<std::vector<Weighted>> cumulative_;
    std::vector<std::uint8_t> scratch_;
    std::size_t total_ = 0;
};

}  // namespace

std::int64_t SubbandWeight(Band band, int level, int component, int components) {
    const bool highX = band == Band::HL || band == Band::HH;
    const bool highY = band == Band::LH || band == Band::HH;
    const auto [ex, sx] = Energy1D(highX, level);
    const auto [ey, sy] = Energy1D(highY, level);
    // Fixed point 2^32 / 16: the colour weights 3 = 48/16 and 11/16 stay whole.
    const std::int64_t colour = components == 1 ? 16 : component == 0 ? 48 : 11;
    constexpr int kFractionBits = 28;
    return ex * ey * colour << (kFractionBits - sx - sy);
}

std::size_t PacketBytes(const std::vector<BlockContribution>& contributions, const PacketLayout& packets) {
    std::size_t total = 0;
    std::vector<std::uint8_t> scratch;
    for (const auto& packet : packets) {
        std::vector<PrecinctBand> bands;
        for (const PacketBand& band : packet) {
            bands.push_back({band.blocksWide, band.blocksHigh, contributions.data() + band.first});
            for (std::size_t i = 0; i < static_cast<std::size_t>(band.blocksWide) * band.blocksHigh; ++i)
                total += contributions[band.first + i].length;
        }
        scratch.clear();
        WritePacketHeader(bands, scratch);
        total += scratch.size();
    }
    return total;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The stages of AllocateLayer, each on the shared allocation state.

// The longest steepest-first prefix of segments that fits, found by bisection: the search state
// and one step, so that the caller applies each probe and reports whether it fitted.
struct PrefixSearch {
    std::size_t lo = 0;  // a prefix of this length fits
    std::size_t hi = 0;  // one of this length does not (or is the whole list, untried)
    bool Done() const { return hi - lo <= 1; }
    std::size_t Probe() const { return lo + (hi - lo) / 2; }
    void Step(bool fits) { (fits ? lo : hi) = Probe(); }
};

// 1. Slope threshold: the hull segments of all blocks, steepest first; the longest prefix whose
//    packets fit. A prefix keeps every block's segments in order, since they get less steep.
void ApplySlopeThreshold(Allocator& state, std::size_t blockCount, std::uint64_t budget) {
    std::vector<Segment> segments;
    for (std::size_t b = 0; b < blockCount; ++b) {
        std::vector<Segment> hull = state.Hull(b);
        segments.insert(segments.end(), hull.begin(), hull.end());
    }
    std::sort(segments.begin(), segments.end(), Steeper);
    auto apply = [&](std::size_t count) {
        // Blocks reach the last segment of theirs in the prefix.
        std::vector<int> target(blockCount, 0);
        for (std::size_t i = 0; i < count; ++i) target[segments[i].block] = segments[i].toPass;
        state.SetMany(target);
        return state.total();
    };
    PrefixSearch search{0, segments.size()};
    if (apply(search.hi) <= budget) search.lo = search.hi;
    else
        while (!search.Done()) search.Step(apply(search.Probe()) <= budget);
    apply(search.lo);
}

// A block's pass count before the filling changed it, to undo the filling.
struct Change {
    std::size_t block;
    int before;
};

// A pass of a block that the filling must not reach (the one just given back).
struct Barrier {
    std::size_t block;
    int pass;
};

// 2. Filling: whatever whole passes still fit, best slope first. Any later pass of any block is a
//    candidate, not only hull points: near the end of the budget a point under the hull that fits
//    beats a hull point that does not. Returns the weighted distortion decrease added; `log`
//    records each block's pass count before it changed.
Weighted FillWholePasses(Allocator& state, std::size_t blockCount, std::uint64_t budget, std::vector<Change>* log,
                         const std::optional<Barrier>& barrier) {
    std::vector<int> rejectedFrom(blockCount, 1 << 30);  // smallest pass count found not to fit
    if (barrier) rejectedFrom[barrier->block] = barrier->pass;
    Weighted added = 0;
    while (state.total() < budget) {
        const std::size_t room = budget - state.total();
        bool found = false;
        Segment best{};
        for (std::size_t b = 0; b < blockCount; ++b) {
            const int k = state.passes(b);
            const std::uint32_t base = state.PassLength(b, k);
            for (int next = k + 1; next <= state.passCount(b) && next < rejectedFrom[b]; ++next) {
                const std::uint32_t bytes = state.PassLength(b, next) - base;
                if (bytes > room) break;
                const Weighted gain = state.Cumulative(b, next) - state.Cumulative(b, k);
                if (gain <= 0) continue;
                const Segment candidate{b, next, std::max<std::uint32_t>(bytes, 1), gain};
                if (!found || Steeper(candidate, best)) best = candidate, found = true;
            }
        }
        if (!found) break;
        const int before = state.passes(best.block);
        if (state.SetPasses(best.block, best.toPass) > budget) {
            state.SetPasses(best.block, before);
            rejectedFrom[best.block] = best.toPass;
        } else {
            added += best.gain;
            if (log) log->push_back({best.block, before});
        }
    }
    return added;
}

// The last pass of every block that has one, as a segment.
std::vector<Segment> LastPasses(const Allocator& state, std::size_t blockCount) {
    std::vector<Segment> last;
    for (std::size_t b = 0; b < blockCount; ++b) {
        const int k = state.passes(b);
        if (k == 0) continue;
        last.push_back({b, k, std::max<std::uint32_t>(state.PassLength(b, k) - state.PassLength(b, k - 1), 1),
                        state.Cumulative(b, k) - state.Cumulative(b, k - 1)});
    }
    return last;
}

// 2b. Exchange: the budget is a knapsack, and greedy filling can leave bytes that no pass fits
//     while a less steep pass already in blocks them. Take back the last pass of one of the least
//     steep blocks and fill again; keep the exchange when it gains.
void ExchangePasses(Allocator& state, std::size_t blockCount, std::uint64_t budget) {
    constexpr int kExchangeRounds = 4;
    constexpr std::size_t kExchangeCandidates = 8;
    for (int round = 0; round < kExchangeRounds && state.total() < budget; ++round) {
        std::vector<Segment> last = LastPasses(state, blockCount);
        auto lessSteep = [](const Segment& a, const Segment& b) { return Steeper(b, a); };
        if (last.size() > kExchangeCandidates) {
            std::partial_sort(last.begin(), last.begin() + kExchangeCandidates, last.end(), lessSteep);
            last.resize(kExchangeCandidates);
        }
        bool improved = false;
        for (const Segment& s : last) {
            state.SetPasses(s.block, s.toPass - 1);
            std::vector<Change> log;
            if (FillWholePasses(state, blockCount, budget, &log, Barrier{s.block, s.toPass}) > s.gain) {
                improved = true;
                break;
            }
            for (auto it = log.rbegin(); it != log.rend(); ++it) state.SetPasses(it->block, it->before);
            state.SetPasses(s.block, s.toPass);
        }
        if (!improved) break;
    }
}

// 2c. Swap-in: a large pass can be worth more than the several smaller ones that filled its room
//     (a colour's lowest band at a tiny budget), which no greedy order finds. Take the
//     kSwapCandidates largest gains among the next one to three passes of each block and its next
//     hull point beyond them, counting only those of at least 1/kSwapShare of the budget (smaller
//     ones are the grain greedy filling handles; large budgets then cost no time); for each, add
//     it, give back the least steep last passes of the other blocks until the packets fit, fill
//     again, and keep the result when the total gain grows.
std::vector<Segment> SwapCandidates(const Allocator& state, std::size_t blockCount, std::uint64_t budget) {
    constexpr std::size_t kSwapCandidates = 8;
    constexpr int kSwapPasses = 3;
    constexpr std::uint64_t kSwapShare = 32;  // only passes of at least 1/32 of the budget
    std::vector<Segment> big;
    for (std::size_t b = 0; b < blockCount; ++b) {
        const int k = state.passes(b);
        for (int next = k + 1; next <= std::min(k + kSwapPasses, state.passCount(b)); ++next) {
            const Weighted gain = state.Cumulative(b, next) - state.Cumulative(b, k);
            const std::uint32_t bytes = state.PassLength(b, next) - state.PassLength(b, k);
            if (bytes > budget) break;
            if (gain > 0 && bytes * kSwapShare >= budget) big.push_back({b, next, bytes, gain});
        }
        for (const Segment& s : state.Hull(b)) {
            if (s.toPass <= k + kSwapPasses) continue;
            const Weighted gain = state.Cumulative(b, s.toPass) - state.Cumulative(b, k);
            const std::uint32_t bytes = state.PassLength(b, s.toPass) - state.PassLength(b, k);
            if (bytes <= budget && gain > 0 && bytes * kSwapShare >= budget) big.push_back({b, s.toPass, bytes, gain});
            break;
        }
    }
    auto moreGain = [](const Segment& a, const Segment& b) {
        if (a.gain != b.gain) return a.gain > b.gain;
        if (a.block != b.block) return a.block < b.block;
        return a.toPass < b.toPass;
    };
    if (big.size() > kSwapCandidates) {
        std::partial_sort(big.begin(), big.begin() + kSwapCandidates, big.end(), moreGain);
        big.resize(kSwapCandidates);
    }
    return big;
}

void SwapInLargePasses(Allocator& state, std::size_t blockCount, std::uint64_t budget) {
    auto totalGain = [&] {
        Weighted sum = 0;
        for (std::size_t b = 0; b < blockCount; ++b) sum += state.Cumulative(b, state.passes(b));
        return sum;
    };
    for (const Segment& candidate : SwapCandidates(state, blockCount, budget)) {
        const std::vector<BlockContribution> saved = state.contributions();
        const Weighted before = totalGain();
        const std::size_t b = candidate.block;
        if (candidate.toPass <= state.passes(b)) continue;
        state.SetPasses(b, candidate.toPass);
        // Give back the least steep last passes of the other blocks until the packets fit.
        while (state.total() > budget) {
            bool found = false;
            Segment least{};
            for (const Segment& s : LastPasses(state, blockCount))
                if (s.block != b && (!found || Steeper(least, s))) least = s, found = true;
            if (!found) break;
            state.SetPasses(least.block, least.toPass - 1);
        }
        if (state.total() <= budget) FillWholePasses(state, blockCount, budget, nullptr, std::nullopt);
        if (state.total() > budget || totalGain() <= before) {
            std::vector<int> back(blockCount);
            for (std::size_t o = 0; o < blockCount; ++o) back[o] = saved[o].passes;
            state.SetMany(back);
        }
    }
}

// 3. Truncation inside a pass (J.14.1 allows any prefix; the decoder reads the missing bytes as
//    0xFF): the bytes left go to the part of some block's next pass that gains the most, when
//    decoding that shorter codeword really reduces the error.
void TruncateInsidePasses(Allocator& state, const std::vector<RateBlock>& blocks, std::uint64_t budget,
                          const BlockErrorProbe& probe, AllocationStats* stats) {
    constexpr int kTruncationRounds = 4;
    constexpr std::size_t kTruncationCandidates = 24;
    std::vector<bool> truncated(blocks.size(), false);
    for (int round = 0; round < kTruncationRounds && state.total() < budget; ++round) {
        // Candidates: blocks whose next pass is steep, by the slope of the whole next pass.
        std::vector<Segment> next;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const int k = state.passes(b);
            if (truncated[b] || k >= state.passCount(b)) continue;
            const Weighted gain = state.Cumulative(b, k + 1) - state.Cumulative(b, k);
            const std::uint32_t bytes = state.PassLength(b, k + 1) - state.contributions()[b].length;
            if (gain > 0 && bytes > 0) next.push_back({b, k + 1, bytes, gain});
        }
        if (next.size() > kTruncationCandidates) {
            std::partial_sort(next.begin(), next.begin() + kTruncationCandidates, next.end(), Steeper);
            next.resize(kTruncationCandidates);
        }
        Weighted bestGain = 0;
        std::size_t bestBlock = 0;
        std::uint32_t bestLength = 0;
        for (const Segment& c : next) {
            const std::size_t b = c.block;
            const BlockContribution was = state.contributions()[b];
            const std::uint32_t full = state.PassLength(b, c.toPass);
            // The longest prefix of the next pass that fits once the header is rewritten.
            std::uint32_t length =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(full - 1, was.length + (budget - state.total())));
            while (length > was.length && state.Set(b, c.toPass, length) > budget) {
                const std::size_t over = state.total() - budget;
                length = over >= length - was.length ? was.length : length - static_cast<std::uint32_t>(over);
            }
            state.Set(b, was.passes, was.length);
            if (length <= was.length) continue;
            const std::int64_t before = probe(b, was.passes, was.length);
            const std::int64_t after = probe(b, c.toPass, length);
            const Weighted gain = static_cast<Weighted>(before - after) * blocks[b].weight;
            if (gain > bestGain) bestGain = gain, bestBlock = b, bestLength = length;
        }
        if (bestGain <= 0) break;
        state.Set(bestBlock, state.passes(bestBlock) + 1, bestLength);
        truncated[bestBlock] = true;
        if (stats) ++stats->truncatedBlocks;
    }
}

}  // namespace

std::vector<BlockContribution> AllocateLayer(const std::vector<RateBlock>& blocks, const PacketLayout& packets,
                                             std::uint64_t budget, const BlockErrorProbe& probe, AllocationStats* stats,
                                             const AllocationChoices& choices) {
    Allocator state(blocks, packets);
    if (budget <= state.total()) return state.contributions();  // the empty layer
    ApplySlopeThreshold(state, blocks.size(), budget);
    if (stats) stats->thresholdBytes = state.total();
    if (choices.fill) {
        FillWholePasses(state, blocks.size(), budget, nullptr, std::nullopt);
        if (choices.exchange) {
            ExchangePasses(state, blocks.size(), budget);
            if (choices.swapIn) SwapInLargePasses(state, blocks.size(), budget);
        }
    }
    if (stats) stats->filledBytes = state.total();
    if (probe && choices.truncateInsidePasses) TruncateInsidePasses(state, blocks, budget, probe, stats);
    if (stats) stats->finalBytes = state.total();
    return state.contributions();
}

}  // namespace ostrel::j2k
