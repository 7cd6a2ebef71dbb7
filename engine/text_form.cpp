#include "engine/text_form.h"

#include "engine/compact_kind.h"
#include "engine/error.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace ostrel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 128> MakeValues() {
    std::array<std::int8_t, 128> values{};
    for (auto& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr std::array<std::int8_t, 128> kValues = MakeValues();

// Base32768's repertoires as ranges of code points: 32768 for 15 bits, then 128 for 7 bits, in
// the order of their values (as the npm package base32768 5.0.1 lists them).
struct Range {
    char32_t first, last;
};
constexpr Range kRepertoire15[] = {
    {0x4A0, 0x4BF},   {0x500, 0x51F},   {0x680, 0x6BF},   {0x760, 0x79F},   {0x7C0, 0x7DF},   {0x1000, 0x101F},
    {0x10A0, 0x10BF}, {0x1100, 0x115F}, {0x1180, 0x119F}, {0x11E0, 0x123F}, {0x1260, 0x127F}, {0x12E0, 0x12FF},
    {0x1320, 0x133F}, {0x13A0, 0x13DF}, {0x1420, 0x165F}, {0x16A0, 0x16DF}, {0x1780, 0x179F}, {0x1820, 0x185F},
    {0x18C0, 0x18DF}, {0x1980, 0x199F}, {0x19E0, 0x19FF}, {0x1A20, 0x1A3F}, {0x1BC0, 0x1BDF}, {0x1C00, 0x1C1F},
    {0x1D00, 0x1D1F}, {0x21E0, 0x21FF}, {0x22C0, 0x22DF}, {0x2340, 0x23DF}, {0x2400, 0x241F}, {0x2500, 0x275F},
    {0x2780, 0x27BF}, {0x2800, 0x297F}, {0x29A0, 0x29BF}, {0x2A20, 0x2A5F}, {0x2A80, 0x2ABF}, {0x2AE0, 0x2B5F},
    {0x2C00, 0x2C1F}, {0x2C80, 0x2CDF}, {0x2D00, 0x2D1F}, {0x2D40, 0x2D5F}, {0x2EA0, 0x2EDF}, {0x31C0, 0x31DF},
    {0x3400, 0x4D9F}, {0x4DC0, 0x9FBF}, {0xA000, 0xA47F}, {0xA4A0, 0xA4BF}, {0xA500, 0xA5FF}, {0xA640, 0xA65F},
    {0xA6A0, 0xA6DF}, {0xA700, 0xA75F}, {0xA780, 0xA79F}, {0xA840, 0xA85F},
};
constexpr Range kRepertoire7[] = {{0x180, 0x19F}, {0x240, 0x29F}};

// Value tables both ways: the code point of each value, and for each code point of the Basic
// Multilingual Plane its value (15-bit values as they are, 7-bit ones with kSeven added) or -1.
constexpr std::int32_t kSeven = 1 << 16;
struct Base32768Tables {
    std::vector<char16_t> encode15, encode7;
    std::vector<std::int32_t> decode;
    Base32768Tables() : decode(0x10000, -1) {
        const auto fill = [&](const auto& ranges, std::vector<char16_t>& encode, std::int32_t tag) {
            for (const Range& r : ranges)
                for (char32_t c = r.first; c <= r.last; ++c) {
                    decode[c] = static_cast<std::int32_t>(encode.size()) | tag;
                    encode.push_back(static_cast<char16_t>(c));
                }
        };
        fill(kRepertoire15, encode15, 0);
        fill(kRepertoire7, encode7, kSeven);
    }
};
const Base32768Tables& Tables32k() {
    static const Base32768Tables tables;
    return tables;
}

void AppendUtf8(std::string& text, char32_t code) {
    if (code < 0x80) {
        text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (code >> 6)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xE0 | (code >> 12)));
        text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One character of UTF-8: its code point and length, or nullopt for a malformed sequence
// (overlong forms, surrogates and values past U+10FFFF included).
struct Utf8Char {
    char32_t code;
    std::size_t length;
};
std::optional<Utf8Char> NextUtf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) return Utf8Char{first, 1};
    std::size_t length;
    char32_t code, least;
    if ((first & 0xE0) == 0xC0) length = 2, code = first & 0x1F, least = 0x80;
    else if ((first & 0xF0) == 0xE0) length = 3, code = first & 0x0F, least = 0x800;
    else if ((first & 0xF8) == 0xF0) length = 4, code = first & 0x07, least = 0x10000;
    else return std::nullopt;
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Utf8Char{code, length};
}

std::string Describe(char32_t code) {
    char text[32];
    if (code >= 0x21 && code < 0x7F) std::snprintf(text, sizeof text, "'%c'", static_cast<char>(code));
    else std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

// The text without its whitespace, as long as it is ASCII; where it stops being so, the first
// character that is not (malformed UTF-8 counts as one character).
struct Squeezed {
    std::string ascii;                // the non-whitespace ASCII characters up to `foreign`
    std::size_t foreignAt = 0;        // character offset of the first non-ASCII character
    std::optional<char32_t> foreign;  // that character; nullopt when the text is all ASCII
    bool malformed = false;           // it is no UTF-8 at all
};
Squeezed Squeeze(std::string_view text) {
    Squeezed s;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        const std::optional<Utf8Char> c = NextUtf8(text, at);
        if (!c || c->code >= 0x80) {
            s.foreignAt = characters;
            s.foreign = c ? c->code : static_cast<unsigned char>(text[at]);
            s.malformed = !c;
            return s;
        }
        if (!IsSpace(c->code)) s.ascii.push_back(static_cast<char>(c->code));
        at += c->length;
    }
    return s;
}

// The character offset in `text` of the `index`-th non-whitespace character (for messages only).
std::size_t OffsetOf(std::string_view text, std::size_t index) {
    std::size_t characters = 0, seen = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        const std::optional<Utf8Char> c = NextUtf8(text, at);
        const bool space = c && IsSpace(c->code);
        if (!space && seen++ == index) return characters;
        at += c ? c->length : 1;
    }
    return characters;
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() >= at + prefix.size() && text.substr(at, prefix.size()) == prefix;
}

// Where the payload starts in the squeezed text, or npos when it is neither form.
std::size_t PayloadStart(std::string_view ascii) {
    if (StartsWith(ascii, 0, kTextPrefix)) return kTextPrefix.size();
    const std::size_t hash = ascii.find('#');
    if (hash == 0 || hash == std::string_view::npos) return std::string_view::npos;
    for (std::size_t i = 0; i < hash; ++i)
        if (ascii[i] < 0x21 || ascii[i] > 0x7E) return std::string_view::npos;
    return StartsWith(ascii, hash + 1, kTextPrefix) ? hash + 1 + kTextPrefix.size() : std::string_view::npos;
}

Bytes DecodeBase64Url(std::string_view text, std::string_view payload, std::size_t payloadIndex,
                      const std::string& name) {
    const auto damaged = [&](const std::string& reason) { return Error(name, reason, ErrorKind::Damaged); };
    if (payload.empty()) throw damaged("nothing follows \"ostrel:\"");
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const auto c = static_cast<unsigned char>(payload[i]);
        if (c >= 0x80 || kValues[c] < 0)
            throw damaged("foreign character " + Describe(c) + " at character offset " +
                          std::to_string(OffsetOf(text, payloadIndex + i)));
    }
    if (payload.size() % 4 == 1)
        throw damaged("cut short: " + std::to_string(payload.size()) +
                      " base64url characters hold no whole number of bytes (the last is at character offset " +
                      std::to_string(OffsetOf(text, payloadIndex + payload.size() - 1)) + ")");
    Bytes bytes;
    bytes.reserve(payload.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const int value = kValues[static_cast<unsigned char>(payload[i])];
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    if (bits != 0)
        throw damaged("the last character (character offset " +
                      std::to_string(OffsetOf(text, payloadIndex + payload.size() - 1)) +
                      ") has bits set past the end of the data: the text is cut short or altered");
    return bytes;
}

std::string ToBase32768(ByteView bytes) {
    const Base32768Tables& t = Tables32k();
    std::string text(kText32kPrefix);
    text.reserve(kText32kPrefix.size() + (bytes.size() * 8 + 14) / 15 * 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (const std::uint8_t byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        if (held >= 15) {
            held -= 15;
            AppendUtf8(text, t.encode15[(bits >> held) & 0x7FFF]);
            bits &= (1u << held) - 1;
        }
    }
    // What is left, padded with 1 bits to 7 or to 15.
    if (held > 0 && held <= 7) AppendUtf8(text, t.encode7[(bits << (7 - held)) | ((1u << (7 - held)) - 1)]);
    else if (held > 7) AppendUtf8(text, t.encode15[(bits << (15 - held)) | ((1u << (15 - held)) - 1)]);
    return text;
}

Bytes DecodeBase32768(std::string_view text, const std::string& name) {
    const Base32768Tables& t = Tables32k();
    const auto damaged = [&](const std::string& reason) { return Error(name, reason, ErrorKind::Damaged); };
    Bytes bytes;
    bytes.reserve(text.size() / 3 * 15 / 8 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t prefixLeft = kText32kPrefix.size(), characters = 0, count = 0, last = 0;
    bool seven = false;  // the last character read is of the 7-bit repertoire
    for (std::size_t at = 0; at < text.size(); ++characters) {
        const std::optional<Utf8Char> c = NextUtf8(text, at);
        if (!c)
            throw damaged("malformed UTF-8 byte " + std::to_string(static_cast<unsigned char>(text[at])) +
                          " at character offset " + std::to_string(characters));
        at += c->length;
        if (IsSpace(c->code)) continue;
        if (prefixLeft != 0) {  // the caller has seen the prefix
            --prefixLeft;
            continue;
        }
        const std::int32_t value = c->code < 0x10000 ? t.decode[c->code] : -1;
        if (value < 0)
            throw damaged("foreign character " + Describe(c->code) + " at character offset " +
                          std::to_string(characters));
        if (seven)
            throw damaged("the character at character offset " + std::to_string(last) +
                          " may only end the text, but more follows it");
        seven = (value & kSeven) != 0;
        const int width = seven ? 7 : 15;
        bits = (bits << width) | static_cast<std::uint32_t>(value & 0x7FFF);
        held += width;
        while (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> held));
        }
        bits &= (1u << held) - 1;
        last = characters;
        ++count;
    }
    if (count == 0) throw damaged("nothing follows \"" + std::string(kText32kPrefix) + "\"");
    // The encoder pads with 1 bits, fewer than 8 of them, and ends with a 7-bit character only when
    // it carries data.
    if (bits != (1u << held) - 1 || (seven && held == 7))
        throw damaged("the last character (character offset " + std::to_string(last) +
                      ") does not end the data as an encoder does: the text is cut short or altered");
    return bytes;
}

}  // namespace

bool TextFormNamed(std::string_view word, TextForm* form) {
    if (word == "base64url") {
        *form = TextForm::Base64Url;
        return true;
    }
    if (word == "base32768") {
        *form = TextForm::Base32768;
        return true;
    }
    return false;
}

std::string ToText(ByteView compact, TextForm form) {
    if (form == TextForm::Base32768) return ToBase32768(compact);
    std::string text(kTextPrefix);
    text.reserve(kTextPrefix.size() + (compact.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= compact.size(); i += 3) {
        const std::uint32_t group = (compact[i] << 16) | (compact[i + 1] << 8) | compact[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 63]);
    }
    if (const std::size_t left = compact.size() - i; left != 0) {
        const std::uint32_t group = (compact[i] << 16) | (left == 2 ? compact[i + 1] << 8 : 0);
        text.push_back(kAlphabet[(group >> 18) & 63]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        if (left == 2) text.push_back(kAlphabet[(group >> 6) & 63]);
    }
    return text;
}

std::string ToLink(ByteView compact, std::string_view base, TextForm form) {
    if (form != TextForm::Base64Url) throw Error("", "the link form is base64url only (an address is ASCII)");
    if (base.empty()) throw Error("", "the link's address is empty");
    for (const char c : base)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '#')
            throw Error("", "the link's address may hold no \"#\", space or control character");
    std::string link(base);
    link.push_back('#');
    link += ToText(compact, form);
    return link;
}

Bytes FromText(std::string_view text, const std::string& name) {
    const Squeezed s = Squeeze(text);
    if (StartsWith(s.ascii, 0, kText32kPrefix)) return DecodeBase32768(text, name);
    const std::size_t start = PayloadStart(s.ascii);
    if (start == std::string_view::npos)
        throw Error(name, "no text form: the text neither begins with \"ostrel:\" nor is a link whose fragment does",
                    ErrorKind::NotCompact);
    if (s.foreign)
        throw Error(name,
                    std::string(s.malformed ? "malformed UTF-8 " : "foreign character ") +
                        (s.malformed ? "byte " + std::to_string(*s.foreign) : Describe(*s.foreign)) +
                        " at character offset " + std::to_string(s.foreignAt),
                    ErrorKind::Damaged);
    return DecodeBase64Url(text, std::string_view(s.ascii).substr(start), start, name);
}

bool LooksLikeText(ByteView head) {
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < head.size() && IsSpace(head[at])) ++at;
    };
    // The prefix from `at`, whitespace inside it allowed; true also when the head ends inside it.
    const auto prefixFollows = [&](std::string_view prefix = kTextPrefix) {
        for (const char p : prefix) {
            skipSpace();
            if (at == head.size()) return true;
            if (head[at++] != static_cast<std::uint8_t>(p)) return false;
        }
        return true;
    };
    skipSpace();
    const std::size_t begin = at;
    if (prefixFollows()) return at > begin;
    at = begin;
    if (prefixFollows(kText32kPrefix)) return at > begin;
    at = begin;
    for (; at < head.size() && head[at] != '#'; ++at) {
        if (IsSpace(head[at])) continue;
        if (head[at] < 0x21 || head[at] > 0x7E) return false;
    }
    if (at == begin || at == head.size()) return false;
    ++at;
    return prefixFollows();
}

Bytes ReadCompactOrTextFile(const std::string& path, const Limits& limits) {
    constexpr std::size_t kTextHead = 4096;
    constexpr std::uint64_t kTextCap = 64u << 20;
    const auto compactCap = [&](const CompactHeader& header) {
        CheckPixelLimit(path.c_str(), header.width, header.height, limits);
        return LargestCompactFileOf(header);
    };
    bool text = false;
    Bytes bytes = ReadWholeFile(path, UINT64_MAX, kTextHead, [&](ByteView head) {
        text = LooksLikeText(head);
        return text ? kTextCap : compactCap(ReadAnyCompactHeader(head, path));
    });
    if (!text) return bytes;
    Bytes compact = FromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
    if (compact.size() > compactCap(ReadAnyCompactHeader(compact, path)))
        throw Error(path, "the text holds more bytes than its picture can need", ErrorKind::Damaged);
    return compact;
}

MessageSize MessageSizeOf(std::string_view text) {
    // GSM 03.38: the basic set's characters take one septet, the extension table's two.
    static constexpr char32_t kBasic[] =
        U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
        U"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
    static constexpr char32_t kExtension[] = U"^{}\\[~]|€\f";
    const auto in = [](const char32_t* set, char32_t c) {
        for (; *set; ++set)
            if (*set == c) return true;
        return false;
    };
    std::size_t septets = 0, units = 0;
    bool gsm7 = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<Utf8Char> c = NextUtf8(text, at);
        const char32_t code = c ? c->code : 0xFFFD;
        at += c ? c->length : 1;
        units += code >= 0x10000 ? 2 : 1;
        if (in(kBasic, code)) septets += 1;
        else if (in(kExtension, code)) septets += 2;
        else gsm7 = false;
    }
    MessageSize size;
    size.gsm7 = gsm7;
    size.characters = gsm7 ? septets : units;
    const std::size_t single = gsm7 ? 160 : 70, part = gsm7 ? 153 : 67;
    size.segments = size.characters <= single ? (size.characters ? 1 : 0) : (size.characters + part - 1) / part;
    return size;
}

}  // namespace ostrel
