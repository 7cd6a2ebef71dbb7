/*
 * Finds QR codes in a gray picture and puts the bytes they carry back together. ReadSymbols first
 * counts finder patterns to refuse crowded pictures cheaply, then runs zxing, and calls on zbar
 * when zxing found nothing or a set lacks parts. JoinSymbols turns the resulting list into files:
 * a symbol with a negative count is a file of its own, while the others are grouped by count and
 * parity, checked and joined in index order. That pair is all that identifies a set, so two sets
 * that share both values cannot be told apart.
 */
#include "channel/qr_scan.h"

#include "engine/error.h"

// zbar's C++ wrappers before zxing's headers, whose error macros would rename their classes.
#include <zbar.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

namespace ostrel::qr {
namespace {

// zxing reports at most 255 symbols; anything near that is far over the sets allowed.
constexpr int kMostSymbols = 255;
constexpr std::uint64_t kZbarPixels = 4u << 20;

// A copy of at most kZbarPixels pixels: each output pixel the mean of a factor x factor block.
Image Reduced(const Image& gray) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(gray.width) * gray.height;
    if (pixels <= kZbarPixels) return gray;
    // The square root turns a ratio of areas into one of sides, and rounding up keeps the copy
    // within the limit: 4000 x 3000 is 2.86 times the limit, the root is 1.69, the factor 2 and
    // the copy 2000 x 1500. Rows and columns that do not fill a whole block at the bottom and
    // right are dropped.
    const int factor = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(pixels) / kZbarPixels)));
    Image small;
    small.components = 1;
    small.width = gray.width / factor;
    small.height = gray.height / factor;
    small.samples.resize(static_cast<std::size_t>(small.width) * small.height);
    for (int y = 0; y < small.height; ++y) {
        for (int x = 0; x < small.width; ++x) {
            unsigned sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                const std::uint8_t* row = gray.row(y * factor + dy) + x * factor;
                for (int dx = 0; dx < factor; ++dx) sum += row[dx];
            }
            small.row(y)[x] = static_cast<std::uint8_t>(sum / (factor * factor));
        }
    }
    return small;
}

// The finder patterns (the three squares in a symbol's corners) a picture shows, counted cheaply:
// rows of the picture thresholded at its mean, runs of dark:light:dark:light:dark in about the
// proportions 1:1:3:1:1, joined into one pattern where they lie on top of each other over at least
// two rows. zxing-cpp's search for symbols grows with the cube of this count, so a picture of
// hundreds of symbols is refused from it before either reader runs.
std::size_t CountFinderPatterns(const Image& gray) {
    std::uint64_t total = 0;
    for (const std::uint8_t v : gray.samples) total += v;
    // Dark means strictly below this value, so a picture of one even tone has no dark pixels and
    // shows no patterns.
    const auto threshold = static_cast<std::uint8_t>(gray.samples.empty() ? 128 : total / gray.samples.size());
    struct Pattern {
        double x;
        double module;
        int firstRow, lastRow;
    };
    std::vector<Pattern> open;
    std::size_t counted = 0;
    // The core of a finder pattern is three modules high, and half of that is enough here: at a
    // module of 4 pixels it takes 6 rows. A match on a single row never counts, however small the
    // module.
    const auto close = [&](const Pattern& p) {
        if (p.lastRow > p.firstRow && p.lastRow - p.firstRow + 1 >= 1.5 * p.module) ++counted;
    };
    std::vector<int> runs;
    for (int y = 0; y < gray.height; ++y) {
        const std::uint8_t* row = gray.row(y);
        runs.clear();
        bool dark = row[0] < threshold;
        const bool firstDark = dark;
        int length = 0;
        for (int x = 0; x < gray.width; ++x) {
            const bool d = row[x] < threshold;
            if (d != dark) {
                runs.push_back(length);
                length = 0;
                dark = d;
            }
            ++length;
        }
        runs.push_back(length);
        // Runs alternate; the dark ones are those of firstDark's parity.
        int x = 0;
        std::vector<Pattern> next;
        // `x` is the column where run i starts. It moves on in the loop's own step, so that each
        // `continue` below still advances it.
        for (std::size_t i = 0; i + 5 <= runs.size(); x += runs[i], ++i) {
            if (((i % 2 == 0) != firstDark)) continue;
            const int sum = runs[i] + runs[i + 1] + runs[i + 2] + runs[i + 3] + runs[i + 4];
            if (sum < 7) continue;
            const double module = sum / 7.0, slack = module / 2;
            // The tolerance is half the wanted length, since slack / module is 1/2. Runs of 4, 4,
            // 12, 4 and 4 give a module of 4, so the narrow runs may be 3 to 5 pixels and the
            // middle one 7 to 17.
            const auto near = [&](int run, double want) { return std::abs(run - want) < want * slack / module; };
            if (!near(runs[i], module) || !near(runs[i + 1], module) || !near(runs[i + 2], 3 * module) ||
                !near(runs[i + 3], module) || !near(runs[i + 4], module))
                continue;
            const double center = x + runs[i] + runs[i + 1] + runs[i + 2] / 2.0;
            // A pattern goes on when its centre has moved by at most 1.5 modules and no more than
            // one row was missed in between.
            auto match = std::find_if(open.begin(), open.end(), [&](const Pattern& p) {
                return std::abs(p.x - center) <= 1.5 * module && y - p.lastRow <= 2;
            });
            if (match != open.end()) {
                match->lastRow = y;
                match->x = center;
                next.push_back(*match);
                // Taken out of `open` so that no second candidate in this row can join the same
                // pattern, and so that the loop over `open` below does not keep it twice.
                open.erase(match);
            } else {
                next.push_back({center, module, y, y});
            }
        }
        for (const Pattern& p : open) {
            if (y - p.lastRow <= 2) next.push_back(p);
            else close(p);
        }
        open.swap(next);
    }
    for (const Pattern& p : open) close(p);
    return counted;
}

}  // namespace

std::vector<FoundSymbol> ReadWithZxing(const Image& gray) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setMaxNumberOfSymbols(kMostSymbols);
    // The view borrows the samples without copying them. The last argument is the distance between
    // rows, equal to the width because the rows have no padding.
    const ZXing::ImageView view(gray.samples.data(), gray.width, gray.height, ZXing::ImageFormat::Lum, gray.width);
    std::vector<FoundSymbol> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        FoundSymbol symbol;
        // The raw bytes are taken and not the text, since decoding to characters could alter a
        // binary file.
        const ZXing::ByteArray& bytes = result.bytes();
        symbol.bytes.assign(bytes.begin(), bytes.end());
        if (result.isPartOfSequence()) {
            symbol.index = result.sequenceIndex();
            symbol.count = result.sequenceSize();
            // zxing names a QR set by its parity byte, in decimal.
            const std::string id = result.sequenceId();
            char* end = nullptr;
            // An id of "171" gives 171, while an empty, partly numeric or out-of-range one gives
            // -1, which JoinSymbols refuses as a parity that does not match.
            const long parity = std::strtol(id.c_str(), &end, 10);
            symbol.parity =
                (!id.empty() && *end == '\0' && parity >= 0 && parity <= 255) ? static_cast<int>(parity) : -1;
        }
        symbol.reader = "zxing";
        found.push_back(std::move(symbol));
    }
    return found;
}

// zbar joins a structured-append set itself when it sees every part; it gives no place in a set,
// so what it reads counts as symbols of their own, and incomplete sets are left out.
std::vector<FoundSymbol> ReadWithZbar(const Image& full) {
    // zbar keeps a pointer to these samples and makes no copy, so `gray` has to be declared before
    // `image` in order to outlive it.
    const Image gray = Reduced(full);
    const std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
        zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
    const std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> image(zbar::zbar_image_create(),
                                                                                   zbar::zbar_image_destroy);
    if (!scanner || !image) throw std::bad_alloc();
    // Everything is switched off first and QR codes then on, which keeps other kinds of barcode
    // from being read; in the reverse order this call would undo the next.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Binary mode hands back the bytes as they were encoded, without converting them to text.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(gray.width), static_cast<unsigned>(gray.height));
    zbar::zbar_image_set_data(image.get(), gray.samples.data(), gray.samples.size(), nullptr);
    std::vector<FoundSymbol> found;
    // zbar returns 0 when it finds nothing and -1 on an error; either way the list is empty here.
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return found;
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image.get()); s; s = zbar::zbar_symbol_next(s)) {
        if (zbar::zbar_symbol_get_type(s) != zbar::ZBAR_QRCODE) continue;
        FoundSymbol symbol;
        const auto* data = reinterpret_cast<const std::uint8_t*>(zbar::zbar_symbol_get_data(s));
        symbol.bytes.assign(data, data + zbar::zbar_symbol_get_data_length(s));
        symbol.reader = "zbar";
        found.push_back(std::move(symbol));
    }
    return found;
}

namespace {

// True when every set among the symbols has all its parts.
bool SetsComplete(const std::vector<FoundSymbol>& symbols) {
    std::map<std::pair<int, int>, std::vector<bool>> sets;
    for (const FoundSymbol& s : symbols) {
        if (s.count < 0) continue;
        auto& have = sets[{s.count, s.parity}];
        have.resize(static_cast<std::size_t>(s.count));
        if (s.index >= 0 && s.index < s.count) have[static_cast<std::size_t>(s.index)] = true;
    }
    for (const auto& [key, have] : sets)
        if (std::find(have.begin(), have.end(), false) != have.end()) return false;
    return true;
}

std::size_t SetCount(const std::vector<FoundSymbol>& symbols) {
    std::size_t singles = 0;
    std::map<std::pair<int, int>, int> sets;
    for (const FoundSymbol& s : symbols) {
        if (s.count < 0) ++singles;
        else sets[{s.count, s.parity}] = 1;
    }
    return singles + sets.size();
}

}  // namespace

std::vector<FoundSymbol> ReadSymbols(const Image& gray, const std::string& name) {
    if (gray.components != 1) throw Error(name, "QR reading needs a gray picture");
    // A symbol shows three finder patterns, so the limit on symbols is tripled to compare it with
    // the count of patterns.
    if (CountFinderPatterns(gray) > 3 * static_cast<std::size_t>(kMaxSymbolsPerPicture))
        throw Error(name, "more than " + std::to_string(kMaxSymbolsPerPicture) + " QR codes in one picture");
    std::vector<FoundSymbol> found = ReadWithZxing(gray);
    // Looks at `found` at the time of the call, so the second call also sees what zbar added.
    // Reaching zxing's cap counts as too many because the list may have been cut off there.
    const auto tooMany = [&](std::size_t sets) {
        if (found.size() >= static_cast<std::size_t>(kMostSymbols) ||
            sets > static_cast<std::size_t>(kMaxSetsPerPicture))
            throw Error(name, "more than " + std::to_string(kMaxSetsPerPicture) +
                                  " QR codes or sets of them in one picture (at most 16 are read)");
    };
    tooMany(SetCount(found));
    if (found.empty() || !SetsComplete(found)) {
        for (FoundSymbol& s : ReadWithZbar(gray)) {
            // What zxing has already read is not added twice.
            const bool known = std::any_of(found.begin(), found.end(),
                                           [&](const FoundSymbol& f) { return f.count < 0 && f.bytes == s.bytes; });
            // The comparison runs over `found` as it grows, so a repeat among zbar's own results
            // is dropped as well. Parts of sets are not compared, as they hold just a piece of a
            // file.
            if (!known) found.push_back(std::move(s));
        }
        tooMany(SetCount(found));
    }
    return found;
}

std::vector<Bytes> JoinSymbols(const std::vector<FoundSymbol>& symbols, const std::string& name) {
    if (symbols.empty()) throw Error(name, "no QR code found", ErrorKind::NotCompact);
    std::vector<Bytes> files;
    // Sets by (count, parity), in the order their first part was met; their parts by index.
    std::vector<std::pair<int, int>> order;
    std::map<std::pair<int, int>, std::map<int, const Bytes*>> sets;
    for (const FoundSymbol& s : symbols) {
        if (s.count < 0) {
            if (std::find(files.begin(), files.end(), s.bytes) == files.end()) files.push_back(s.bytes);
            continue;
        }
        const std::pair<int, int> key{s.count, s.parity};
        // Has to be asked before sets[key] below, which creates the entry and would make every key
        // look known.
        if (!sets.count(key)) order.push_back(key);
        auto& parts = sets[key];
        // emplace keeps the first part met for an index. A second reading with the same bytes is
        // ignored, and one with different bytes is an error.
        const auto [at, added] = parts.emplace(s.index, &s.bytes);
        if (!added && *at->second != s.bytes)
            throw Error(name,
                        "two different QR codes claim part " + std::to_string(s.index + 1) + " of " +
                            std::to_string(s.count) + " of one set",
                        ErrorKind::Damaged);
    }
    for (const auto& key : order) {
        const auto& parts = sets[key];
        const auto [count, parity] = key;
        std::string missing;
        // Indexes start at 0 while the message counts from 1: with parts 0 and 2 of 4 present, it
        // says that the set lacks parts 2, 4.
        for (int i = 0; i < count; ++i)
            if (!parts.count(i)) missing += (missing.empty() ? "" : ", ") + std::to_string(i + 1);
        if (!missing.empty())
            throw Error(name,
                        "a set of " + std::to_string(count) + " QR codes lacks part" +
                            (missing.find(',') != std::string::npos ? "s " : " ") + missing,
                        ErrorKind::Damaged);
        Bytes joined;
        // The inner map runs by rising index, so the parts are joined in order however they lay in
        // the picture.
        for (const auto& [index, bytes] : parts) joined.insert(joined.end(), bytes->begin(), bytes->end());
        // The parity of a QR set is the exclusive or of all bytes of the whole message: bytes 18
        // and 52 give 38. A parity of -1 could not be read, so the set cannot be checked and is
        // refused too.
        std::uint8_t xorOfAll = 0;
        for (const std::uint8_t b : joined) xorOfAll ^= b;
        if (parity < 0 || xorOfAll != parity)
            throw Error(name,
                        "the parts of a set of " + std::to_string(count) +
                            " QR codes do not match its parity: they come from different files",
                        ErrorKind::Damaged);
        files.push_back(std::move(joined));
    }
    return files;
}

}  // namespace ostrel::qr
