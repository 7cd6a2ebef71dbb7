/*
 * Calls the C encoder and decoder and turns what they hand back into C++ values and exceptions.
 * Both wrappers keep one order: set up the structs, make the call, take the returned buffer into a
 * Held, let Check throw on a failed status, and only then copy the result out. The bitmap
 * functions put file reading or writing around them.
 */
#include "pipeline/client.h"

#include "engine/bmp.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "lib/status_kind.h"

#include <memory>

namespace ostrel::client {

namespace {

struct Release {
    void operator()(void* memory) const { ostrel_free(memory); }
};
using Held = std::unique_ptr<void, Release>;

// Throws the library's failure as an Error naming `name`.
void Check(ostrel_status status, char* message, const std::string& name) {
    // Owned before the status is looked at, so the message is freed on success too; on failure the
    // Error gets its own copy first.
    const Held held(message);
    if (status == OSTREL_OK) return;
    throw Error(name, message ? std::string(message) : std::string(ostrel_status_text(status)),
                status_kind::KindFor(status));
}

}  // namespace

ostrel_encode_options RateOptions(double rate, const Limits& limits) {
    ostrel_encode_options options;
    ostrel_encode_options_init(&options);
    options.rate = rate;
    options.max_pixels = limits.maxPixels;
    return options;
}

Bytes EncodePixels(const Image& image, const ostrel_encode_options& options, std::string* setting) {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    char* message = nullptr;
    ostrel_encode_report report{};
    report.struct_size = sizeof report;
    const ostrel_status status = ostrel_encode_with_report(
        image.samples.data(), static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
        static_cast<std::uint32_t>(image.components), 0, &options, &out, &size, &report, &message);
    // Held before Check, which may throw; the copy into Bytes below may throw as well, and the
    // buffer is freed either way.
    const Held held(out);
    Check(status, message, "");
    if (setting) *setting = report.setting;
    return Bytes(out, out + size);
}

Image DecodePixels(ByteView compact, const std::string& name, const Limits& limits) {
    ostrel_decode_options options;
    ostrel_decode_options_init(&options);
    options.max_pixels = limits.maxPixels;
    ostrel_header header;
    // No other field is set here, so the header is read only once Check has passed.
    header.struct_size = sizeof header;
    std::uint8_t* pixels = nullptr;
    char* message = nullptr;
    const ostrel_status status = ostrel_decode(compact.data(), compact.size(), &options, &pixels, &header, &message);
    const Held held(pixels);
    Check(status, message, name);
    Image image;
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    image.components = static_cast<int>(header.channels);
    // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, more than 32 bits hold.
    image.samples.assign(pixels, pixels + static_cast<std::size_t>(header.width) * header.height * header.channels);
    return image;
}

CompactEncoding EncodeBitmapFile(const std::string& bitmapPath, const ostrel_encode_options& options,
                                 const Limits& limits) {
    return NamingOutOfMemory(bitmapPath, [&] {
        CompactEncoding result;
        result.picture = DecodeBmp(ReadBitmapFile(bitmapPath, limits), bitmapPath, limits);
        try {
            // EncodePixels throws with an empty name, so the path is put in here, with reason and
            // kind kept.
            result.compact = EncodePixels(result.picture, options);
        } catch (const Error& e) { throw Error(bitmapPath, e.reason(), e.kind()); }
        return result;
    });
}

void DecodeCompactToBitmap(const std::string& compact, const std::string& bitmap, const Limits& limits) {
    ostrel::DecodeCompactToBitmap(compact, bitmap, limits, DecodePixels);
}

}  // namespace ostrel::client
