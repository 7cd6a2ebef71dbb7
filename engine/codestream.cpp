#include "engine/codestream.h"

#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/encoder.h"
#include "engine/j2k/markers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ostrel {

namespace {

// A gray tile-part has to stay below 65,536 bytes: its length's high half is not kept.
constexpr std::uint64_t kGrayMaxCodestream = kGrayMainHeaderSize + 65535 + 2;

std::uint64_t RawSize(const Image& image) {
    return static_cast<std::uint64_t>(image.width) * image.height * image.components;
}

}  // namespace

std::optional<Format> DetectFormat(ByteView data) {
    static constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                     0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    if (LooksLikeBmp(data)) return kFormatBmp;
    if (data.size() >= sizeof kJp2Signature &&
        std::equal(std::begin(kJp2Signature), std::end(kJp2Signature), data.begin()))
        return kFormatJp2;
    if (j2k::IsMarkerAt(data, 0, j2k::Marker::SOC)) return kFormatCodestream;
    return std::nullopt;
}

EncodeOptions ParseEncodeOptions(const std::string& options) {
    EncodeOptions parsed;
    if (options.empty()) return parsed;
    static const std::string kRate = "rate=";
    if (options.compare(0, kRate.size(), kRate) != 0)
        throw Error("", "unknown encoder option \"" + options + "\" (only rate=<number> is understood)");
    const std::string number = options.substr(kRate.size());
    char* end = nullptr;
    errno = 0;
    const double rate = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || errno == ERANGE || !std::isfinite(rate))
        throw Error("", "encoder option \"" + options + "\": \"" + number + "\" is not a number");
    parsed.rate = rate;
    return parsed;
}

std::string RateOption(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "rate=%lf", rate);
    return text;
}

double PrintedRate(double rate) { return *ParseEncodeOptions(RateOption(rate)).rate; }

std::uint64_t CodestreamBudget(const Image& image, double rate) {
    const std::uint64_t raw = RawSize(image);
    if (rate < 0) return 0;
    if (rate > 1) return raw + 1;
    return static_cast<std::uint64_t>(std::floor(rate * static_cast<double>(raw)));
}

Bytes EncodeCodestream(const Image& image, const EncodeOptions& options) {
    RequireEncodable(image);
    std::uint64_t budget = options.budget ? *options.budget
                           : options.rate ? CodestreamBudget(image, *options.rate)
                                          : UINT64_MAX;
    if (image.components == 1) budget = std::min(budget, kGrayMaxCodestream);
    // The same allocator gives the empty layer (budget below any data), every lossy size, and
    // lossless coding (a budget that holds every coding pass).
    return j2k::EncodeCodestream(image, CodestreamMainHeader(image.components, image.width, image.height), budget);
}

}  // namespace ostrel
