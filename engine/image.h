// An 8-bit picture held in memory, the form in which pictures pass between the engine's coders.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrel {

struct Image {
    int width = 0;
    int height = 0;
    int components = 0;                 // 1 (gray) or 3 (red, green, blue)
    std::vector<std::uint8_t> samples;  // rows top to bottom, samples interleaved: width*height*components

    std::uint8_t* row(int y) { return samples.data() + static_cast<std::size_t>(y) * width * components; }
    const std::uint8_t* row(int y) const { return samples.data() + static_cast<std::size_t>(y) * width * components; }
    bool empty() const { return width == 0 || height == 0; }
};

// Pictures larger than this are refused before any pixel memory is allocated. Width and height in
// every format we read fit in far fewer bits than their product needs, so untrusted headers are
// checked against this cap first.
inline constexpr std::uint64_t kDefaultMaxPixels = 64ull * 1024 * 1024;

struct Limits {
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

// Peak signal-to-noise ratio in dB over all samples; infinity for equal pictures. Throws
// Error("", ...) when the pictures differ in size or components.
double PeakSignalToNoiseRatio(const Image& reference, const Image& test);

// Throws Error(file, "... exceeds the limit of N pixels ...") when width*height is over the cap.
void CheckPixelLimit(const char* file, std::uint64_t width, std::uint64_t height, const Limits& limits);

}  // namespace ostrel
