// The two commands of the handheld program, without any user interface: the dialog turns the
// chosen file into an 8-bit path, calls one of these and shows the outcome. Both throw
// ostrel::Error naming the file and the reason; on failure no file the user can see is changed.
#pragma once

#include "engine/codestream.h"

#include <string>

namespace ostrel {

// The handheld program compresses every picture at this rate, whatever its size.
inline constexpr double kHandheldRate = kDefaultRate;

// Encodes the BMP at `bitmapPath` at `rate` into a compact file, in memory, and writes it to
// `compactPath` at once. The picture keeps its own size. Anything but a BMP is refused from its
// first bytes. An existing file at `compactPath` is replaced only once the new compact file is
// complete.
void CompressBitmapToCompact(const std::string& bitmapPath, const std::string& compactPath, double rate);

// Button 1000: compresses `bitmapPath` beside itself under the name the naming rules give.
// Refuses, before anything is read or written, a path the rules cannot rename (a file name shorter
// than what the rule replaces, which would reach into the folder) or would rename onto the chosen
// file itself (ErrorKind::BadName). Returns the compact path written.
std::string CompressImageCommand(const std::string& bitmapPath);

// Button 1001: decodes `compactPath` into the bitmap the naming rules give, refusing a path they
// cannot rename as above. The compact file is only read. Returns the bitmap path written.
std::string DecompressImageCommand(const std::string& compactPath);

}  // namespace ostrel
