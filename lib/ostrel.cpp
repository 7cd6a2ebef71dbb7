// The C API of libostrel over the engine. Every entry point catches whatever the engine throws and
// turns it into a status code and a message; nothing leaves through the C boundary.
#include "lib/ostrel.h"

#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/image.h"
#include "engine/text_form.h"
#include "engine/transcode.h"
#include "lib/status_kind.h"
#include "ostrel_version.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using namespace ostrel;

// The public defaults are the engine's.
static_assert(OSTREL_DEFAULT_MAX_PIXELS == kDefaultMaxPixels);
static_assert(OSTREL_DEFAULT_RATE == kDefaultRate);
static_assert(OSTREL_EFFORT_FAST == kFastestEffort && OSTREL_EFFORT_DEFAULT == kDefaultEffort &&
              OSTREL_EFFORT_BEST == kBestEffort);
static_assert(OSTREL_KIND_JPEG2000 == static_cast<int>(CompactKind::Jpeg2000) &&
              OSTREL_KIND_AV1 == static_cast<int>(CompactKind::Av1));

// A failure the API itself finds: bad arguments.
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
    } catch (const ApiFailure& e) { return Fail(e.status, e.reason.c_str(), message); } catch (const Error& e) {
        try {
            return Fail(status_kind::StatusFor(e.kind()), e.what(), message);
        } catch (...) { return Fail(OSTREL_ERROR_OUT_OF_MEMORY, "out of memory", message); }
    } catch (const std::bad_alloc&) {
        return Fail(OSTREL_ERROR_OUT_OF_MEMORY, "out of memory", message);
    } catch (const std::exception& e) { return Fail(OSTREL_ERROR_FAILED, e.what(), message); } catch (...) {
        return Fail(OSTREL_ERROR_FAILED, "unexpected failure", message);
    }
}

void Require(bool condition, const char* reason) {
    if (!condition) throw ApiFailure{OSTREL_ERROR_INVALID_ARGUMENT, reason};
}

// A struct_size the library accepts for an out-structure: at least the size field itself, and not
// absurdly larger than today's structure.
template <class Struct>
bool SizeFits(const Struct* given) {
    return given->struct_size >= offsetof(Struct, struct_size) + sizeof given->struct_size &&
           given->struct_size <= sizeof(Struct) * 16;
}

// The caller's structure, read only as far as both sides know it: a caller built against an older,
// shorter structure gets the defaults for the fields it lacks.
template <class Struct>
Struct ReadVersioned(const Struct* given, void (*init)(Struct*), const char* what) {
    Struct result;
    init(&result);
    if (!given) return result;
    Require(SizeFits(given), what);
    std::memcpy(&result, given, std::min<std::size_t>(given->struct_size, sizeof(Struct)));
    result.struct_size = sizeof(Struct);
    return result;
}

// `full` written into the caller's structure as far as the caller's struct_size reaches: a caller
// built against an older, shorter structure gets the fields it knows, its struct_size unchanged.
template <class Struct>
void WriteVersioned(Struct* given, Struct full) {
    full.struct_size = given->struct_size;
    std::memcpy(given, &full, std::min<std::size_t>(given->struct_size, sizeof full));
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

void FillHeader(ostrel_header* given, const CompactHeader& header) {
    ostrel_header full{};
    full.kind = static_cast<std::uint32_t>(header.codec());
    full.channels = static_cast<std::uint32_t>(header.components());
    full.width = header.width;
    full.height = header.height;
    WriteVersioned(given, full);
}

// The codec and its request for the caller's options: a byte target, or the codestream budget of a
// rate less the 120 bytes the compact header saves (a budget that small holds no more than none).
const CompactCodec& CodecFor(const ostrel_encode_options& options) {
    return CodecOf(options.flags & OSTREL_ENCODE_AV1 ? CompactKind::Av1 : CompactKind::Jpeg2000);
}

CompactEncodeRequest RequestFor(const CompactCodec& codec, const Image& image, const ostrel_encode_options& options) {
    CompactEncodeRequest request;
    Require(options.effort == 0 || ValidEffort(static_cast<int>(options.effort)),
            "ostrel_encode_options.effort is not 0 to 3");
    request.effort = options.effort == 0 ? kDefaultEffort : static_cast<int>(options.effort);
    if (codec.fillsTargetItself)
        Require(options.max_bytes != 0,
                (std::string("the ") + codec.name + " kind needs a byte target (max_bytes)").c_str());
    if (!codec.available)
        throw Error("", std::string("the ") + codec.name + " kind is not available in this build of libostrel",
                    ErrorKind::Unsupported);
    if (options.max_bytes != 0) {
        request.maxBytes = options.max_bytes;
        request.smallestIfNoneFits = (options.flags & OSTREL_ENCODE_SMALLEST_IF_NONE_FITS) != 0;
    } else {
        const std::uint64_t budget = CodestreamBudget(image, options.rate);
        request.maxBytes = budget > kShrinkSavings ? budget - kShrinkSavings : 0;
        request.smallestIfNoneFits = true;
        request.rate = options.rate;
    }
    return request;
}

void FillReport(ostrel_encode_report* given, const CompactCodec& codec, const CompactEncodeReport& report) {
    ostrel_encode_report full{};
    full.kind = static_cast<std::uint32_t>(codec.id);
    full.qindex = report.qindex;
    const std::size_t length = std::min(report.setting.size(), sizeof full.setting - 1);
    std::memcpy(full.setting, report.setting.data(), length);
    WriteVersioned(given, full);
}

}  // namespace

extern "C" {

const char* ostrel_version(void) { return OSTREL_VERSION; }

uint32_t ostrel_version_number(void) {
    return OSTREL_VERSION_MAJOR * 10000u + OSTREL_VERSION_MINOR * 100u + OSTREL_VERSION_PATCH;
}

int ostrel_has_av1(void) { return CodecOf(CompactKind::Av1).available ? 1 : 0; }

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
    options->rate = OSTREL_DEFAULT_RATE;
    options->effort = OSTREL_EFFORT_DEFAULT;
}

void ostrel_decode_options_init(ostrel_decode_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
}

ostrel_status ostrel_encode(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels, size_t stride,
                            const ostrel_encode_options* options, uint8_t** out, size_t* outSize, char** message) {
    return ostrel_encode_with_report(pixels, width, height, channels, stride, options, out, outSize, nullptr, message);
}

ostrel_status ostrel_encode_with_report(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                                        size_t stride, const ostrel_encode_options* given, uint8_t** out,
                                        size_t* outSize, ostrel_encode_report* report, char** message) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return Guarded(message, [&] {
        Require(out && outSize, "no place for the compact file (out or out_size is NULL)");
        Require(pixels, "no pixels (NULL)");
        Require(channels == 1 || channels == 3, "channels must be 1 (gray) or 3 (RGB)");
        Require(width >= 1 && height >= 1 && width <= 0xFFFF && height <= 0xFFFF,
                "each side must be 1 to 65,535 pixels");
        Require(!report || SizeFits(report), "ostrel_encode_report.struct_size is not valid");
        const ostrel_encode_options options =
            ReadVersioned(given, ostrel_encode_options_init, "ostrel_encode_options.struct_size is not valid");
        Require((options.flags & ~(OSTREL_ENCODE_AV1 | OSTREL_ENCODE_SMALLEST_IF_NONE_FITS)) == 0,
                "unknown flags in ostrel_encode_options");
        Require(!std::isnan(options.rate), "the rate is not a number");  // infinities are above 1 or below 0
        const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
        if (stride == 0) stride = rowBytes;
        Require(stride >= rowBytes, "stride is shorter than a row");
        // The rows span (height - 1) x stride + a row's bytes from `pixels`: that must be an
        // address, so a stride from a negative number or a wrong type is refused, not followed.
        const std::size_t lastRow = height - 1;
        Require(lastRow == 0 || stride <= (SIZE_MAX - rowBytes) / lastRow,
                "stride too large: the last row would lie past the end of memory");
        Require(lastRow * stride + rowBytes - 1 <= UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(pixels),
                "stride too large: the last row would lie past the end of memory");
        CheckPixelLimit("", width, height, LimitsFor(options.max_pixels));

        Image image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.components = static_cast<int>(channels);
        image.samples.resize(rowBytes * height);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(image.row(static_cast<int>(y)), pixels + y * stride, rowBytes);

        const CompactCodec& codec = CodecFor(options);
        CompactEncodeReport encoded;
        const Bytes compact = codec.encode(image, RequestFor(codec, image, options), &encoded);
        std::uint8_t* copy = Allocate<std::uint8_t>(compact.size());
        std::memcpy(copy, compact.data(), compact.size());
        if (report) FillReport(report, codec, encoded);
        *out = copy;
        *outSize = compact.size();
    });
}

ostrel_status ostrel_read_header(const uint8_t* data, size_t size, ostrel_header* header, char** message) {
    return Guarded(message, [&] {
        Require(data || size == 0, "no data (NULL)");
        Require(header && SizeFits(header), "ostrel_header missing or too short");
        FillHeader(header, ReadAnyCompactHeader(ByteView(data, size)));
    });
}

ostrel_status ostrel_decode(const uint8_t* data, size_t size, const ostrel_decode_options* given, uint8_t** pixels,
                            ostrel_header* header, char** message) {
    if (pixels) *pixels = nullptr;
    return Guarded(message, [&] {
        Require(pixels, "no place for the pixels (pixels is NULL)");
        Require(data || size == 0, "no data (NULL)");
        Require(!header || SizeFits(header), "ostrel_header too short");
        const ostrel_decode_options options =
            ReadVersioned(given, ostrel_decode_options_init, "ostrel_decode_options.struct_size is not valid");
        const ByteView bytes(data, size);
        const CompactCodec& codec = CodecOfCompact(bytes);
        const Image image = codec.decode(bytes, "", LimitsFor(options.max_pixels));
        if (header) {
            CompactHeader read;
            read.kind = KindByte(codec, image.components);
            read.width = static_cast<std::uint16_t>(image.width);
            read.height = static_cast<std::uint16_t>(image.height);
            FillHeader(header, read);
        }
        std::uint8_t* copy = Allocate<std::uint8_t>(image.samples.size());
        std::memcpy(copy, image.samples.data(), image.samples.size());
        *pixels = copy;
    });
}

ostrel_status ostrel_to_text(const uint8_t* data, size_t size, uint32_t form, const char* linkBase, char** text,
                             size_t* textLength, char** message) {
    if (text) *text = nullptr;
    if (textLength) *textLength = 0;
    return Guarded(message, [&] {
        Require(text, "no place for the text (text is NULL)");
        Require(data || size == 0, "no data (NULL)");
        Require(form == OSTREL_TEXT_BASE64URL || form == OSTREL_TEXT_BASE32768, "unknown text form");
        Require(!linkBase || form == OSTREL_TEXT_BASE64URL, "the link form is base64url only (an address is ASCII)");
        const TextForm textForm = form == OSTREL_TEXT_BASE32768 ? TextForm::Base32768 : TextForm::Base64Url;
        const ByteView bytes(data, size);
        ReadAnyCompactHeader(bytes);
        const std::string made = linkBase ? ToLink(bytes, linkBase, textForm) : ToText(bytes, textForm);
        char* copy = Allocate<char>(made.size() + 1);
        std::memcpy(copy, made.c_str(), made.size() + 1);
        *text = copy;
        if (textLength) *textLength = made.size();
    });
}

ostrel_status ostrel_from_text(const char* text, size_t length, uint8_t** data, size_t* size, char** message) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    return Guarded(message, [&] {
        Require(data && size, "no place for the bytes (data or size is NULL)");
        Require(text || length == 0, "no text (NULL)");
        const Bytes bytes = FromText(std::string_view(text ? text : "", length));
        std::uint8_t* copy = Allocate<std::uint8_t>(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        *data = copy;
        *size = bytes.size();
    });
}

void ostrel_free(void* memory) { std::free(memory); }

}  // extern "C"
