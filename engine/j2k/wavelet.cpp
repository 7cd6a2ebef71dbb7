#include "engine/j2k/wavelet.h"

#include <algorithm>

namespace ostrel::j2k {

namespace {

// Columns filtered together: the vertical pass works on strips of this many columns, so that it
// reads and writes whole cache lines and needs a buffer of only kStrip x height samples.
constexpr int kStrip = 16;

// One level of lifting on `n` interleaved lines of `lanes` samples each (line i at buf + i*lanes),
// F.4.8.2: the high-pass (odd) samples first (F-5), then the low-pass (even) ones (F-6), with the
// symmetric extension of F.4.7 at both ends.
void LiftForward(std::int32_t* buf, int n, int lanes) {
    if (n < 2) return;  // one sample: the low-pass band is the sample itself
    auto line = [&](int i) { return buf + static_cast<std::size_t>(i) * lanes; };
    for (int i = 1; i < n; i += 2) {
        std::int32_t* d = line(i);
        const std::int32_t* left = line(i - 1);
        const std::int32_t* right = line(i + 1 < n ? i + 1 : i - 1);
        for (int k = 0; k < lanes; ++k) d[k] -= (left[k] + right[k]) >> 1;
    }
    for (int i = 0; i < n; i += 2) {
        std::int32_t* s = line(i);
        const std::int32_t* left = line(i > 0 ? i - 1 : 1);
        const std::int32_t* right = line(i + 1 < n ? i + 1 : i - 1);
        for (int k = 0; k < lanes; ++k) s[k] += (left[k] + right[k] + 2) >> 2;
    }
}

}  // namespace

// The inverse lifting (F.3.8.2): undo the low-pass step (F-3), then the high-pass step (F-4).
void InverseLift(std::int32_t* buf, int n, int lanes) {
    if (n < 2) return;
    auto line = [&](int i) { return buf + static_cast<std::size_t>(i) * lanes; };
    for (int i = 0; i < n; i += 2) {
        std::int32_t* s = line(i);
        const std::int32_t* left = line(i > 0 ? i - 1 : 1);
        const std::int32_t* right = line(i + 1 < n ? i + 1 : i - 1);
        for (int k = 0; k < lanes; ++k) s[k] -= (left[k] + right[k] + 2) >> 2;
    }
    for (int i = 1; i < n; i += 2) {
        std::int32_t* d = line(i);
        const std::int32_t* left = line(i - 1);
        const std::int32_t* right = line(i + 1 < n ? i + 1 : i - 1);
        for (int k = 0; k < lanes; ++k) d[k] += (left[k] + right[k]) >> 1;
    }
}

namespace {

// Vertical pass over the columns of a width x height region: strips of columns are gathered into
// `tmp`, lifted, and written back with the low-pass rows on top and the high-pass rows below
// (inverse: gathered from that layout, lifted back, written interleaved).
void Vertical(std::int32_t* data, std::size_t stride, int width, int height, bool forward,
              std::vector<std::int32_t>& tmp) {
    if (height < 2) return;
    const int low = (height + 1) / 2;
    for (int x0 = 0; x0 < width; x0 += kStrip) {
        const int lanes = std::min(kStrip, width - x0);
        auto row = [&](int y) { return data + static_cast<std::size_t>(y) * stride + x0; };
        auto slot = [&](int i) { return tmp.data() + static_cast<std::size_t>(i) * lanes; };
        // Position in the interleaved signal of the row stored at y.
        auto interleaved = [&](int y) { return y < low ? 2 * y : 2 * (y - low) + 1; };
        if (forward) {
            for (int y = 0; y < height; ++y) std::copy_n(row(y), lanes, slot(y));
            LiftForward(tmp.data(), height, lanes);
            for (int y = 0; y < height; ++y) std::copy_n(slot(interleaved(y)), lanes, row(y));
        } else {
            for (int y = 0; y < height; ++y) std::copy_n(row(y), lanes, slot(interleaved(y)));
            InverseLift(tmp.data(), height, lanes);
            for (int y = 0; y < height; ++y) std::copy_n(slot(y), lanes, row(y));
        }
    }
}

void Horizontal(std::int32_t* data, std::size_t stride, int width, int height, bool forward,
                std::vector<std::int32_t>& tmp) {
    if (width < 2) return;
    const int low = (width + 1) / 2;
    for (int y = 0; y < height; ++y) {
        std::int32_t* row = data + static_cast<std::size_t>(y) * stride;
        if (forward) {
            std::copy_n(row, width, tmp.data());
            LiftForward(tmp.data(), width, 1);
            for (int i = 0; i < low; ++i) row[i] = tmp[static_cast<std::size_t>(2 * i)];
            for (int i = 0; low + i < width; ++i) row[low + i] = tmp[static_cast<std::size_t>(2 * i + 1)];
        } else {
            for (int i = 0; i < low; ++i) tmp[static_cast<std::size_t>(2 * i)] = row[i];
            for (int i = 0; low + i < width; ++i) tmp[static_cast<std::size_t>(2 * i + 1)] = row[low + i];
            InverseLift(tmp.data(), width, 1);
            std::copy_n(tmp.data(), width, row);
        }
    }
}

}  // namespace

int ResolutionSize(int size, int levels, int r) {
    const int shift = levels - r;
    return static_cast<int>((static_cast<std::int64_t>(size) + (std::int64_t{1} << shift) - 1) >> shift);
}

std::vector<Subband> Subbands(int width, int height, int levels) {
    std::vector<Subband> bands;
    Subband ll;
    ll.band = Band::LL;
    ll.level = levels;
    ll.width = ResolutionSize(width, levels, 0);
    ll.height = ResolutionSize(height, levels, 0);
    bands.push_back(ll);
    for (int r = 1; r <= levels; ++r) {
        const int w = ResolutionSize(width, levels, r), h = ResolutionSize(height, levels, r);
        const int lw = ResolutionSize(width, levels, r - 1), lh = ResolutionSize(height, levels, r - 1);
        const int level = levels + 1 - r;
        bands.push_back({Band::HL, r, level, lw, 0, w - lw, lh});
        bands.push_back({Band::LH, r, level, 0, lh, lw, h - lh});
        bands.push_back({Band::HH, r, level, lw, lh, w - lw, h - lh});
    }
    return bands;
}

void ForwardWavelet(std::int32_t* data, std::size_t stride, int width, int height, int levels) {
    std::vector<std::int32_t> tmp(static_cast<std::size_t>(std::max(width, kStrip * height)));
    for (int level = 1; level <= levels; ++level) {
        const int w = ResolutionSize(width, levels, levels + 1 - level);
        const int h = ResolutionSize(height, levels, levels + 1 - level);
        Vertical(data, stride, w, h, true, tmp);
        Horizontal(data, stride, w, h, true, tmp);
    }
}

void InverseWavelet(std::int32_t* data, std::size_t stride, int width, int height, int levels) {
    std::vector<std::int32_t> tmp(static_cast<std::size_t>(std::max(width, kStrip * height)));
    for (int level = levels; level >= 1; --level) {
        const int w = ResolutionSize(width, levels, levels + 1 - level);
        const int h = ResolutionSize(height, levels, levels + 1 - level);
        Horizontal(data, stride, w, h, false, tmp);
        Vertical(data, stride, w, h, false, tmp);
    }
}

}  // namespace ostrel::j2k
