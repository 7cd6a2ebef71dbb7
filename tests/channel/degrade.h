// Pictures of a QR code as a camera or a chat gives them back, made from the clean picture: scaled,
// rotated on a grey background, tilted, blurred, noisy and JPEG-compressed. Reproducible from a
// seed; shared by the round-trip tests and bench/channel.
#pragma once

#include "engine/image.h"

#include <cstdint>

namespace ostrel::test {

struct Degradation {
    int width = 1000;         // the result's width in pixels (the code takes about 85 % of it)
    double degrees = 0;       // rotation
    double tilt = 0;          // perspective: the far edge this much narrower (0.05 = 5 %)
    double blurSigma = 0;     // Gaussian blur, pixels
    double noiseSigma = 0;    // Gaussian noise, levels of 255
    int jpegQuality = 0;      // 0: no JPEG
    int low = 0, high = 255;  // the levels black and white become (contrast)
    double gradient = 0;      // light falling off across the picture: levels lost at the far side
    std::uint32_t seed = 1;
};

// The tests' profile (a phone photo of a screen that reads well) and the harsher one behind the
// benchmark's photo figures (low contrast, a light gradient, stronger noise).
Degradation PhotoProfile(int width, std::uint32_t seed);
Degradation HarshPhotoProfile(int width, std::uint32_t seed);
// A screenshot or a chat picture: only scaled.
Degradation ScreenshotProfile(int width);

// `code` is one gray component; so is the result.
Image Degrade(const Image& code, const Degradation& how);

}  // namespace ostrel::test
