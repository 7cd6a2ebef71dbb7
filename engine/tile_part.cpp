#include "engine/tile_part.h"

#include "engine/byte_order.h"
#include "engine/compact_format.h"
#include "engine/error.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace ostrel {

namespace {

constexpr int kLevels = 5;            // decomposition levels of the fixed COD
constexpr int kPrecinctExponent = 15; // maximal precincts: 2^15 at every resolution
constexpr int kBlockExponent = 6;     // 64x64 code-blocks
constexpr int kMaxZeroBitPlanes = 64; // far above any 8-bit component's bit-planes

[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
    throw Error(name, "damaged compact file: " + why, ErrorKind::Damaged);
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Packet-header bits (T.800 B.10.1): after a byte 0xFF the next byte carries only seven bits.
class HeaderBits {
public:
    HeaderBits(ByteView data, std::size_t pos, std::size_t end, const std::string& name)
        : data_(data), pos_(pos), end_(end), name_(name) {}

    unsigned bit() {
        if (count_ == 0) load();
        --count_;
        return (buffer_ >> count_) & 1u;
    }
    std::uint64_t bits(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    // The header ends on a byte boundary; a final 0xFF is followed by one more byte.
    void align() {
        if ((buffer_ & 0xFFu) == 0xFFu) load();
        count_ = 0;
    }
    std::size_t position() const { return pos_; }

private:
    void load() {
        if (pos_ >= end_) Refuse(name_, "a packet header runs past the end of the tile-part");
        buffer_ = (buffer_ << 8) & 0xFFFFu;
        count_ = buffer_ == 0xFF00u ? 7 : 8;
        buffer_ |= data_[pos_++];
    }

    ByteView data_;
    std::size_t pos_;
    std::size_t end_;
    const std::string& name_;
    unsigned buffer_ = 0;
    int count_ = 0;
};

// A tag tree (T.800 B.10.2) over a grid of code-blocks, decoded as it is read.
class TagTree {
public:
    TagTree(std::int64_t width, std::int64_t height) {
        std::int64_t w = width, h = height;
        for (;;) {
            levels_.push_back({w, h, offset_});
            offset_ += w * h;
            if (w == 1 && h == 1) break;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
        value_.assign(static_cast<std::size_t>(offset_), kUnknown);
        low_.assign(static_cast<std::size_t>(offset_), 0);
    }

    // Decodes the leaf (x, y) up to `threshold`; true when its value is below it. `value` is set
    // to the leaf's value when known.
    bool decode(std::int64_t x, std::int64_t y, int threshold, HeaderBits& in, int* value = nullptr) {
        std::size_t path[64];
        int depth = 0;
        for (const Level& level : levels_) {
            path[depth++] = static_cast<std::size_t>(level.offset + y * level.width + x);
            x /= 2;
            y /= 2;
        }
        int low = 0;
        for (int i = depth - 1; i >= 0; --i) {
            const std::size_t node = path[i];
            if (low > low_[node]) low_[node] = low;
            else low = low_[node];
            while (low < threshold && low < value_[node]) {
                if (in.bit()) value_[node] = low;
                else ++low;
            }
            low_[node] = low;
        }
        if (value) *value = value_[path[0]];
        return value_[path[0]] < threshold;
    }

private:
    static constexpr int kUnknown = std::numeric_limits<int>::max();
    struct Level {
        std::int64_t width, height, offset;
    };
    std::vector<Level> levels_;
    std::int64_t offset_ = 0;
    std::vector<int> value_;
    std::vector<int> low_;
};

struct Rect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Rect Intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The sub-bands of resolution r (T.800 B.5, equation B-15) for a tile at the origin.
std::vector<Rect> Bands(int r, std::int64_t w, std::int64_t h) {
    if (r == 0) {
        const std::int64_t s = std::int64_t{1} << kLevels;
        return {{0, 0, CeilDiv(w, s), CeilDiv(h, s)}};
    }
    const int n = kLevels - r + 1;
    const std::int64_t s = std::int64_t{1} << n, half = s / 2;
    const std::int64_t lowW = CeilDiv(w, s), highW = std::max<std::int64_t>(0, CeilDiv(w - half, s));
    const std::int64_t lowH = CeilDiv(h, s), highH = std::max<std::int64_t>(0, CeilDiv(h - half, s));
    return {{0, 0, highW, lowH}, {0, 0, lowW, highH}, {0, 0, highW, highH}};  // HL, LH, HH
}

// Resolution r's size and its precinct grid.
struct Resolution {
    std::int64_t width, height, precinctsX, precinctsY;
};

Resolution ResolutionOf(int r, std::int64_t w, std::int64_t h) {
    const std::int64_t s = std::int64_t{1} << (kLevels - r);
    Resolution res{CeilDiv(w, s), CeilDiv(h, s), 0, 0};
    const std::int64_t p = std::int64_t{1} << kPrecinctExponent;
    res.precinctsX = res.width > 0 ? CeilDiv(res.width, p) : 0;
    res.precinctsY = res.height > 0 ? CeilDiv(res.height, p) : 0;
    return res;
}

int FloorLog2(std::uint64_t v) {
    int n = -1;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Number of coding passes (T.800 Table B.4).
int CodingPasses(HeaderBits& in) {
    if (!in.bit()) return 1;
    if (!in.bit()) return 2;
    const auto two = static_cast<int>(in.bits(2));
    if (two != 3) return 3 + two;
    const auto five = static_cast<int>(in.bits(5));
    if (five != 31) return 6 + five;
    return 37 + static_cast<int>(in.bits(7));
}

// Reads one packet's header at `pos`; returns the length of the code-block data it announces and
// moves `pos` past the header.
std::uint64_t ReadPacketHeader(ByteView cs, std::size_t& pos, std::size_t end, int r, const Rect& precinct,
                               std::int64_t w, std::int64_t h, const std::string& name) {
    HeaderBits in(cs, pos, end, name);
    std::uint64_t body = 0;
    if (in.bit()) {
        for (const Rect& band : Bands(r, w, h)) {
            // Precincts are 2^15 at the resolution, 2^14 in the sub-bands of resolutions above 0.
            const int shift = r == 0 ? 0 : 1;
            const Rect area = Intersect(band, {precinct.x0 >> shift, precinct.y0 >> shift, precinct.x1 >> shift,
                                               precinct.y1 >> shift});
            if (area.empty()) continue;
            const std::int64_t bx0 = area.x0 >> kBlockExponent, by0 = area.y0 >> kBlockExponent;
            const std::int64_t bw = CeilDiv(area.x1, std::int64_t{1} << kBlockExponent) - bx0;
            const std::int64_t bh = CeilDiv(area.y1, std::int64_t{1} << kBlockExponent) - by0;
            TagTree inclusion(bw, bh), zeroPlanes(bw, bh);
            for (std::int64_t y = 0; y < bh; ++y) {
                for (std::int64_t x = 0; x < bw; ++x) {
                    if (!inclusion.decode(x, y, 1, in)) continue;  // not in the one layer
                    int planes = 0;
                    if (!zeroPlanes.decode(x, y, kMaxZeroBitPlanes, in, &planes))
                        Refuse(name, "a code-block with more missing bit-planes than a sample has");
                    const int passes = CodingPasses(in);
                    int lblock = 3;
                    while (in.bit())
                        if (++lblock > 32) Refuse(name, "a code-block length of more than 32 bits");
                    body += in.bits(lblock + FloorLog2(static_cast<std::uint64_t>(passes)));
                }
            }
        }
    }
    in.align();
    pos = in.position();
    return body;
}

std::string MarkerName(std::uint8_t code) {
    switch (code) {
        case 0x52: return "a coding-style marker (COD)";
        case 0x53: return "a component coding-style marker (COC)";
        case 0x5C: return "a quantisation marker (QCD)";
        case 0x5D: return "a component quantisation marker (QCC)";
        case 0x5E: return "a region-of-interest marker (RGN)";
        case 0x5F: return "a progression-order marker (POC)";
        case 0x58: return "a packet-length marker (PLT)";
        case 0x61: return "a packed packet-header marker (PPT)";
        case 0x64: return "a comment marker (COM)";
        case 0x90: return "a second tile-part (SOT)";
        case 0xD9: return "an end-of-codestream marker (EOC)";
        default: {
            static const char* digits = "0123456789ABCDEF";
            return std::string("marker FF") + digits[code >> 4] + digits[code & 15];
        }
    }
}

// The QCD/QCC segments another encoder writes into the tile-part header: reversible, no
// quantisation, two guard bits, one exponent per sub-band of five levels. They change nothing but
// the bit-plane counts of the tile's code-blocks.
void CheckQuantisation(ByteView cs, std::size_t at, std::size_t end, int components, unsigned& seen,
                       const std::string& name) {
    const std::uint8_t code = cs[at + 1];
    if (at + 4 > end) Refuse(name, "the tile-part header is cut short");
    const std::size_t length = GetBE16(cs, at + 2);
    const std::size_t expected = code == 0x5C ? 19 : 20;
    if (length != expected || at + 2 + length > end)
        Refuse(name, MarkerName(code) + " of an unexpected length in the tile-part header");
    unsigned bit = 1;  // QCD
    std::size_t style = at + 4;
    if (code == 0x5D) {
        if (cs[at + 4] >= components) Refuse(name, "a quantisation marker for a component the picture lacks");
        bit = 2u << cs[at + 4];
        style = at + 5;
    }
    if (seen & bit) Refuse(name, "a repeated quantisation marker in the tile-part header");
    seen |= bit;
    if (cs[style] != 0x40)
        Refuse(name, MarkerName(code) + " with quantisation other than the fixed reversible one");
}

}  // namespace

std::uint64_t CompactPacketCount(int components, int width, int height) {
    std::uint64_t packets = 0;
    for (int r = 0; r <= kLevels; ++r) {
        const Resolution res = ResolutionOf(r, width, height);
        packets += static_cast<std::uint64_t>(res.precinctsX * res.precinctsY);
    }
    return packets * static_cast<std::uint64_t>(components);
}

TilePartLayout CheckCompactTilePart(ByteView cs, int components, int width, int height, const std::string& name) {
    TilePartLayout layout;
    const std::size_t mainHeader = components == 1 ? kGrayMainHeaderSize : kColorMainHeaderSize;
    if (cs.size() < mainHeader + 14) Refuse(name, "the body is shorter than a tile-part header");

    // The colour header goes on in the body with the two QCC segments of the fixed header.
    if (components == 3) {
        const std::size_t exponents = 107;  // in the colour template
        for (std::uint8_t c = 1; c <= 2; ++c) {
            const std::size_t at = kTemplateSize - 2 + (c - 1) * 22u;  // 123, 145
            const std::uint8_t head[] = {0xFF, 0x5D, 0x00, 0x14, c, 0x40};
            if (!std::equal(std::begin(head), std::end(head), cs.begin() + static_cast<std::ptrdiff_t>(at)) ||
                !std::equal(ColorHeaderTemplate.begin() + exponents, ColorHeaderTemplate.begin() + exponents + 16,
                            cs.begin() + static_cast<std::ptrdiff_t>(at + 6)))
                Refuse(name, "the main header's quantisation of component " + std::to_string(c) +
                                 " differs from the fixed one");
        }
    }

    const std::size_t sot = mainHeader;
    layout.sot = sot;
    if (cs[sot] != 0xFF || cs[sot + 1] != 0x90 || cs[sot + 2] != 0x00 || cs[sot + 3] != 0x0A)
        Refuse(name, "no tile-part header (SOT, Lsot 10) after the main header");
    if (cs[sot + 4] != 0 || cs[sot + 5] != 0) Refuse(name, "the tile-part is not of tile 0");
    if (cs[sot + 10] != 0 || cs[sot + 11] != 1)
        Refuse(name, "not a single tile-part (TPsot " + std::to_string(cs[sot + 10]) + ", TNsot " +
                         std::to_string(cs[sot + 11]) + ")");
    const std::uint32_t psot = GetBE32(cs, sot + 6);
    const bool endsWithEoc = cs.size() >= sot + 16 && cs[cs.size() - 2] == 0xFF && cs.back() == 0xD9;
    std::size_t end;
    if (psot == 0) {  // the last tile-part, running to EOC
        end = cs.size() - (endsWithEoc ? 2 : 0);
    } else {
        if (psot < 14) Refuse(name, "a tile-part length of " + std::to_string(psot) + " bytes");
        if (psot > cs.size() - sot)
            Refuse(name, "the tile-part claims " + std::to_string(psot) + " bytes, the file holds " +
                             std::to_string(cs.size() - sot) + " (cut short?)");
        end = sot + psot;
        const std::size_t after = cs.size() - end;
        if (after != 0 && !(after == 2 && endsWithEoc))
            Refuse(name, std::to_string(after) + " bytes after the tile-part where only EOC belongs");
    }
    layout.dataEnd = end;
    layout.hasEoc = end + 2 == cs.size();

    // Tile-part header: up to SOD, only quantisation segments of the fixed form.
    std::size_t at = sot + 12;
    unsigned seen = 0;
    for (;;) {
        if (at + 2 > end) Refuse(name, "the tile-part ends before its data (no SOD)");
        if (cs[at] != 0xFF) Refuse(name, "a marker expected in the tile-part header");
        const std::uint8_t code = cs[at + 1];
        if (code == 0x93) break;  // SOD
        if (code != 0x5C && code != 0x5D) Refuse(name, MarkerName(code) + " in the tile-part header");
        CheckQuantisation(cs, at, end, components, seen, name);
        at += 2 + GetBE16(cs, at + 2);
    }
    layout.dataBegin = at + 2;

    // The packets, in LRCP order with one layer: resolution, component, precinct.
    std::size_t pos = layout.dataBegin;
    const std::int64_t p = std::int64_t{1} << kPrecinctExponent;
    for (int r = 0; r <= kLevels; ++r) {
        const Resolution res = ResolutionOf(r, width, height);
        for (int c = 0; c < components; ++c) {
            for (std::int64_t py = 0; py < res.precinctsY; ++py) {
                for (std::int64_t px = 0; px < res.precinctsX; ++px) {
                    const Rect precinct{px * p, py * p, (px + 1) * p, (py + 1) * p};
                    const std::uint64_t body = ReadPacketHeader(cs, pos, end, r, precinct, width, height, name);
                    if (body > end - pos)
                        Refuse(name, "the packets announce more data than the tile-part holds (cut short, or a "
                                     "width or height the data does not describe)");
                    pos += static_cast<std::size_t>(body);
                }
            }
        }
    }
    if (pos != end)
        Refuse(name, std::to_string(end - pos) + " bytes of the tile-part belong to no packet (a width or "
                                                  "height the data does not describe?)");
    return layout;
}

}  // namespace ostrel
