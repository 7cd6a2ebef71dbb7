// The middle of a picture, where photographs keep their detail: the benchmarks' handheld-sized
// pictures are cut from the largest photograph this way.
#pragma once

#include "engine/image.h"

namespace ostrel::bench {

inline Image CentreCrop(const Image& src, int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.components = src.components;
    const int left = (src.width - width) / 2, top = (src.height - height) / 2;
    for (int y = top; y < top + height; ++y) {
        const std::uint8_t* row = src.row(y) + left * src.components;
        out.samples.insert(out.samples.end(), row, row + width * src.components);
    }
    return out;
}

}  // namespace ostrel::bench
