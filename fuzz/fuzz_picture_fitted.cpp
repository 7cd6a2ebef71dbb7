// The fitted decode that compress uses, on BMP, JPEG and PNG, into a box taken from the input.
// Input: box height and width (signed 16-bit little-endian each; negative sets no limit), then
// the picture file. Whatever the bytes, the decode gives a picture or an Error; and where the
// whole picture decodes too, the fitted one must be exactly that picture resampled.
#include "picture/picture.h"
#include "pipeline/pipeline.h"
#include "engine/error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const auto side = [&](std::size_t at) { return static_cast<std::int16_t>(data[at] | data[at + 1] << 8); };
    const std::int32_t maxHeight = side(0), maxWidth = side(2);
    const ostrel::ByteView file(data + 4, size - 4);
    ostrel::Limits limits;
    limits.maxPixels = 1u << 22;

    ostrel::PictureSize wanted;
    const ostrel::FitFunction fit = [&](ostrel::PictureSize read) {
        wanted = ostrel::FitIntoBox(read, maxHeight, maxWidth);
        return wanted;
    };
    ostrel::Picture fitted;
    bool fittedOk = true;
    try {
        fitted.Decode(file, ostrel::PictureFormat::Unknown, "fuzz", limits, &fit);
        if (fitted.IsEmpty()) std::abort();  // success means a picture
    } catch (const ostrel::Error&) { fittedOk = false; }

    ostrel::Picture whole;
    try {
        whole.Decode(file, ostrel::PictureFormat::Unknown, "fuzz", limits);
    } catch (const ostrel::Error&) {
        return 0;  // the fitted decode may hold less than the whole picture and still succeed
    }
    if (!fittedOk) std::abort();  // what decodes whole must decode fitted
    whole.Resample(wanted.width, wanted.height);
    if (fitted.GetWidth() != whole.GetWidth() || fitted.GetHeight() != whole.GetHeight() ||
        fitted.GetBpp() != whole.GetBpp() || fitted.Data().pixels != whole.Data().pixels ||
        fitted.Data().palette != whole.Data().palette)
        std::abort();
    return 0;
}
