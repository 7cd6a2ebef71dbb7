/*
 * Derives output paths by cutting a fixed number of bytes off the end and appending a new ending,
 * after checking that the cut stays within the name.
 */
#include "pipeline/naming.h"

namespace ostrel {
namespace {

// The file's own name: what follows the last '/', the whole path when there is none.
std::size_t FileNameLength(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

}  // namespace

std::optional<std::string> CompactPathForBitmap(const std::string& bitmapPath) {
    // The path is at least as long as its name, so the subtraction below cannot wrap; exactly
    // three bytes pass: "sub/bmp" gives "sub/jpc".
    if (FileNameLength(bitmapPath) < kCompactRuleReplaces) return std::nullopt;
    return bitmapPath.substr(0, bitmapPath.size() - kCompactRuleReplaces) + "jpc";
}

std::optional<std::string> BitmapPathForCompact(const std::string& compactPath) {
    if (FileNameLength(compactPath) < kBitmapRuleReplaces) return std::nullopt;
    // "photo.jpc" gives "photo1.bmp", a different name from the "photo.bmp" it may have come from.
    return compactPath.substr(0, compactPath.size() - kBitmapRuleReplaces) + "1.bmp";
}

std::string NameTooShortReason(const std::string& path, std::size_t replaced) {
    const std::size_t length = FileNameLength(path);
    std::string reason = "the file name \"" + path.substr(path.size() - length) + "\" is shorter than the " +
                         std::to_string(replaced) + " characters the naming rule replaces";
    if (length < path.size())
        reason += ": the output name would reach into the folder \"" + path.substr(0, path.size() - length) + "\"";
    return reason;
}

}  // namespace ostrel
