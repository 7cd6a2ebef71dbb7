// How the handheld program names the files it writes beside the one the user chose. The rules
// work on bytes of the 8-bit path, exactly as the program has always done, so "photo.bmp" gives
// "photo.jpc" and "A.BMP" gives "A.jpc" - and a name whose last three bytes are not an extension
// gives an odd name, which callers check against the source path. A rule never reaches past the
// file's own name into its folder: "sub/x" would give "sujpc" in the folder above, replacing a
// file there, so it gives no name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel {

// How many bytes at the end of the file's name each rule replaces.
inline constexpr std::size_t kCompactRuleReplaces = 3;
inline constexpr std::size_t kBitmapRuleReplaces = 4;

// The compact file for a bitmap: the last three bytes replaced by "jpc". nullopt when the file's
// name (the part after the last '/') has fewer than three bytes.
std::optional<std::string> CompactPathForBitmap(const std::string& bitmapPath);

// The bitmap for a compact file: the last four bytes dropped and "1.bmp" appended. nullopt when
// the file's name has fewer than four bytes.
std::optional<std::string> BitmapPathForCompact(const std::string& compactPath);

// Why a rule that replaces `replaced` bytes gives `path` no name, in words for ostrel-cli and the
// errors' detail: "the file name "x" is shorter than the 3 characters the naming rule replaces: the
// output name would reach into the folder "sub/"".
std::string NameTooShortReason(const std::string& path, std::size_t replaced);

}  // namespace ostrel
