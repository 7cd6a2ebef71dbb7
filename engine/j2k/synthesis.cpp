#include "engine/j2k/synthesis.h"

#include "engine/j2k/wavelet.h"

#include <algorithm>

namespace ostrel::j2k {

SynthesisRows::SynthesisRows(RowSource& low, RowSource& hl, RowSource& lh, RowSource& hh, int width, int height)
    : low_(low), hl_(hl), lh_(lh), hh_(hh), width_(width), height_(height), lowWidth_((width + 1) / 2) {
    // Even output row n needs high-pass lines n - 1 and n; odd row n needs even rows n and n + 1
    // and so high-pass line n + 1 as well.
    for (auto [ring, count] : {std::pair{&lowRows_, 1}, {&highRows_, 3}, {&evenRows_, 2}}) {
        ring->count = count;
        ring->width = width;
        ring->rows.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(width), 0);
    }
    out_.assign(static_cast<std::size_t>(width), 0);
}

template <class Compute>
const std::int32_t* SynthesisRows::Fetch(Ring& ring, int n, Compute compute) {
    while (ring.latest < n) {
        ++ring.latest;
        compute(ring.latest, ring.Slot(ring.latest));
    }
    return ring.Slot(n);
}

void SynthesisRows::Horizontal(RowSource& left, RowSource& right, int n, std::int32_t* out) {
    // Interleave the low-pass and high-pass halves of the line, then undo the lifting (HOR_SR).
    const std::int32_t* l = left.Row(n);
    for (int i = 0; i < lowWidth_; ++i) out[2 * i] = l[i];
    if (width_ > lowWidth_) {
        const std::int32_t* h = right.Row(n);
        for (int i = 0; lowWidth_ + i < width_; ++i) out[2 * i + 1] = h[i];
    }
    InverseLift(out, width_, 1);
}

const std::int32_t* SynthesisRows::LowRow(int n) {
    return Fetch(lowRows_, n, [this](int k, std::int32_t* out) { Horizontal(low_, hl_, k, out); });
}

const std::int32_t* SynthesisRows::HighRow(int n) {
    return Fetch(highRows_, n, [this](int k, std::int32_t* out) { Horizontal(lh_, hh_, k, out); });
}

// Line 2n after the first lifting step of VER_SR (F-3), with the symmetric extension of F.3.7 at
// both ends: the line before 0 is line 1, the line after the last is the one before it.
const std::int32_t* SynthesisRows::EvenRow(int n) {
    return Fetch(evenRows_, n, [this](int k, std::int32_t* out) {
        const std::int32_t* before = HighRow(k > 0 ? k - 1 : 0);
        const std::int32_t* after = 2 * k + 1 < height_ ? HighRow(k) : before;
        const std::int32_t* low = LowRow(k);
        for (int x = 0; x < width_; ++x) out[x] = low[x] - ((before[x] + after[x] + 2) >> 2);
    });
}

const std::int32_t* SynthesisRows::Row(int y) {
    if (height_ < 2) return LowRow(0);  // one line: it passes through the low-pass side unchanged
    if (y % 2 == 0) return EvenRow(y / 2);
    // Line 2n + 1 after the second step (F-4).
    const int n = y / 2;
    const std::int32_t* above = EvenRow(n);
    const std::int32_t* below = 2 * n + 2 < height_ ? EvenRow(n + 1) : above;
    const std::int32_t* high = HighRow(n);
    for (int x = 0; x < width_; ++x) out_[static_cast<std::size_t>(x)] = high[x] + ((above[x] + below[x]) >> 1);
    return out_.data();
}

}  // namespace ostrel::j2k
