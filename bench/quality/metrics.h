// Picture quality as the benchmark scores it: PSNR over every sample, and SSIM computed the way
// scikit-image's structural_similarity computes it with its defaults for 8-bit pictures.
#pragma once

#include "engine/image.h"

namespace ostrel::quality {

// PSNR scores above this (and equal pictures, whose PSNR is infinite) count as this, so that one
// lossless file cannot swamp a mean.
inline constexpr double kPsnrCap = 100.0;

// 10 log10(255^2 / MSE) over all samples of the two pictures (same size and components), capped.
double Psnr(const Image& reference, const Image& test);

// Mean structural similarity: a 7x7 uniform window, data range 255, K1 0.01, K2 0.03, the sample
// (N - 1) covariance, the mean taken over the pixels at least 3 from every edge (the window's
// half, which scikit-image crops because its filter pads there), each component on its own and
// the components averaged (channel_axis=2). Both sides must be at least 7.
double Ssim(const Image& reference, const Image& test);

// One component of a picture as a one-component picture.
Image Component(const Image& picture, int component);

}  // namespace ostrel::quality
