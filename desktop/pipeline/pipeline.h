// The desktop compression pipeline: fit a picture into a box, encode it to a compact file aimed
// at a target size, and the grayscale copy. Shared by the desktop dialog and ostrel-cli.
#pragma once

#include "engine/image.h"

#include <cstdint>
#include <string>

namespace ostrel {

// Reads the picture (format by case-sensitive extension "bmp", "jpg", "jpeg", "png", then by
// content), fits it into maxHeight x maxWidth (a negative side sets no limit; never enlarged),
// raises it to 24 bits and encodes it to `compactPath` at rate (targetBytes + 120) / size, at most
// 1. Throws Error(file, reason); `compactPath` is left as it was on failure.
void EncodeToCompact(const std::string& srcPath, const std::string& compactPath,
                     std::int32_t targetBytes, std::int32_t maxHeight, std::int32_t maxWidth);

// Writes an 8-bit grayscale copy of the picture to `dstPath`, whose extension picks the format.
// Throws Error(file, reason); nothing is written on failure.
void MakeGrayscaleCopy(const std::string& srcPath, const std::string& dstPath);

struct CompressionRequest {
    std::string picturePath;  // the user's picture
    std::string compactPath;  // "comp.img"
    std::string resultPath;   // "compress.bmp": the decoded result
    std::int32_t targetBytes = 1200;
    std::int32_t maxHeight = 137;
    std::int32_t maxWidth = 100;
};

// The two compression sequences of the desktop program. Afterwards `compactPath` holds the compact
// file of the fitted picture and `resultPath` its decoded picture. Throw Error(file, reason).
void RunColorCompression(const CompressionRequest& request);
void RunGrayCompression(const CompressionRequest& request);

}  // namespace ostrel
