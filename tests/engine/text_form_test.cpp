// The text and link forms: RFC 4648's base64url vectors, round trips of every length class, the
// whitespace a text message adds, and refusals naming the reason and the character offset.
#include "engine/text_form.h"

#include "engine/error.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ostrel {
namespace {

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The reason FromText gives, and its kind; "" when it reads the text.
std::pair<std::string, ErrorKind> Refusal(std::string_view text) {
    try {
        FromText(text, "t.txt");
    } catch (const Error& e) {
        EXPECT_EQ(e.file(), "t.txt");
        return {e.reason(), e.kind()};
    }
    return {"", ErrorKind::Other};
}

TEST(TextForm, Rfc4648VectorsWithoutPadding) {
    // RFC 4648 section 10, padding left out; the last one uses both characters base64url changes.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(ToText(Of(bytes)), std::string("ostrel:") + text);
        if (*bytes) { EXPECT_EQ(FromText(std::string("ostrel:") + text), Of(bytes)) << text; }
    }
}

TEST(TextForm, RoundTripsThroughMessagesAndLinks) {
    std::mt19937 random(7);
    for (std::size_t size : {1u, 2u, 3u, 299u, 300u, 1201u}) {
        Bytes bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string text = ToText(bytes);
        EXPECT_EQ(text.size(), 7 + (size * 4 + 2) / 3);
        EXPECT_EQ(FromText(text), bytes);
        // Split as a phone splits a long message, pasted back with line breaks, tabs and spaces,
        // the prefix itself cut in two.
        std::string pasted = "  \r\n";
        for (std::size_t at = 0; at < text.size(); at += 67)
            pasted += text.substr(at, 67) + (at % 2 ? "\r\n" : "\n\t ");
        pasted.insert(6, " ");
        EXPECT_EQ(FromText(pasted), bytes) << size;
        const std::string link = ToLink(bytes, "https://example.org/ostrel/");
        EXPECT_EQ(link, "https://example.org/ostrel/#" + text);
        EXPECT_EQ(FromText(link + "\n"), bytes);
        EXPECT_TRUE(LooksLikeText(Of(pasted.substr(0, 12))));
        EXPECT_TRUE(LooksLikeText(Of(link.substr(0, 40))));
    }
}

TEST(TextForm, RefusalsNameTheReasonAndTheOffset) {
    struct Case {
        const char* text;
        ErrorKind kind;
        const char* reason;  // a part of the reason
    };
    const Case cases[] = {
        {"", ErrorKind::NotCompact, "no text form"},
        {"hello ostrel:Zm9v", ErrorKind::NotCompact, "no text form"},
        {"https://x/#other:Zm9v", ErrorKind::NotCompact, "no text form"},
        {"ostrel:", ErrorKind::Damaged, "nothing follows"},
        {"ostrel:Zm9v=", ErrorKind::Damaged, "foreign character '=' at character offset 11"},
        {"ostrel:Zm 9+v", ErrorKind::Damaged, "foreign character '+' at character offset 11"},
        {"ostrel:Zm9\xc3\xa9v", ErrorKind::Damaged, "foreign character U+00E9 at character offset 10"},
        {"\xc3\xa9\xc3\xa9 ostrel:Zm\xff", ErrorKind::NotCompact, "no text form"},
        {"ostrel:Zm\xff", ErrorKind::Damaged, "malformed UTF-8 byte 255 at character offset 9"},
        {"ostrel:Zm9vY", ErrorKind::Damaged, "cut short: 5 base64url characters"},
        {"ostrel:Zh", ErrorKind::Damaged, "bits set past the end"},  // "f" is Zg
    };
    for (const Case& c : cases) {
        const auto [reason, kind] = Refusal(c.text);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " -> " << reason;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST(TextForm, ToldFromCompactBytes) {
    EXPECT_TRUE(LooksLikeText(Of("ostrel:AB")));
    EXPECT_TRUE(LooksLikeText(Of(" \nostr")));  // a head cut inside the prefix
    EXPECT_TRUE(LooksLikeText(Of("page.html#ostrel:")));
    EXPECT_FALSE(LooksLikeText(Of("")));
    EXPECT_FALSE(LooksLikeText(Of("/\x01\x02\x03\x04\xff\x93")));
    EXPECT_FALSE(LooksLikeText(Of(")ab#ostrex:")));
    EXPECT_FALSE(LooksLikeText(Of("https://example.org/#x")));
    EXPECT_THROW(ToLink(Of("a"), "a b"), Error);
    EXPECT_THROW(ToLink(Of("a"), "x#y"), Error);
    EXPECT_THROW(ToLink(Of("a"), ""), Error);
}

TEST(TextForm, MessageSegments) {
    // 1200 bytes: 1,600 base64url characters and the prefix, GSM-7: 11 segments of 153 septets.
    const std::string text = ToText(Bytes(1200, 0x5a));
    const MessageSize gsm = MessageSizeOf(text);
    EXPECT_TRUE(gsm.gsm7);
    EXPECT_EQ(gsm.characters, 1607u);
    EXPECT_EQ(gsm.segments, 11u);
    const MessageSize ucs = MessageSizeOf("\xe4\xb8\xad" + std::string(69, 'a'));  // one Chinese character
    EXPECT_FALSE(ucs.gsm7);
    EXPECT_EQ(ucs.characters, 70u);
    EXPECT_EQ(ucs.segments, 1u);
    EXPECT_EQ(MessageSizeOf(std::string(71, 'a') + "\xe2\x82\xac").characters, 73u);  // the euro sign takes two
}

// Base32768: vectors worked out by hand from the repertoires' ranges, round trips of every length
// up to 300 (each count of bits left for the last character), and refusals.
TEST(TextForm, Base32768ByHand) {
    // 0x00: 8 bits padded with seven 1s to 15, value 127: the 64th code point of the third range
    // (U+0680..U+06BF) after 32 + 32 in the first two, U+06BF.
    EXPECT_EQ(ToText(Bytes{0x00}, TextForm::Base32768), "ostrel32k:\u06bf");
    // 0x00 0x00: value 0 (U+04A0), then 1 bit padded with six 1s to 7, value 63 of the second
    // repertoire: after U+0180..U+019F (32), U+0240 + 31 = U+025F.
    EXPECT_EQ(ToText(Bytes{0x00, 0x00}, TextForm::Base32768), "ostrel32k:\u04a0\u025f");
    EXPECT_EQ(FromText("ostrel32k:\u04a0\u025f"), (Bytes{0x00, 0x00}));
    TextForm form = TextForm::Base64Url;
    EXPECT_TRUE(TextFormNamed("base32768", &form));
    EXPECT_EQ(form, TextForm::Base32768);
}

TEST(TextForm, Base32768RoundTripsOfEveryLength) {
    std::mt19937 random(11);
    for (std::size_t size = 0; size <= 300; ++size) {
        Bytes bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string text = ToText(bytes, TextForm::Base32768);
        ASSERT_EQ(text.rfind("ostrel32k:", 0), 0u);
        // One UTF-16 unit for each 15 bits begun.
        EXPECT_EQ(MessageSizeOf(text).characters, 10 + (size * 8 + 14) / 15) << size;
        if (size == 0) continue;  // "ostrel32k:" alone holds nothing, as "ostrel:" alone
        EXPECT_EQ(FromText(text), bytes) << size;
        EXPECT_TRUE(LooksLikeText(Of(text.substr(0, 12))));
        // Pasted back from several messages: whitespace between characters, and in the prefix.
        std::string pasted = " \n" + text.substr(0, 5) + " " + text.substr(5, 5);
        for (std::size_t at = 10, n = 0; at < text.size(); ++n) {
            const std::size_t length = static_cast<unsigned char>(text[at]) >= 0xE0 ? 3 : 2;  // U+0180..U+A85F
            pasted += text.substr(at, length) + (n % 3 == 0 ? "\r\n" : n % 3 == 1 ? " " : "");
            at += length;
        }
        EXPECT_EQ(FromText(pasted), bytes) << size;
    }
    EXPECT_THROW(ToLink(Of("a"), "https://example.org/", TextForm::Base32768), Error);
}

TEST(TextForm, Base32768Refusals) {
    struct Case {
        std::string text;
        const char* reason;  // a part of the reason
    };
    const std::string zero2 = "\u04a0\u025f";  // 0x00 0x00
    const Case cases[] = {
        {"ostrel32k:", "nothing follows \"ostrel32k:\""},
        {"ostrel32k:\u04a0A\u025f", "foreign character 'A' at character offset 11"},
        {"ostrel32k: \u04c0", "foreign character U+04C0 at character offset 11"},  // between two ranges
        {"ostrel32k:\u04a0\xff", "malformed UTF-8 byte 255 at character offset 11"},
        // A 7-bit character before the end.
        {"ostrel32k:\u025f\u04a0", "character offset 10 may only end the text"},
        // Cut: 0x00 0x00 without its last character leaves 7 bits of 0, not 1s.
        {"ostrel32k:\u04a0", "character offset 10) does not end the data"},
        // 1 bit left padded with 0s (value 0, U+0180) instead of 1s.
        {"ostrel32k:\u04a0\u0180", "does not end the data"},
        // Eight characters carry 15 bytes exactly; a last 7-bit character of seven 1s carries none.
        {"ostrel32k:" + std::string(8 * 2, 'x') + "\u029f", "does not end the data"},
    };
    for (Case c : cases) {
        // The eight characters: U+04A0 eight times.
        if (const std::size_t x = c.text.find('x'); x != std::string::npos) {
            std::string eight;
            for (int i = 0; i < 8; ++i) eight += "\u04a0";
            c.text.replace(x, 16, eight);
        }
        const auto [reason, kind] = Refusal(c.text);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " -> " << reason;
        EXPECT_EQ(kind, ErrorKind::Damaged) << c.text;
    }
    // The eight characters alone read: 15 bytes of 0.
    std::string eight = "ostrel32k:";
    for (int i = 0; i < 8; ++i) eight += "\u04a0";
    EXPECT_EQ(FromText(eight), Bytes(15, 0));
    EXPECT_EQ(FromText("ostrel32k:" + zero2), Bytes(2, 0));
}

TEST(TextForm, Base32768SavesUcs2Segments) {
    // base64url in GSM-7 (153 septets a part) against Base32768 in UCS-2 (67 units a part).
    const std::pair<std::size_t, std::pair<std::size_t, std::size_t>> sizes[] = {{600, {6, 5}}, {1200, {11, 10}}};
    for (const auto& [size, segments] : sizes) {
        const MessageSize b64 = MessageSizeOf(ToText(Bytes(size, 0xa5)));
        const MessageSize b32k = MessageSizeOf(ToText(Bytes(size, 0xa5), TextForm::Base32768));
        EXPECT_TRUE(b64.gsm7);
        EXPECT_FALSE(b32k.gsm7);
        EXPECT_EQ(b64.segments, segments.first) << size;
        EXPECT_EQ(b32k.segments, segments.second) << size;
    }
}

}  // namespace
}  // namespace ostrel
