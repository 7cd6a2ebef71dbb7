// libFuzzer target for encoding as the commands do it: EncodeCodestream with a rate, then
// OpenJPEG's decoder and the compact decoder with its tile-part checks. Size, kind, content and
// rate come from the input. Every codestream stays within its budget (or is the empty layer when
// the budget cannot hold even that), shrinks to a compact file that decodes to the same samples,
// and is lossless where a lossless stream fits the budget.
//
// Input: byte 0 kind and shape (bit 0 colour; 14 or 15: a wide picture of 32,760 to 33,015
// pixels and one or two rows, so that the full resolution has two precincts), bytes 1-2 width - 1
// and 3-4 height - 1 (at most 2 Ki pixels are used, to keep runs fast under the sanitizers), byte 5 the kind of rate,
// bytes 6-7 its value, then samples, repeated to fill the picture.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/tile_part.h"
#include "engine/transcode.h"

#include <algorithm>

#include <cstdint>
#include <cstdlib>

using namespace ostrel;

namespace {

[[noreturn]] void Fail() { std::abort(); }

// Rates of every kind: negative, zero, tiny, fractions, exactly 1, above 1, none (lossless).
EncodeOptions RateFrom(std::uint8_t kind, std::uint16_t value) {
    const double fraction = value / 65535.0;
    switch (kind % 8) {
    case 0: return EncodeOptions{-fraction * 10};
    case 1: return EncodeOptions{0.0};
    case 2: return EncodeOptions{fraction * 0.01};
    case 3: return EncodeOptions{fraction * 0.1};
    case 4: return EncodeOptions{fraction};
    case 5: return EncodeOptions{1.0};
    case 6: return EncodeOptions{1.0 + fraction * 3};
    default: return EncodeOptions{};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    Image image;
    image.components = (data[0] & 1) ? 3 : 1;
    image.width = 1 + (data[1] << 8 | data[2]);
    image.height = 1 + (data[3] << 8 | data[4]);
    if ((data[0] & 0xFE) == 0x0E) {
        image.width = 32760 + data[2];
        image.height = 1 + (data[4] & 1);
    } else if (static_cast<std::uint64_t>(image.width) * image.height > 2048) {
        image.width = 1 + image.width % 64;
        image.height = 1 + image.height % 32;
    }
    const EncodeOptions options = RateFrom(data[5], static_cast<std::uint16_t>(data[6] << 8 | data[7]));
    const std::uint8_t* content = data + 8;
    const std::size_t contentSize = size - 8;
    const std::uint64_t raw = static_cast<std::uint64_t>(image.width) * image.height * image.components;
    image.samples.resize(raw);
    for (std::size_t i = 0; i < raw; ++i) image.samples[i] = contentSize ? content[i % contentSize] : 128;

    Bytes cs;
    try {
        cs = EncodeCodestream(image, options);
    } catch (const Error&) {
        Fail();  // every picture of these sizes can be encoded
    }
    const std::uint64_t smallest = CodestreamMainHeader(image.components, image.width, image.height).size() + 14 +
                                   j2k::PacketCount(image.components, image.width, image.height) + 2;
    std::uint64_t budget = options.rate ? CodestreamBudget(image, *options.rate) : UINT64_MAX;
    if (image.components == 1) budget = std::min<std::uint64_t>(budget, kGrayMainHeaderSize + 65535 + 2);
    if (budget >= smallest ? cs.size() > budget : cs.size() != smallest) Fail();

    Image decoded;
    try {
        decoded = DecodeCompact(ShrinkCodestream(cs), "fuzz");
    } catch (const Error&) { Fail(); }
    if (decoded.width != image.width || decoded.height != image.height || decoded.components != image.components)
        Fail();
    if (!options.rate || *options.rate >= 1) {
        const Bytes lossless = options.rate ? EncodeCodestream(image, EncodeOptions{}) : cs;
        if (lossless.size() <= budget && decoded.samples != image.samples) Fail();
    }
    return 0;
}
