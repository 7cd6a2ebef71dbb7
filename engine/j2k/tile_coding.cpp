#include "engine/j2k/tile_coding.h"

#include "engine/j2k/colour_transform.h"
#include "engine/j2k/geometry.h"
#include "engine/j2k/wavelet.h"

#include <algorithm>
#include <cmath>

namespace ostrel::j2k {

std::int32_t MagnitudeLimit(Band band) { return (std::int32_t{1} << MaxBitPlanes(band)) - 1; }

bool CopyClipped(const TileCoding& tile, const BlockPlace& p, std::int32_t* out, std::size_t stride) {
    const std::int32_t limit = MagnitudeLimit(p.band);
    const std::int32_t* source = tile.At(p);
    bool clipped = false;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::int32_t c = source[static_cast<std::size_t>(y) * static_cast<std::size_t>(tile.w) + x];
            clipped = clipped || c > limit || c < -limit;
            out[static_cast<std::size_t>(y) * stride + x] = std::clamp(c, -limit, limit);
        }
    return clipped;
}

void DecodeBlock(const CodedBlock& cb, int passes, std::uint32_t length, const BlockPlace& p, std::int32_t* out,
                 std::size_t stride) {
    DecodeCodeBlock(cb.codeword.data(), length, cb.bitPlanes, passes, p.width, p.height, p.band, out, stride);
}

void Reconstruct(const TileCoding& tile, const std::vector<BlockContribution>& chosen, std::int32_t* const* planes,
                 bool skipEmpty, std::uint8_t* samples) {
    const std::vector<BlockPlace>& places = tile.places();
    const std::size_t stride = static_cast<std::size_t>(tile.w);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const BlockPlace& p = places[i];
        if (skipEmpty && chosen[i].passes == 0) continue;
        DecodeBlock(tile.coded[i], chosen[i].passes, chosen[i].length, p,
                    planes[p.component] + static_cast<std::size_t>(p.y0) * stride + p.x0, stride);
    }
    for (int c = 0; c < tile.nc; ++c) InverseWavelet(planes[c], stride, tile.w, tile.h);
    InverseColourTransformAndDcShift(planes, tile.pixels, tile.nc, samples);
}

bool CutInsidePass(const BlockContribution& c, const CodedBlock& cb) {
    return c.passes > 0 && c.length != cb.passes[static_cast<std::size_t>(c.passes - 1)].length;
}

Weighted PassGain(const CodedBlock& cb, int pass, std::int64_t weight) {
    return static_cast<Weighted>(std::llround(cb.passes[static_cast<std::size_t>(pass - 1)].distortionDecrease)) *
           weight;
}

}  // namespace ostrel::j2k
