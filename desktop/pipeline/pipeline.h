// The desktop compression pipeline: fit a picture into a box, encode it to a compact file aimed
// at a target size, and the grayscale copy. Shared by the desktop dialog and ostrel-cli.
#pragma once

#include "desktop/picture/picture.h"
#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <string>

namespace ostrel {

// Reads the picture (format by case-sensitive extension "bmp", "jpg", "jpeg", "png", then by
// content), fits it into maxHeight x maxWidth (a negative side sets no limit; never enlarged),
// raises it to 24 bits and encodes it to `compactPath` at rate (targetBytes + 120) / size, at most
// 1. Throws Error(file, reason); `compactPath` is left as it was on failure, and is refused when
// it names the picture itself under any name.
void EncodeToCompact(const std::string& srcPath, const std::string& compactPath,
                     std::int32_t targetBytes, std::int32_t maxHeight, std::int32_t maxWidth);

// Writes an 8-bit grayscale copy of the picture to `dstPath`, whose extension picks the format.
// Throws Error(file, reason); nothing is written on failure, nor when `dstPath` names the picture.
void MakeGrayscaleCopy(const std::string& srcPath, const std::string& dstPath);

struct CompressionRequest {
    std::string picturePath;  // the user's picture
    std::string compactPath;  // "comp.img"
    std::string resultPath;   // "compress.bmp": the decoded result
    std::int32_t targetBytes = 1200;
    std::int32_t maxHeight = 137;
    std::int32_t maxWidth = 100;
    // Search the rate that brings the compact file closest under the target, in place of the
    // one-shot formula.
    bool searchRate = false;
    Limits limits;
};

// The two compression sequences of the desktop program. Afterwards `compactPath` holds the compact
// file of the fitted picture (in gray: of the fitted picture's gray copy, three equal components)
// and `resultPath` its decoded picture, a BMP whatever its name. Both are replaced together or not
// at all (see OutputGroup); the gray copy is made in memory and never written. Throw
// Error(file, reason), refusing before anything is read or written when an output names the
// picture or both outputs name one file (RequireDistinctFiles).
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
// truncated toward zero. A side of 0 here means the picture keeps its size.
PictureSize FitIntoBox(PictureSize size, std::int32_t maxHeight, std::int32_t maxWidth);

// (targetBytes + 120) / bitmapSize, or 1 when that is at least 1. The 120 bytes are those the
// compact header saves, so the codestream may be that much longer than the wanted file.
double CompressionRate(std::int32_t targetBytes, std::uint64_t bitmapSize);

// The picture's format from its name; throws Error(path, ...) naming the case-sensitive rule.
PictureFormat RequireKnownExtension(const std::string& path);

struct EncodeSettings {
    std::int32_t targetBytes = 1200;
    std::int32_t maxHeight = 137;
    std::int32_t maxWidth = 100;
    bool searchRate = false;
    Limits limits;
};

struct EncodeReport {
    PictureSize original;       // as read
    PictureSize fitted;         // as encoded
    std::uint64_t bitmapSize = 0;
    double rate = 0;
    std::string rateOption;     // "rate=..." as printed with six decimals
    Image picture;              // the fitted 24-bit picture handed to the coder
    Bytes compact;              // what was written to the compact file
};

EncodeReport EncodeToCompact(const std::string& srcPath, const std::string& compactPath,
                             const EncodeSettings& settings);
void MakeGrayscaleCopy(const std::string& srcPath, const std::string& dstPath, const Limits& limits);

struct CompressionReport {
    EncodeReport encoding;
    Image decoded;  // what resultPath now holds
};

CompressionReport CompressInColor(const CompressionRequest& request);
CompressionReport CompressInGray(const CompressionRequest& request);

}  // namespace ostrel
