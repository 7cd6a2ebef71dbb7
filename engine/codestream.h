// The JPEG-2000 codestreams our encoder writes: the "rate=" option and its budget, format detection.
//
// Encoding writes the main header of the compact format's templates byte for byte, so that every
// codestream we produce can be shrunk. The "rate=" option sets a budget for the whole codestream:
// budget = floor(x * raw) for 0 <= x <= 1, raw + 1 above 1, 0 below 0, where raw is the picture's
// sample count (3 * w * h for colour, w * h for gray). The codestream stays within the budget
// whenever the budget holds the empty layer (headers and one empty packet per precinct), and
// fills it to the byte as far as the coded data allows; below that the empty layer is written. A
// budget that holds every coding pass gives a lossless codestream. The same picture and budget
// give the same bytes on every machine.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// The rate the handheld program codes at, and libostrel's default.
inline constexpr double kDefaultRate = 0.023;

// Output format ids.
enum Format : int { kFormatBmp = 0, kFormatJp2 = 1, kFormatCodestream = 2 };

// Detected from content: "BM", the JP2 signature box, or the SOC marker FF 4F. Only BMP is read
// as a picture; the others are told apart for messages and for ostrel-cli's info.
std::optional<Format> DetectFormat(ByteView data);

struct EncodeOptions {
    std::optional<double> rate;  // nullopt: lossless
    // Bytes for the whole codestream, in place of the rate's budget: for callers that aim at a
    // file size, which a rate printed with six decimals cannot always say (it rounds up on large
    // pictures, and stops at raw + 1, below what a tiny picture takes losslessly).
    std::optional<std::uint64_t> budget = std::nullopt;
};

// Parses "" or "rate=<number>"; anything else throws Error("", reason).
EncodeOptions ParseEncodeOptions(const std::string& options);

// The option text for `rate`: "rate=" and the rate with six decimals, its sign kept
// ("rate=0.023000"), as the programs have always printed and passed it.
std::string RateOption(double rate);

// The rate as RateOption prints it: rounded to six decimals, the number the coder has always been
// given for a printed rate.
double PrintedRate(double rate);

// Budget in bytes for the whole codestream of `image` at `rate` (see above).
std::uint64_t CodestreamBudget(const Image& image, double rate);

// The codestream for `image` (1 or 3 components) behind the templates' main header.
// Gray budgets are capped so the tile-part stays shorter than 65,536 bytes.
Bytes EncodeCodestream(const Image& image, const EncodeOptions& options);

}  // namespace ostrel
