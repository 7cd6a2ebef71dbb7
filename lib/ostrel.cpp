// The C API of libostrel over the engine. Every entry point catches whatever the engine throws and
// turns it into a status code and a message; nothing leaves through the C boundary.
#include "lib/ostrel.h"

#include "engine/av1/av1_format.h"
#ifdef OSTREL_HAVE_AV1
#include "engine/av1/av1_codec.h"
#endif
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/image.h"
#include "engine/transcode.h"
#include "lib/status_kind.h"
#include "ostrel_version.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using namespace ostrel;

constexpr double kDefaultRate = 0.023;

// A failure the API itself finds: bad arguments, or a byte target that no file meets.
struct ApiFailure {
    ostrel_status status;
    std::string reason;
};

// A copy of `text` in memory the caller releases with ostrel_free; NULL when even that fails.
char* CopyText(const char* text) noexcept {
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

ostrel_status Fail(ostrel_status status, const char* text, char** message) noexcept {
    if (message) *message = CopyText(text);
    return status;
}

// Runs `work` and reports what it threw as a status and a message.
template <class Work>
ostrel_status Guarded(char** message, Work&& work) noexcept {
    if (message) *message = nullptr;
    try {
        work();
        return OSTREL_OK;
    } catch (const ApiFailure& e) {
        return Fail(e.status, e.reason.c_str(), message);
    } catch (const Error& e) {
        try {
            return Fail(status_kind::StatusFor(e.kind()), e.what(), message);
        } catch (...) {
            return Fail(OSTREL_ERROR_OUT_OF_MEMORY, "out of memory", message);
        }
    } catch (const std::bad_alloc&) {
        return Fail(OSTREL_ERROR_OUT_OF_MEMORY, "out of memory", message);
    } catch (const std::exception& e) {
        return Fail(OSTREL_ERROR_FAILED, e.what(), message);
    } catch (...) {
        return Fail(OSTREL_ERROR_FAILED, "unexpected failure", message);
    }
}

void Require(bool condition, const char* reason) {
    if (!condition) throw ApiFailure{OSTREL_ERROR_INVALID_ARGUMENT, reason};
}

// The caller's structure, read only as far as both sides know it: a caller built against an older,
// shorter structure gets the defaults for the fields it lacks.
template <class Struct>
Struct ReadVersioned(const Struct* given, void (*init)(Struct*), const char* what) {
    Struct result;
    init(&result);
    if (!given) return result;
    Require(given->struct_size >= offsetof(Struct, struct_size) + sizeof given->struct_size &&
                given->struct_size <= sizeof(Struct) * 16,
            what);
    std::memcpy(&result, given, std::min<std::size_t>(given->struct_size, sizeof(Struct)));
    result.struct_size = sizeof(Struct);
    return result;
}

Limits LimitsFor(std::uint64_t maxPixels) {
    Limits limits;
    if (maxPixels != 0) limits.maxPixels = maxPixels;
    return limits;
}

template <class T>
T* Allocate(std::size_t count) {
    auto* memory = static_cast<T*>(std::malloc(count ? count * sizeof(T) : 1));
    if (!memory) throw std::bad_alloc();
    return memory;
}

// The options in the engine's terms: a rate, or the codestream budget of a byte target.
EncodeOptions EngineOptions(const ostrel_encode_options& options) {
    EncodeOptions engine;
    if (options.max_bytes != 0) {
        const std::uint64_t max = options.max_bytes;
        engine.budget = max > UINT64_MAX - kShrinkSavings ? UINT64_MAX : max + kShrinkSavings;
    } else {
        engine.rate = options.rate;
    }
    return engine;
}

Bytes EncodeAv1(const Image& image, const ostrel_encode_options& options) {
    Require(options.max_bytes != 0, "the AV1 kind needs a byte target (max_bytes)");
#ifdef OSTREL_HAVE_AV1
    try {
        return av1::EncodeCompact(image, options.max_bytes);
    } catch (const Error& e) {
        // The coder's one refusal of a target: "no AV1 file of this picture fits in N bytes ...".
        if (e.kind() == ErrorKind::Other && e.reason().rfind("no AV1 file", 0) == 0)
            throw ApiFailure{OSTREL_ERROR_TARGET_TOO_SMALL, e.reason()};
        throw;
    }
#else
    (void)image;
    throw Error("", "the AV1 kind is not available in this build of libostrel", ErrorKind::Unsupported);
#endif
}

}  // namespace

extern "C" {

const char* ostrel_version(void) { return OSTREL_VERSION; }

uint32_t ostrel_version_number(void) {
    return OSTREL_VERSION_MAJOR * 10000u + OSTREL_VERSION_MINOR * 100u + OSTREL_VERSION_PATCH;
}

int ostrel_has_av1(void) {
#ifdef OSTREL_HAVE_AV1
    return 1;
#else
    return 0;
#endif
}

const char* ostrel_status_text(int status) {
    switch (status) {
        case OSTREL_OK: return "success";
        case OSTREL_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case OSTREL_ERROR_NOT_COMPACT: return "not a compact file";
        case OSTREL_ERROR_DAMAGED: return "damaged compact file";
        case OSTREL_ERROR_UNSUPPORTED: return "not supported by this build";
        case OSTREL_ERROR_TOO_LARGE: return "picture over the pixel cap";
        case OSTREL_ERROR_TARGET_TOO_SMALL: return "no compact file fits in the byte target";
        case OSTREL_ERROR_OUT_OF_MEMORY: return "out of memory";
        case OSTREL_ERROR_FAILED: return "failed";
        default: return "unknown status";
    }
}

void ostrel_encode_options_init(ostrel_encode_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->rate = kDefaultRate;
}

void ostrel_decode_options_init(ostrel_decode_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
}

ostrel_status ostrel_encode(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                            size_t stride, const ostrel_encode_options* given, uint8_t** out, size_t* outSize,
                            char** message) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return Guarded(message, [&] {
        Require(out && outSize, "no place for the compact file (out or out_size is NULL)");
        Require(pixels, "no pixels (NULL)");
        Require(channels == 1 || channels == 3, "channels must be 1 (gray) or 3 (RGB)");
        Require(width >= 1 && height >= 1 && width <= 0xFFFF && height <= 0xFFFF,
                "each side must be 1 to 65,535 pixels");
        const ostrel_encode_options options =
            ReadVersioned(given, ostrel_encode_options_init, "ostrel_encode_options.struct_size is not valid");
        Require((options.flags & ~(OSTREL_ENCODE_AV1 | OSTREL_ENCODE_SMALLEST_IF_NONE_FITS)) == 0,
                "unknown flags in ostrel_encode_options");
        Require(!std::isnan(options.rate), "the rate is not a number");  // infinities are above 1 or below 0
        const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
        if (stride == 0) stride = rowBytes;
        Require(stride >= rowBytes, "stride is shorter than a row");
        CheckPixelLimit("", width, height, LimitsFor(options.max_pixels));

        Image image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.components = static_cast<int>(channels);
        image.samples.resize(rowBytes * height);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(image.row(static_cast<int>(y)), pixels + y * stride, rowBytes);

        Bytes compact;
        if (options.flags & OSTREL_ENCODE_AV1) {
            compact = EncodeAv1(image, options);
        } else {
            compact = ShrinkCodestream(EncodeCodestream(image, EngineOptions(options)));
            if (options.max_bytes != 0 && compact.size() > options.max_bytes &&
                !(options.flags & OSTREL_ENCODE_SMALLEST_IF_NONE_FITS))
                throw ApiFailure{OSTREL_ERROR_TARGET_TOO_SMALL,
                                 "no compact file of this picture fits in " + std::to_string(options.max_bytes) +
                                     " bytes (the smallest is " + std::to_string(compact.size()) + ")"};
        }
        std::uint8_t* copy = Allocate<std::uint8_t>(compact.size());
        std::memcpy(copy, compact.data(), compact.size());
        *out = copy;
        *outSize = compact.size();
    });
}

ostrel_status ostrel_read_header(const uint8_t* data, size_t size, ostrel_header* header, char** message) {
    return Guarded(message, [&] {
        Require(data || size == 0, "no data (NULL)");
        Require(header && header->struct_size >= sizeof(ostrel_header), "ostrel_header missing or too short");
        const ByteView bytes(data, size);
        ostrel_header read{};
        read.struct_size = sizeof read;
        if (size != 0 && av1::IsKind(data[0])) {
            const av1::Header h = av1::ReadHeader(bytes);
            read.kind = OSTREL_KIND_AV1;
            read.channels = static_cast<std::uint32_t>(h.components());
            read.width = h.width;
            read.height = h.height;
        } else {
            const CompactHeader h = ReadCompactHeader(bytes);
            read.kind = OSTREL_KIND_JPEG2000;
            read.channels = static_cast<std::uint32_t>(h.components());
            read.width = h.width;
            read.height = h.height;
        }
        std::memcpy(header, &read, sizeof read);
    });
}

ostrel_status ostrel_decode(const uint8_t* data, size_t size, const ostrel_decode_options* given,
                            uint8_t** pixels, ostrel_header* header, char** message) {
    if (pixels) *pixels = nullptr;
    return Guarded(message, [&] {
        Require(pixels, "no place for the pixels (pixels is NULL)");
        Require(data || size == 0, "no data (NULL)");
        Require(!header || header->struct_size >= sizeof(ostrel_header), "ostrel_header too short");
        const ostrel_decode_options options =
            ReadVersioned(given, ostrel_decode_options_init, "ostrel_decode_options.struct_size is not valid");
        const Image image = DecodeCompact(ByteView(data, size), "", LimitsFor(options.max_pixels));
        if (header) {
            header->kind = size != 0 && av1::IsKind(data[0]) ? OSTREL_KIND_AV1 : OSTREL_KIND_JPEG2000;
            header->channels = static_cast<std::uint32_t>(image.components);
            header->width = static_cast<std::uint32_t>(image.width);
            header->height = static_cast<std::uint32_t>(image.height);
        }
        std::uint8_t* copy = Allocate<std::uint8_t>(image.samples.size());
        std::memcpy(copy, image.samples.data(), image.samples.size());
        *pixels = copy;
    });
}

void ostrel_free(void* memory) { std::free(memory); }

}  // extern "C"
