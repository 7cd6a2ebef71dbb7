/*
 * Turns bytes into QR symbols with libqrencode and draws the symbols as a gray image, PNG or SVG.
 * Encode tries one symbol, then sets of two, three and so on through EncodeIn, and stops at the
 * first count whose versions stay within the limit. EncodeIn copies what it needs out of the
 * library's structures into Symbol values, so the library's memory is freed by the time it
 * returns. The drawing functions work from Symbols alone and share one layout measured in modules:
 * left to right, tops aligned, each symbol inside its own quiet zone.
 */
#include "channel/qr_code.h"

#include "engine/error.h"
#include "picture/picture.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace ostrel::qr {
namespace {

QRecLevel LibraryLevel(Level level) {
    switch (level) {
    case Level::L: return QR_ECLEVEL_L;
    case Level::M: return QR_ECLEVEL_M;
    case Level::Q: return QR_ECLEVEL_Q;
    case Level::H: return QR_ECLEVEL_H;
    }
    return QR_ECLEVEL_M;
}

struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
struct FreeList {
    void operator()(QRcode_List* list) const { QRcode_List_free(list); }
};
// Freeing the struct also frees the inputs appended to it, which is why EncodeIn releases by hand
// only an input that the struct has not taken.
struct FreeStruct {
    void operator()(QRinput_Struct* s) const { QRinput_Struct_free(s); }
};

Symbol SymbolOf(const QRcode& code) {
    Symbol symbol;
    symbol.version = code.version;
    symbol.width = code.width;
    symbol.dark.resize(static_cast<std::size_t>(code.width) * code.width);
    // libqrencode keeps a module's colour in the lowest bit of its byte and flags about the
    // module's role in the other bits.
    for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = code.data[i] & 1;
    return symbol;
}

[[noreturn]] void LibraryFailure() {
    if (errno == ENOMEM) throw std::bad_alloc();
    throw Error("", "libqrencode failed to encode the file");
}

// The file in `count` symbols of equal share (the last may be shorter), each of the smallest
// version that holds it; nullopt when a share fits in no symbol at all.
std::optional<std::vector<Symbol>> EncodeIn(ByteView data, Level level, int count) {
    // Cleared because errno is not reset by a call that succeeds or by the next attempt: an ERANGE
    // left by an earlier, smaller count could otherwise be taken for the result of this one.
    errno = 0;
    if (count == 1) {
        const std::unique_ptr<QRcode, FreeCode> code(
            QRcode_encodeData(static_cast<int>(data.size()), data.data(), 0, LibraryLevel(level)));
        if (!code) {
            if (errno == ERANGE) return std::nullopt;
            LibraryFailure();
        }
        return std::vector<Symbol>{SymbolOf(*code)};
    }
    const std::unique_ptr<QRinput_Struct, FreeStruct> set(QRinput_Struct_new());
    if (!set) LibraryFailure();
    // Rounded up so that no bytes are left over: 100 bytes in 3 symbols give shares of 34, 34 and
    // 32. With very few bytes it can fill fewer symbols than `count`: 5 bytes in 4 give 2, 2 and
    // 1.
    const std::size_t share = (data.size() + count - 1) / count;
    for (std::size_t at = 0; at < data.size(); at += share) {
        QRinput* input = QRinput_new2(0, LibraryLevel(level));
        if (!input) LibraryFailure();
        const std::size_t length = std::min(share, data.size() - at);
        // The struct owns the input once it has been appended; a failure before that has to free
        // it here, or it would leak.
        if (QRinput_append(input, QR_MODE_8, static_cast<int>(length), data.data() + at) != 0 ||
            QRinput_Struct_appendInput(set.get(), input) < 0) {
            QRinput_free(input);
            LibraryFailure();
        }
    }
    // Must follow the last append, since each header holds the symbol's place, the number of
    // symbols and a parity over the data of the whole set.
    if (QRinput_Struct_insertStructuredAppendHeaders(set.get()) != 0) LibraryFailure();
    const std::unique_ptr<QRcode_List, FreeList> list(QRcode_encodeInputStructured(set.get()));
    if (!list) {
        if (errno == ERANGE) return std::nullopt;
        LibraryFailure();
    }
    std::vector<Symbol> symbols;
    for (const QRcode_List* entry = list.get(); entry; entry = entry->next) symbols.push_back(SymbolOf(*entry->code));
    return symbols;
}

int HighestVersion(const std::vector<Symbol>& symbols) {
    int version = 0;
    for (const Symbol& s : symbols) version = std::max(version, s.version);
    return version;
}

}  // namespace

bool LevelNamed(std::string_view word, Level* level) {
    static constexpr std::pair<std::string_view, Level> kNames[] = {
        {"L", Level::L}, {"M", Level::M}, {"Q", Level::Q}, {"H", Level::H}};
    for (const auto& [name, value] : kNames) {
        if (word == name) {
            *level = value;
            return true;
        }
    }
    return false;
}

// The enumerators index the string, so their order in Level and the order of these letters must
// change together.
char LevelLetter(Level level) { return "LMQH"[static_cast<int>(level)]; }

std::vector<Symbol> Encode(ByteView data, Level level, int maxVersion) {
    if (data.empty()) throw Error("", "an empty file has no QR code");
    maxVersion = std::clamp(maxVersion, 1, kMaxVersion);
    // A share never grows as the count rises, so the first count whose symbols fit is the fewest.
    for (int count = 1; count <= kMaxSymbols && static_cast<std::size_t>(count) <= data.size(); ++count) {
        const std::optional<std::vector<Symbol>> symbols = EncodeIn(data, level, count);
        if (symbols && HighestVersion(*symbols) <= maxVersion) return *symbols;
    }
    const std::string sizeText = std::to_string(data.size()) + " bytes at level " + LevelLetter(level);
    // Sixteen symbols have the smallest shares, so the highest version among them is the lowest
    // limit that can work. If even they do not fit, raising the limit would not help, and the
    // message says so.
    const std::optional<std::vector<Symbol>> most = EncodeIn(data, level, kMaxSymbols);
    if (!most) throw Error("", sizeText + " need more than 16 QR symbols of any version");
    throw Error("", sizeText + " need more than 16 QR symbols of version " + std::to_string(maxVersion) +
                        " or lower; the smallest --max-version that fits is " + std::to_string(HighestVersion(*most)));
}

Image Render(std::span<const Symbol> symbols, int modulePixels) {
    int modulesWide = 0, modulesHigh = 0;
    for (const Symbol& s : symbols) {
        modulesWide += s.width + 2 * kQuietZone;
        modulesHigh = std::max(modulesHigh, s.width + 2 * kQuietZone);
    }
    Image image;
    image.components = 1;
    // One version 1 symbol is 21 modules wide and takes 21 + 2 x 4 = 29 with its quiet zone, so at
    // 4 pixels a module the picture is 116 pixels wide.
    image.width = modulesWide * modulePixels;
    image.height = modulesHigh * modulePixels;
    image.samples.assign(static_cast<std::size_t>(image.width) * image.height, 255);
    int left = 0;
    for (const Symbol& s : symbols) {
        for (int y = 0; y < s.width; ++y) {
            for (int x = 0; x < s.width; ++x) {
                if (!s.dark[static_cast<std::size_t>(y) * s.width + x]) continue;
                for (int py = 0; py < modulePixels; ++py) {
                    std::uint8_t* row = image.row((y + kQuietZone) * modulePixels + py);
                    std::fill_n(row + (left + x + kQuietZone) * modulePixels, modulePixels, std::uint8_t{0});
                }
            }
        }
        left += s.width + 2 * kQuietZone;
    }
    return image;
}

Bytes RenderPng(std::span<const Symbol> symbols, int modulePixels, const std::string& name) {
    const Image image = Render(symbols, modulePixels);
    PictureData gray;
    gray.width = image.width;
    gray.height = image.height;
    gray.bitsPerPixel = 8;
    // Entry i is gray level i, so the samples can serve as palette indexes unchanged.
    for (int i = 0; i < 256; ++i) gray.palette.push_back(Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    gray.pixels = image.samples;
    return Picture(std::move(gray)).Encode(PictureFormat::Png, name);
}

std::string RenderSvg(std::span<const Symbol> symbols, int modulePixels) {
    int modulesWide = 0, modulesHigh = 0;
    for (const Symbol& s : symbols) {
        modulesWide += s.width + 2 * kQuietZone;
        modulesHigh = std::max(modulesHigh, s.width + 2 * kQuietZone);
    }
    const std::string w = std::to_string(modulesWide), h = std::to_string(modulesHigh);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(modulesWide * modulePixels) + "\" height=\"" +
                      std::to_string(modulesHigh * modulePixels) + "\" viewBox=\"0 0 " + w + " " + h +
                      "\" shape-rendering=\"crispEdges\">\n<rect width=\"" + w + "\" height=\"" + h +
                      "\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"";
    int left = 0;
    for (const Symbol& s : symbols) {
        // Each run of dark modules in a row is one rectangle.
        for (int y = 0; y < s.width; ++y) {
            for (int x = 0; x < s.width;) {
                if (!s.dark[static_cast<std::size_t>(y) * s.width + x]) {
                    ++x;
                    continue;
                }
                int run = 1;
                while (x + run < s.width && s.dark[static_cast<std::size_t>(y) * s.width + x + run]) ++run;
                // Coordinates are in modules, and the viewBox scales them to pixels. The top row
                // of the first symbol's upper-left finder pattern, seven dark modules, becomes M4
                // 4h7v1h-7z.
                svg += "M" + std::to_string(left + kQuietZone + x) + " " + std::to_string(kQuietZone + y) + "h" +
                       std::to_string(run) + "v1h-" + std::to_string(run) + "z";
                x += run;
            }
        }
        left += s.width + 2 * kQuietZone;
    }
    svg += "\"/>\n</svg>\n";
    return svg;
}

int ModulePixelsFor(std::span<const Symbol> symbols, int minWidth) {
    int modulesWide = 0;
    for (const Symbol& s : symbols) modulesWide += s.width + 2 * kQuietZone;
    // An empty set has no width, and the division below would be by zero.
    if (modulesWide == 0) return 1;
    // Rounds up: 29 modules and a minimum of 600 give 628 / 29 = 21 pixels a module, so 609 in
    // all. The cap of 64 wins over the minimum, so a very large `minWidth` may not be reached.
    return std::clamp((minWidth + modulesWide - 1) / modulesWide, 1, 64);
}

}  // namespace ostrel::qr
