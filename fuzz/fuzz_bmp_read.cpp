// Any bytes handed to the BMP reader must give a picture or an Error; a picture re-encodes
// to a BMP that reads back to the same samples.
#include "engine/bmp.h"
#include "engine/error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::Limits limits;
    limits.maxPixels = 1u << 22;
    try {
        const ostrel::Image image = ostrel::DecodeBmp({data, size}, "fuzz", limits);
        const ostrel::Image again = ostrel::DecodeBmp(ostrel::EncodeBmp(image), "again", limits);
        if (again.samples != image.samples) std::abort();
    } catch (const ostrel::Error&) {}
    return 0;
}
