#include "engine/j2k/colour_transform.h"

#include <algorithm>

namespace ostrel::j2k {

namespace {
constexpr std::int32_t kDcOffset = 128;  // 2^(Ssiz precision - 1) for unsigned 8-bit samples (G.1.2)

std::uint8_t Clamp8(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

void ForwardDcShiftAndColourTransform(const std::uint8_t* samples, std::size_t pixels, int components,
                                      std::int32_t* const* planes) {
    if (components == 1) {
        for (std::size_t i = 0; i < pixels; ++i) planes[0][i] = samples[i] - kDcOffset;
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i, samples += 3) {
        const std::int32_t r = samples[0] - kDcOffset, g = samples[1] - kDcOffset, b = samples[2] - kDcOffset;
        planes[0][i] = (r + 2 * g + b) >> 2;  // floor, G.2.1 (G-5)
        planes[1][i] = b - g;
        planes[2][i] = r - g;
    }
}

void InverseColourTransformAndDcShift(const std::int32_t* const* planes, std::size_t pixels, int components,
                                      std::uint8_t* samples) {
    if (components == 1) {
        for (std::size_t i = 0; i < pixels; ++i) samples[i] = Clamp8(planes[0][i] + kDcOffset);
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i, samples += 3) {
        const std::int32_t y = planes[0][i], u = planes[1][i], v = planes[2][i];
        const std::int32_t g = y - ((u + v) >> 2);  // G.2.2 (G-6)
        samples[0] = Clamp8(v + g + kDcOffset);
        samples[1] = Clamp8(g + kDcOffset);
        samples[2] = Clamp8(u + g + kDcOffset);
    }
}

}  // namespace ostrel::j2k
