// Any bytes behind an AV1 kind byte must give a picture of the header's size or an Error: the
// decoder is handed only the rebuilt sequence header and the file's frame, under a frame-size
// limit of the header's picture. The AVIF shrinker must refuse or give back a compact file that
// restores to exactly its input.
#include "engine/av1/av1_codec.h"
#include "engine/av1/av1_format.h"
#include "engine/error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the kind, so that the fuzzer spends no time on other kind bytes.
    ostrel::Bytes compact(data, data + size);
    compact[0] = data[0] & 1 ? ostrel::kKindAv1Color : ostrel::kKindAv1Gray;
    // A million pixels: with dav1d instrumented, frames up to the library's default cap (64 million)
    // take up to a second a run and cut the runs of a minute 15-fold (75 a second against about
    // 1,100 at 65,536 pixels), for fewer edges; fuzz_api_decode runs at the default cap.
    ostrel::Limits limits;
    limits.maxPixels = 1u << 20;
    try {
        const ostrel::Image image = ostrel::av1::DecodeCompact(compact, "fuzz", limits);
        const ostrel::CompactHeader header = ostrel::av1::ReadHeader(compact);
        if (image.width != header.width || image.height != header.height || image.components != header.components())
            std::abort();
        if (image.samples.size() != static_cast<std::size_t>(image.width) * image.height * image.components)
            std::abort();
    } catch (const ostrel::Error&) {}
    try {
        const ostrel::Bytes shrunk = ostrel::av1::ShrinkAvif({data, size}, "fuzz");
        if (ostrel::av1::RestoreAvif(shrunk) != ostrel::Bytes(data, data + size)) std::abort();
    } catch (const ostrel::Error&) {}
    return 0;
}
