// The desktop compression pipeline: fit a picture into a box, encode it to a compact file aimed
// at a target size, and the grayscale copy. Shared by the desktop dialog and ostrel-cli.
#pragma once

#include "picture/picture.h"
#include "engine/compact_format.h"
#include "engine/effort.h"
#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <string>

namespace ostrel {

// Reads the picture (format by case-sensitive extension "bmp", "jpg", "jpeg", "png", then by
// content; see EncodeSettings::contentDecides), fits it into maxHeight x maxWidth (a negative side sets no limit; never enlarged),
// raises it to 24 bits and encodes it to `compactPath` at rate (targetBytes + 120) / size, at most
// 1, within the codestream budget CappedBudget gives (the file stays within its target unless
// the target is below the smallest file there is). Throws Error(file, reason); `compactPath` is
// left as it was on failure, and is refused when it names the picture itself under any name.
void EncodeToCompact(const std::string& srcPath, const std::string& compactPath, std::int32_t targetBytes,
                     std::int32_t maxHeight, std::int32_t maxWidth);

// Writes an 8-bit grayscale copy of the picture to `dstPath`, whose extension picks the format.
// Throws Error(file, reason); nothing is written on failure, nor when `dstPath` names the picture.
void MakeGrayscaleCopy(const std::string& srcPath, const std::string& dstPath);

struct CompressionRequest {
    std::string picturePath;  // the user's picture
    std::string compactPath;  // "comp.img"; empty: not written, the caller takes it from the report
    std::string resultPath;   // "compress.bmp": the decoded result
    std::int32_t targetBytes = 1200;
    std::int32_t maxHeight = 137;
    std::int32_t maxWidth = 100;
    // Search the rate that brings the compact file closest under the target, in place of the
    // one-shot formula.
    bool searchRate = false;
    Limits limits;
    // AV1 writes the largest file within targetBytes itself; gray pictures become monochrome AV1.
    CompactKind kind = CompactKind::Jpeg2000;
    // The desktop program's rule (false): the name's case-sensitive extension must be a picture
    // format's, then the content decides how the file is read. True: the content alone decides
    // (ostrel-cli), so "DSC0001.JPG" and a name without an extension are read like any other.
    bool contentDecides = false;
    // Placeholder sizes (a file of a few dozen bytes): maxHeight x maxWidth is then the box the
    // picture is shown in, and the file's own box is chosen for the target (ChoosePlaceholderBox),
    // the picture fitted into it by area averaging. Only for a kind that fills its target itself.
    bool autoBox = false;
    // With autoBox: also the decoded picture enlarged smoothly to the shown box (SmoothResize), as a
    // viewer would show it, a BMP whatever its name; empty: not written. Replaced together with the
    // other two.
    std::string shownPath;
    // How hard the coder searches (engine/effort.h); the JPEG-2000 kind takes every effort alike.
    int effort = kDefaultEffort;
};

// The two compression sequences of the desktop program. Afterwards `compactPath` holds the compact
// file of the fitted picture (in gray: of the fitted picture's gray copy, three equal components)
// and `resultPath` its decoded picture, a BMP whatever its name. Both are replaced together or not
// at all (see OutputGroup); the gray copy is made in memory and never written. Throw
// Error(file, reason), refusing before anything is read or written when an output names the
// picture or both outputs name one file (RequireDistinctFiles). With no compactPath only the
// decoded picture is written; the compact file is the report's. Running out of memory is
// ErrorKind::OutOfMemory naming the picture, here and in the two operations above.
void RunColorCompression(const CompressionRequest& request);
void RunGrayCompression(const CompressionRequest& request);

// Throws Error(output, reason naming both files) when the compact file or the decoded picture is
// the picture itself, or the two outputs are one file, under whatever names (WouldBeOneFile); both
// outputs may go to one character device such as /dev/null.
void RequireDistinctFiles(const CompressionRequest& request);

// ---------------------------------------------------------------------------------------------
// The pieces of the operations above, for callers that show figures and for tests.

// The size a picture of `size` is fitted to: the scale is the smallest of 1, maxHeight / height
// and maxWidth / width (a negative side takes no part), in double precision, and each side is
// truncated toward zero, but kept at 1 or more unless a box side is 0. A side of 0 here means the
// picture keeps its size.
PictureSize FitIntoBox(PictureSize size, std::int32_t maxHeight, std::int32_t maxWidth);

// (targetBytes + 120) / bitmapSize, or 1 when that is at least 1. The 120 bytes are those the
// compact header saves, so the codestream may be that much longer than the wanted file.
double CompressionRate(std::int32_t targetBytes, std::uint64_t bitmapSize);

// The codestream budget the one-shot rate's sequence gives the coder, from the budget of its
// printed rate: at most targetBytes + 120, so the six printed decimals never round the file past
// its target; and all of targetBytes + 120 when that exceeds the raw samples, where the rate
// (at most 1) would hold less than a tiny picture takes losslessly. 0 for a target of -120 or less.
std::uint64_t CappedBudget(std::int32_t targetBytes, std::uint64_t rateBudget, std::uint64_t rawSize);

// The picture's format from its name; throws Error(path, ...) naming the case-sensitive rule.
PictureFormat RequireKnownExtension(const std::string& path);

struct EncodeSettings {
    std::int32_t targetBytes = 1200;
    std::int32_t maxHeight = 137;
    std::int32_t maxWidth = 100;
    bool searchRate = false;
    Limits limits;
    CompactKind kind = CompactKind::Jpeg2000;
    bool contentDecides = false;  // as in CompressionRequest
    bool autoBox = false;         // as in CompressionRequest
    int effort = kDefaultEffort;  // as in CompressionRequest
};

struct EncodeReport {
    PictureSize original;  // as read
    PictureSize fitted;    // as encoded
    std::uint64_t bitmapSize = 0;
    double rate = 0;
    std::string rateOption;  // "rate=..." as printed with six decimals; AV1: "AV1 base qindex N"
    Image picture;           // the fitted picture handed to the coder: 24-bit (AV1 gray: 8-bit)
    Bytes compact;           // what was written to the compact file
    // With autoBox: the size the picture is shown at (its fit into the box asked for) and the
    // picture area-averaged to that size, what the shown picture is compared with. Otherwise the
    // size is `fitted` and the picture empty.
    PictureSize shownSize;
    Image shownReference;
};

// The box for a placeholder of at most `targetBytes` (see autoBox): among the fits of `picture`
// (the whole picture, gray or colour as it is to be coded) into square boxes of 1 to the long side
// of `shown`, each by area averaging and so of the picture's own aspect, the one whose file,
// decoded and enlarged smoothly to `shown`, is closest (least squared error) to `reference`. The
// sides tried are every one to 16, then steps of an eighth, then every side between the best
// one's neighbours. Fills report.fitted, picture, compact and rateOption. Throws Error("", reason
// naming the smallest file there is, that of the 1 x 1 box) when no file fits.
void ChoosePlaceholderBox(const Image& picture, PictureSize shown, const Image& reference,
                          const EncodeSettings& settings, EncodeReport& report);

EncodeReport EncodeToCompact(const std::string& srcPath, const std::string& compactPath,
                             const EncodeSettings& settings);
void MakeGrayscaleCopy(const std::string& srcPath, const std::string& dstPath, const Limits& limits);

struct CompressionReport {
    EncodeReport encoding;
    Image decoded;  // what resultPath now holds
    Image shown;    // with autoBox: the decoded picture enlarged to encoding.shownSize (shownPath)
};

CompressionReport CompressInColor(const CompressionRequest& request);
CompressionReport CompressInGray(const CompressionRequest& request);

// "PSNR 31.42 dB", or "PSNR inf (lossless)".
std::string FormatPsnr(double psnr);

// What ostrel-cli compress (and the page) says of a compressed picture after "NAME: ": its size,
// the fitted box (with autoBox how it was chosen), the coder's setting, `compactName` with its
// size against the target, and the PSNR of the decoded picture (with autoBox also once shown).
std::string CompressionSummary(const CompressionRequest& request, const CompressionReport& report,
                               const std::string& compactName);

}  // namespace ostrel
