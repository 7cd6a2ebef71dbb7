// libFuzzer target for our encoder with its prediction: size, kind, content and budget come from
// the input. Every codestream must stay within its budget (when the budget holds the empty layer),
// pass the compact format's tile-part checks, and decode in OpenJPEG, sample for sample, to the
// picture the encoder predicts; lossless where the encoder says so.
//
// Input: kind (bit 0: colour), width - 1 and height - 1 (16 bits each, big-endian; at most 64 Ki
// pixels are used), budget (32 bits), then samples, repeated to fill the picture.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/encoder.h"
#include "engine/transcode.h"

#include <cstdint>
#include <cstdlib>

using namespace ostrel;

namespace {
[[noreturn]] void Fail() { std::abort(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    Image image;
    image.components = (data[0] & 1) ? 3 : 1;
    image.width = 1 + (data[1] << 8 | data[2]);
    image.height = 1 + (data[3] << 8 | data[4]);
    if (static_cast<std::uint64_t>(image.width) * image.height > 65535) {  // each side at most 65,535
        image.width = 1 + image.width % 256;
        image.height = 1 + image.height % 256;
    }
    const std::uint32_t budgetBits = static_cast<std::uint32_t>(data[5]) << 24 | data[6] << 16 | data[7] << 8 | data[8];
    const std::uint64_t raw = static_cast<std::uint64_t>(image.width) * image.height * image.components;
    const std::uint64_t budget = budgetBits % (raw + raw / 4 + 400);
    const std::uint8_t* content = data + 9;
    const std::size_t contentSize = size - 9;
    image.samples.resize(raw);
    for (std::size_t i = 0; i < raw; ++i) image.samples[i] = contentSize ? content[i % contentSize] : 128;

    const Bytes header = CodestreamMainHeader(image.components, image.width, image.height);
    Image predicted;
    j2k::EncodeReport report;
    const Bytes cs = j2k::EncodeCodestream(image, header, budget, &predicted, &report);
    const std::uint64_t empty = j2k::EmptyLayerSize(header.size(), image.components, image.width, image.height);
    if (budget >= empty ? cs.size() > budget : cs.size() != empty) Fail();
    Image decoded;
    try {
        decoded = DecodeCompact(ShrinkCodestream(cs), "fuzz");
    } catch (const Error&) { Fail(); }
    if (decoded.samples != predicted.samples) Fail();
    if (report.lossless && decoded.samples != image.samples) Fail();
    return 0;
}
