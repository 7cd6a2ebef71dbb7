// JPEG-2000 transcoding: our own encoder (engine/j2k) writes, our own decoder reads compact files.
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

#include <optional>
#include <string>

namespace ostrel {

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

// Reads a BMP to encode with bounded work: anything else is refused from its first bytes
// (ErrorKind::NotAPicture), and a file larger than any picture within the pixel cap needs
// (16 MiB + 4 bytes a pixel) from its size, or as soon as a pipe passes that. JPEG-2000 is never
// an input: the only codestreams decoded are those of compact files that passed their checks.
Bytes ReadBitmapFile(const std::string& path, const Limits& limits = {});

// Reads a compact file: its 5-byte header first (kind, pixel cap), then at most 1 MiB plus twice
// the raw size of the picture it declares (no codestream of that picture needs more).
Bytes ReadCompactFile(const std::string& path, const Limits& limits = {});

// Decodes a compact file's bytes (restored in memory, its tile-part checked before decoding).
Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits = {});

// Reads the BMP `src` (refused from its first bytes when it is not one) and writes it to `dst` as
// `format` (0 BMP, 1 JP2, 2 codestream) with `options` ("" or "rate=<x>"; for JP2 the budget is
// the codestream's, which the JP2 boxes wrap). `dst` is written atomically and left as it was on
// failure. Throws Error(file, reason); running out of memory is ErrorKind::OutOfMemory naming `src`.
void TranscodeFile(const std::string& src, const std::string& dst, int format,
                   const std::string& options, const Limits& limits = {});

// Decodes the compact file `compact` into the BMP `bitmap` with `decode` (the engine's, or the
// library's for the programs). The compact file is only read; running out of memory is
// ErrorKind::OutOfMemory naming it.
using CompactDecoder = Image (*)(ByteView compact, const std::string& name, const Limits& limits);
void DecodeCompactToBitmap(const std::string& compact, const std::string& bitmap,
                           const Limits& limits = {}, CompactDecoder decode = DecodeCompact);

}  // namespace ostrel
