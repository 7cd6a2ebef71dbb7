#include "engine/image.h"

#include "engine/error.h"

#include <string>

namespace ostrel {

void CheckPixelLimit(const char* file, std::uint64_t width, std::uint64_t height, const Limits& limits) {
    if (width == 0 || height == 0)
        throw Error(file ? file : "", "picture has no pixels (" + std::to_string(width) + "x" +
                                          std::to_string(height) + ")");
    // Both factors fit in 32 bits in every format we read, so the product cannot overflow.
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || width * height > limits.maxPixels)
        throw Error(file ? file : "", "picture of " + std::to_string(width) + "x" + std::to_string(height) +
                                          " pixels exceeds the limit of " + std::to_string(limits.maxPixels) +
                                          " pixels");
}

}  // namespace ostrel
