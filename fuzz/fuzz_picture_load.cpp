// Any bytes handed to the picture layer (BMP, JPEG, PNG by content) must give a picture or an
// Error: no crash, no hang, no exit from inside libjpeg or libpng.
#include "picture/picture.h"
#include "engine/error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::Limits limits;
    limits.maxPixels = 1u << 22;
    try {
        ostrel::Picture picture;
        picture.Decode({data, size}, ostrel::PictureFormat::Unknown, "fuzz", limits);
        if (picture.IsEmpty()) std::abort();  // success means a picture
        picture.IncreaseBpp(24);
        picture.Resample(7, 5);
    } catch (const ostrel::Error&) {}
    return 0;
}
