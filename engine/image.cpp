#include "engine/image.h"

#include "engine/error.h"

#include <cmath>
#include <limits>
#include <string>

namespace ostrel {

void CheckPixelLimit(const char* file, std::uint64_t width, std::uint64_t height, const Limits& limits) {
    if (width == 0 || height == 0)
        throw Error(file ? file : "",
                    "picture has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")",
                    ErrorKind::Damaged);
    // Both factors fit in 32 bits in every format we read, so the product cannot overflow.
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || width * height > limits.maxPixels)
        throw Error(file ? file : "",
                    "picture of " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels exceeds the limit of " + std::to_string(limits.maxPixels) + " pixels",
                    ErrorKind::TooLarge);
}

double PeakSignalToNoiseRatio(const Image& reference, const Image& test) {
    if (reference.width != test.width || reference.height != test.height || reference.components != test.components ||
        reference.samples.size() != test.samples.size())
        throw Error("", "pictures of different sizes cannot be compared");
    if (reference.samples.empty()) throw Error("", "there are no pixels to compare");
    double sum = 0;
    for (std::size_t i = 0; i < reference.samples.size(); ++i) {
        const double d = static_cast<double>(reference.samples[i]) - static_cast<double>(test.samples[i]);
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    const double mse = sum / static_cast<double>(reference.samples.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace ostrel
