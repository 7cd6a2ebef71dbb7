// The reversible 5/3 wavelet (ITU-T T.800 F.3.8 / F.4.8, lifting with symmetric extension F.3.7 /
// F.4.7) in two dimensions over a tile at the origin, and the subband partition it leaves
// (T.800 B.5).
//
// The transform works in place on one component: after level 1 the top-left ceil(w/2) x ceil(h/2)
// samples hold the low-pass band, the columns to its right HL, the rows below it LH and the
// corner HH; each further level splits the low-pass band again. A tile at the origin makes every
// resolution start at an even coordinate, so the low-pass half of every line takes ceil(n/2)
// samples and a line of one sample passes through the low-pass side unchanged (F.3.7/F.4.7).
// Each level filters the columns first, then the rows (F.4.2), so that the decoder's order (rows,
// then columns, F.3.2) undoes it exactly.
#pragma once

#include "engine/j2k/block_coder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::j2k {

// The profile's number of decomposition levels (resolutions 0..kLevels).
inline constexpr int kLevels = 5;

struct Subband {
    Band band = Band::LL;
    int resolution = 0;  // 0 for the lowest band, r = 1..levels for HL/LH/HH of level levels+1-r
    int level = 0;       // decomposition level the band comes from (the LL band: `levels`)
    int x0 = 0, y0 = 0;  // position of the band in the transformed component
    int width = 0, height = 0;
    bool empty() const { return width == 0 || height == 0; }
};

// Width of resolution r of a tile of `size` samples at the origin: ceil(size / 2^(levels - r)).
int ResolutionSize(int size, int levels, int r);

// The subbands of a width x height tile in packet order: LL of the lowest resolution, then HL, LH,
// HH of each resolution from 1 to `levels`. Bands may be empty (no samples) on small tiles.
std::vector<Subband> Subbands(int width, int height, int levels = kLevels);

// One level of inverse lifting (F.3.8.2) on `n` interleaved lines of `lanes` samples each (line i
// at samples + i * lanes; even lines low-pass, odd lines high-pass), in place. The 2-D inverse
// below and the decoder's row by row synthesis share it, so they agree to the sample.
void InverseLift(std::int32_t* samples, int n, int lanes);

// Forward and inverse 2-D transform in place of a width x height component, rows `stride` apart.
void ForwardWavelet(std::int32_t* data, std::size_t stride, int width, int height, int levels = kLevels);
void InverseWavelet(std::int32_t* data, std::size_t stride, int width, int height, int levels = kLevels);

}  // namespace ostrel::j2k
