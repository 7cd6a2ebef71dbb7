// Any bytes handed to the compact decoder must give a picture or an Error, nothing else. The
// tile-part checks run before OpenJPEG sees the codestream: a file they accept is one tile-part
// of tile 0 whose packets fill it exactly, and it must decode to the size its header gives.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/tile_part.h"
#include "engine/transcode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::Limits limits;
    limits.maxPixels = 1u << 20;  // keeps each run short; the cap itself is what is exercised
    try {
        const ostrel::Image image = ostrel::DecodeCompact({data, size}, "fuzz", limits);
        const ostrel::CompactHeader header = ostrel::ReadCompactHeader({data, size});
        if (image.width != header.width || image.height != header.height || image.components != header.components())
            std::abort();
        if (image.samples.size() != static_cast<std::size_t>(image.width) * image.height * image.components)
            std::abort();
    } catch (const ostrel::Error&) {}
    return 0;
}
