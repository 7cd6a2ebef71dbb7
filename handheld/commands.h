// The two commands of the handheld program, without any user interface: the dialog turns the
// chosen file into an 8-bit path, calls one of these and shows the outcome. Both throw
// ostrel::Error naming the file and the reason; on failure no file the user can see is changed.
#pragma once

#include <string>

namespace ostrel {

// The handheld program compresses every picture at this rate, whatever its size.
inline constexpr double kHandheldRate = 0.023;

// Encodes the BMP at `bitmapPath` into a codestream at `rate` and turns it into a compact file at
// `compactPath`. The picture keeps its own size. An existing file at `compactPath` is replaced
// only once the new compact file is complete.
void CompressBitmapToCompact(const std::string& bitmapPath, const std::string& compactPath,
                             double rate);

// Button 1000: compresses `bitmapPath` beside itself under the name the naming rules give.
// Refuses, before anything is written, a path the rules cannot rename or would rename onto the
// chosen file itself. Returns the compact path written.
std::string CompressImageCommand(const std::string& bitmapPath);

// Button 1001: decodes `compactPath` into the bitmap the naming rules give. The compact file is
// only read. Returns the bitmap path written.
std::string DecompressImageCommand(const std::string& compactPath);

}  // namespace ostrel
