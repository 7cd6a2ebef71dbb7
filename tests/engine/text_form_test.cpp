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
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(ToText(Of(bytes)), std::string("ostrel:") + text);
        if (*bytes) {
            EXPECT_EQ(FromText(std::string("ostrel:") + text), Of(bytes)) << text;
        }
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
        for (std::size_t at = 0; at < text.size(); at += 67) pasted += text.substr(at, 67) + (at % 2 ? "\r\n" : "\n\t ");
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

}  // namespace
}  // namespace ostrel
