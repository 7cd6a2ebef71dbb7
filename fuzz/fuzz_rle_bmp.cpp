// Run-length BMP decoding from a short description that expands into the file, so that counts
// far past what a raw fuzzer input could hold (2^31 columns of runs or moves on one row) are a
// few bytes away. The decoded indices are checked against a plain model of the format that keeps
// its position in 64 bits and drops whatever falls outside the picture.
//
// Description: flags (bit 0: RLE4, else RLE8; bits 1-2: header size 40/108/124/40; bit 3:
// colours used 0), width and height (16-bit little-endian), a signed shift of the pixel data
// offset (a gap before the data when positive, an offset into the palette when negative), then
// operations, each a byte whose top three bits choose:
//   0 run: count, value     1 literal: n, then its bytes     2 move: dx, dy
//   3 end of line           4 end of bitmap                  5 repeat the next operation
//   6 two raw bytes         7 stop                           (count16, shift: see below)
#include "picture/picture.h"
#include "engine/error.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using ostrel::Bytes;

constexpr std::size_t kMaxStream = 40u << 20;

struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

void Put16(Bytes& b, std::uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
void Put32(Bytes& b, std::uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

// One operation's bytes; `repeat` set when the operation is a repeat of the next one.
Bytes Operation(Reader& r, bool rle8, std::uint32_t& repeat) {
    const std::uint8_t op = r.Next();
    switch (op >> 5) {
    case 0: {
        const std::uint8_t count = r.Next();
        return {count, r.Next()};
    }
    case 1: {
        const std::uint8_t n = r.Next();
        Bytes b = {0, n};
        const std::size_t bytes = rle8 ? n : (n + 1u) / 2;
        for (std::size_t i = 0; i < bytes; ++i) b.push_back(r.Next());
        if (bytes % 2) b.push_back(0);
        return b;
    }
    case 2: {
        const std::uint8_t dx = r.Next();
        return {0, 2, dx, r.Next()};
    }
    case 3: return {0, 0};
    case 4: return {0, 1};
    case 5: {
        // Mostly a few hundred times; 1 in 16 shifted up to 2^31, for counts that overflow.
        const std::uint32_t low = r.Next(), high = r.Next(), shift = r.Next();
        repeat = 1 + ((low | high << 8) << ((shift & 0xF0) == 0xF0 ? (shift & 15) : 0));
        return {};
    }
    case 6: {
        const std::uint8_t a = r.Next();
        return {a, r.Next()};
    }
    default: r.at = r.size; return {};
    }
}

// The format as written down: a position that never wraps, pixels outside the picture dropped.
// Empty when the data ends before the picture does.
std::optional<std::vector<std::uint8_t>> Model(const Bytes& s, std::int64_t width, std::int64_t height, bool rle8) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height), 0);
    std::int64_t x = 0, row = 0;
    std::size_t at = 0;
    auto put = [&](std::int64_t i, std::uint8_t v) {
        if (x + i < width) pixels[static_cast<std::size_t>((height - 1 - row) * width + x + i)] = v;
    };
    while (row < height) {
        if (s.size() - at < 2) return std::nullopt;
        const std::uint8_t count = s[at], value = s[at + 1];
        at += 2;
        if (count > 0) {
            for (std::int64_t i = 0; i < count && x + i < width; ++i)
                put(i, rle8 ? value : static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15));
            x += count;
        } else if (value == 0) {
            x = 0, ++row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (s.size() - at < 2) return std::nullopt;
            x += s[at], row += s[at + 1];
            at += 2;
        } else {
            const std::size_t bytes = rle8 ? value : (value + 1u) / 2;
            if (s.size() - at < bytes + bytes % 2) return std::nullopt;
            for (std::int64_t i = 0; i < value && x + i < width; ++i) {
                const std::uint8_t b = s[at + static_cast<std::size_t>(rle8 ? i : i / 2)];
                put(i, rle8 ? b : static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 15));
            }
            x += value;
            at += bytes + bytes % 2;
        }
    }
    return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    Reader r{data, size};
    const std::uint8_t flags = r.Next();
    const bool rle8 = (flags & 1) == 0;
    const std::uint32_t headerSizes[] = {40, 108, 124, 40};
    const std::uint32_t headerSize = headerSizes[(flags >> 1) & 3];
    const std::uint32_t width = r.Next() | r.Next() << 8;
    const std::uint32_t height = r.Next() | r.Next() << 8;
    const auto shift = static_cast<std::int8_t>(r.Next());

    Bytes stream;
    while (!r.Done() && stream.size() < kMaxStream) {
        std::uint32_t repeat = 0, nested = 0;
        Bytes op = Operation(r, rle8, repeat);
        if (repeat > 0) op = Operation(r, rle8, nested);  // a repeat of a repeat counts once
        if (op.empty()) continue;
        const std::size_t times =
            std::min<std::size_t>(std::max<std::uint32_t>(repeat, 1), (kMaxStream - stream.size()) / op.size() + 1);
        // Copies by doubling: millions of short operations in a few memcpy calls.
        const std::size_t at = stream.size(), total = times * op.size();
        stream.resize(at + total);
        std::memcpy(stream.data() + at, op.data(), op.size());
        for (std::size_t done = op.size(); done < total;) {
            const std::size_t n = std::min(done, total - done);
            std::memcpy(stream.data() + at + done, stream.data() + at, n);
            done += n;
        }
    }

    constexpr std::uint32_t kEntries = 16;
    const std::uint32_t natural = 14 + headerSize + 4 * kEntries;
    const std::uint32_t gap = shift > 0 ? static_cast<std::uint32_t>(shift) : 0;
    Bytes file;
    file.reserve(natural + gap + stream.size());
    file.push_back('B'), file.push_back('M');
    Put32(file, static_cast<std::uint32_t>(natural + gap + stream.size()));
    Put32(file, 0);
    Put32(file, natural + static_cast<std::uint32_t>(static_cast<std::int32_t>(shift)));
    Put32(file, headerSize);
    Put32(file, width);
    Put32(file, height);
    Put16(file, 1);
    Put16(file, rle8 ? 8 : 4);
    Put32(file, rle8 ? 1 : 2);
    Put32(file, static_cast<std::uint32_t>(stream.size()));
    Put32(file, 2835), Put32(file, 2835);
    Put32(file, flags & 8 ? 0 : kEntries);
    Put32(file, 0);
    file.resize(14 + headerSize, 0);
    for (std::uint32_t i = 0; i < kEntries; ++i) Put32(file, i * 0x0F0D0B);
    file.resize(file.size() + gap, 0);
    file.insert(file.end(), stream.begin(), stream.end());

    ostrel::Limits limits;
    limits.maxPixels = 1u << 24;  // 4096 x 4096: enough rows for 2^31 columns of moves
    ostrel::Picture picture;
    try {
        picture.Decode(file, ostrel::PictureFormat::Bmp, "fuzz", limits);
    } catch (const ostrel::Error&) { return 0; }
    if (picture.GetWidth() != static_cast<int>(width) || picture.GetHeight() != static_cast<int>(height)) std::abort();
    if (shift < 0) return 0;  // the data starts inside the palette: the model does not know it
    const auto expected = Model(stream, width, height, rle8);
    if (!expected || *expected != picture.Data().pixels) std::abort();
    return 0;
}
