/*
 * Writes a directory of text files and PNG pictures for the text and QR readers, and decodes one
 * of them by mode. The table and the writer are tied only by nine file names, so a name changed in
 * one must change in the other. The child run takes a path and mode, gathers compact files from
 * the text or from the picture's symbols, and decodes them. Both generators have fixed seeds, so
 * every run draws the same noise and the same junk bytes.
 */
#include "bench/hostile_channel.h"

#include "channel/qr_code.h"
#include "channel/qr_scan.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/text_form.h"
#include "picture/picture.h"

#include <cstdio>
#include <random>

namespace ostrel::hostile {
namespace {

Bytes ValidFile() {
    Image image;
    image.width = 120;
    image.height = 90;
    image.components = 3;
    image.samples.resize(120 * 90 * 3);
    std::mt19937 random(1);
    // The ramp rises by one every 7 samples and noise adds 0 to 31; the mask wraps the sum, so
    // sample 1792 starts again at 0 plus noise.
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint8_t>((i / 7 + random() % 32) & 0xFF);
    CompactEncodeRequest request;
    request.maxBytes = 1200;
    return CompactCodecs()[0].encode(image, request, nullptr);
}

// Expects one component: the samples become palette indexes unchanged, and entry i is gray level
// i, so the values survive.
Bytes Png(const Image& gray) {
    PictureData data;
    data.width = gray.width;
    data.height = gray.height;
    data.bitsPerPixel = 8;
    for (int i = 0; i < 256; ++i) data.palette.push_back(Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    data.pixels = gray.samples;
    return Picture(std::move(data)).Encode(PictureFormat::Png, "hostile.png");
}

// `symbols` in a grid of `across` columns, 2 pixels a module.
Image Grid(const std::vector<qr::Symbol>& symbols, int across) {
    // The first symbol sets the cell size for all, so the list must not be empty and the symbols
    // must share one width.
    const int cell = (symbols.front().width + 2 * qr::kQuietZone) * 2;
    // Rounds up: 300 symbols in 20 columns give 319 / 20 = 15 rows.
    const int rows = (static_cast<int>(symbols.size()) + across - 1) / across;
    Image grid;
    grid.components = 1;
    grid.width = across * cell;
    grid.height = rows * cell;
    grid.samples.assign(static_cast<std::size_t>(grid.width) * grid.height, 255);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const Image one = qr::Render(std::span<const qr::Symbol>(&symbols[i], 1), 2);
        // In 20 columns, symbol 45 lands in column 5, row 2.
        const int x0 = static_cast<int>(i % across) * cell, y0 = static_cast<int>(i / across) * cell;
        for (int y = 0; y < one.height; ++y) std::copy_n(one.row(y), one.width, grid.row(y0 + y) + x0);
    }
    return grid;
}

void Write(const std::filesystem::path& path, const Bytes& bytes) { WriteFileAtomically(path.string(), bytes); }
void Write(const std::filesystem::path& path, const std::string& text) { Write(path, Bytes(text.begin(), text.end())); }

}  // namespace

// Only builds paths; the files exist once WriteChannelInputs has run on the same directory.
std::vector<ChannelInput> ChannelInputs(const std::filesystem::path& dir) {
    return {
        {"text, a foreign character", dir / "foreign.txt", "text"},
        {"text, cut short", dir / "cut.txt", "text"},
        {"text of 8 MB holding no compact file", dir / "big.txt", "text"},
        {"(control) text of a compact file", dir / "valid.txt", "text"},
        {"QR of 1,000 random bytes", dir / "junk.png", "scan"},
        {"QR set with its last part missing", dir / "partial.png", "scan"},
        {"PNG of 300 QR codes", dir / "many.png", "scan"},
        {"PNG 9000x8000 (over the pixel cap)", dir / "huge.png", "scan"},
        {"(control) QR of a compact file", dir / "valid.png", "scan"},
    };
}

void WriteChannelInputs(const std::filesystem::path& dir) {
    const Bytes file = ValidFile();
    const std::string text = ToText(file);
    // Puts the three UTF-8 bytes of one character after the first 500; a shorter text would make
    // substr throw.
    Write(dir / "foreign.txt", text.substr(0, 500) + "\xe2\x82\xac" + text.substr(500));
    Write(dir / "cut.txt", text.substr(0, text.size() - 40));
    // The seven-character prefix stands once, and each repeat skips its own.
    std::string big = "ostrel:";
    while (big.size() < (8u << 20)) big += text.substr(7);
    Write(dir / "big.txt", big);
    Write(dir / "valid.txt", text);

    Bytes junk(1000);
    std::mt19937 random(2);
    for (auto& b : junk) b = static_cast<std::uint8_t>(random());
    Write(dir / "junk.png", Png(qr::Render(qr::Encode(junk, qr::Level::M), 4)));
    const std::vector<qr::Symbol> set = qr::Encode(file, qr::Level::M, 8);
    const std::vector<qr::Symbol> partial(set.begin(), set.end() - 1);
    Write(dir / "partial.png", Png(qr::Render(partial, 3)));
    std::vector<qr::Symbol> many;
    for (int i = 0; i < 300; ++i) {
        // Two bytes keep all 300 payloads distinct: 299 becomes 43, 1.
        const Bytes tiny = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        many.push_back(qr::Encode(tiny, qr::Level::L, 1).front());
    }
    Write(dir / "many.png", Png(Grid(many, 20)));
    Image wide;
    wide.components = 1;
    wide.width = 9000;
    wide.height = 8000;
    wide.samples.assign(static_cast<std::size_t>(wide.width) * wide.height, 255);
    Write(dir / "huge.png", Png(wide));
    Write(dir / "valid.png", Png(qr::Render(qr::Encode(file, qr::Level::M), 4)));
}

bool IsChannelMode(const std::string& mode) { return mode == "text" || mode == "scan"; }

// A mode other than "text" is taken as a scan, so callers check with IsChannelMode first.
void RunChannelChild(const std::string& mode, const std::string& path) {
    std::vector<Bytes> files;
    if (mode == "text") {
        files.push_back(ReadCompactOrTextFile(path));
    } else {
        Picture picture;
        picture.Load(path, PictureFormat::Unknown);
        picture.GrayScale();
        files = qr::JoinSymbols(qr::ReadSymbols(picture.ToImage(), path), path);
    }
    Image last;
    // Every file is decoded, but only the last one's size is printed.
    for (const Bytes& f : files) last = CodecOfCompact(f).decode(f, path, {});
    std::printf("ok %d %d %d %d %d\n", last.width, last.height, last.width, last.height, last.components);
}

}  // namespace ostrel::hostile
