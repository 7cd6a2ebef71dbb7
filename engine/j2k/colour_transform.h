// DC level shift (ITU-T T.800 G.1.2) and the reversible colour transform (T.800 G.2), forward for
// encoding and inverse for predicting what a decoder reconstructs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::j2k {

// Splits `pixels` interleaved 8-bit samples of `components` (1 or 3) components into planes of
// level-shifted samples (value - 128). With three components the planes hold Y, U (Cb) and V (Cr)
// of the reversible transform: Y = floor((R + 2G + B) / 4), U = B - G, V = R - G.
void ForwardDcShiftAndColourTransform(const std::uint8_t* samples, std::size_t pixels, int components,
                                      std::int32_t* const* planes);

// The inverse: G = Y - floor((U + V) / 4), R = V + G, B = U + G, then + 128, clamped to 0..255,
// written interleaved to `samples`. Leaves the planes as they were.
void InverseColourTransformAndDcShift(const std::int32_t* const* planes, std::size_t pixels, int components,
                                      std::uint8_t* samples);

}  // namespace ostrel::j2k
