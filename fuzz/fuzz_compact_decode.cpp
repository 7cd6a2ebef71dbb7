// Any bytes handed to the compact decoder must give a picture or an Error, nothing else.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::Limits limits;
    limits.maxPixels = 1u << 20;  // keeps each run short; the cap itself is what is exercised
    try {
        const ostrel::Image image = ostrel::DecodeCompact({data, size}, "fuzz", limits);
        if (image.samples.size() != static_cast<std::size_t>(image.width) * image.height * image.components)
            std::abort();
    } catch (const ostrel::Error&) {
    }
    return 0;
}
