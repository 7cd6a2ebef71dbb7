// How the handheld program names the files it writes beside the one the user chose. The rules
// work on bytes of the 8-bit path, exactly as the program has always done, so "photo.bmp" gives
// "photo.jpc" and "A.BMP" gives "A.jpc" - and a name whose last three bytes are not an extension
// gives an odd name, which callers check against the source path.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The compact file for a bitmap: the last three bytes replaced by "jpc". nullopt when the path
// has fewer than three bytes.
std::optional<std::string> CompactPathForBitmap(const std::string& bitmapPath);

// The bitmap for a compact file: the last four bytes dropped and "1.bmp" appended.
// nullopt when the path has fewer than four bytes.
std::optional<std::string> BitmapPathForCompact(const std::string& compactPath);

}  // namespace ostrel
