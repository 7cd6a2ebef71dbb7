#include "handheld/naming.h"

namespace ostrel {

std::optional<std::string> CompactPathForBitmap(const std::string& bitmapPath) {
    if (bitmapPath.size() < 3) return std::nullopt;
    return bitmapPath.substr(0, bitmapPath.size() - 3) + "jpc";
}

std::optional<std::string> BitmapPathForCompact(const std::string& compactPath) {
    if (compactPath.size() < 4) return std::nullopt;
    return compactPath.substr(0, compactPath.size() - 4) + "1.bmp";
}

}  // namespace ostrel
