// QR codes of a compact file (ISO/IEC 18004), written with libqrencode: 8-bit byte mode, one
// symbol where the file fits in one at the level and the largest version allowed, otherwise a
// structured-append set of the fewest symbols (at most 16), each carrying an equal share.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::qr {

enum class Level { L, M, Q, H };  // error correction: about 7, 15, 25 and 30 % of the symbol restored

// "L", "M", "Q" or "H"; false for anything else.
bool LevelNamed(std::string_view word, Level* level);
char LevelLetter(Level level);

inline constexpr int kMaxVersion = 40;
inline constexpr int kMaxSymbols = 16;  // the most a structured-append set may have
inline constexpr int kQuietZone = 4;    // modules of light margin around each symbol

struct Symbol {
    int version = 0;
    int width = 0;                   // modules a side: 17 + 4 x version
    std::vector<std::uint8_t> dark;  // width x width, rows top to bottom; 1 dark, 0 light
};

// The symbols of `data` at `level`, none above `maxVersion` (1 to 40). Throws Error("", reason)
// when even 16 symbols cannot hold it; the reason names the smallest --max-version that fits, or
// says that no version does.
std::vector<Symbol> Encode(ByteView data, Level level, int maxVersion = kMaxVersion);

// The picture of a set: the symbols side by side, each in its quiet zone, `modulePixels` pixels a
// module, black on white, one gray component.
Image Render(std::span<const Symbol> symbols, int modulePixels);
// The same picture as PNG, through the picture layer (8-bit gray); `name` labels errors.
Bytes RenderPng(std::span<const Symbol> symbols, int modulePixels, const std::string& name);
// The same as SVG: one path of the dark modules, white behind, in a viewBox of modules.
std::string RenderSvg(std::span<const Symbol> symbols, int modulePixels);

// The pixels a module takes so that the picture of `symbols` is at least `minWidth` pixels wide
// (at least 1, at most 64).
int ModulePixelsFor(std::span<const Symbol> symbols, int minWidth = 600);

}  // namespace ostrel::qr
