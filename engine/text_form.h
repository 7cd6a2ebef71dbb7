// The text form of a compact file: the bytes as a line of text that survives a text message, a
// chat or an e-mail, and the link form that carries it in a web address's fragment.
//
//   text form   "ostrel:" followed by the compact file's bytes in base64url without padding
//               (RFC 4648 section 5: A-Z a-z 0-9 - _, four characters for each three bytes, the
//               last group of two or three characters carrying one or two bytes, its spare bits 0)
//   Base32768   "ostrel32k:" followed by the bytes in Base32768 (by qntm): each character of the
//               main repertoire (32768 code points, all in the Basic Multilingual Plane, one UTF-16
//               unit each) carries 15 bits, most significant first; the bits left at the end are
//               padded with 1 bits to a last character of the main repertoire when there are 8 to
//               14 of them, or to one of a second repertoire of 128 code points (7 bits) when
//               there are 1 to 7. About 2 bytes a UTF-16 unit against base64url's 0.75: the form
//               for text messages sent as UCS-2 anyway.
//   link form   BASE "#" text form, BASE being the address of a page that opens its own fragment
//               (a fragment never reaches the server); base64url only, as an address is ASCII
//
// The prefix names the form and lets a reader tell it from a compact file's bytes (whose first
// byte is a kind byte).
//
// Reading accepts spaces, tabs, carriage returns and line feeds anywhere, so that a text split
// into several messages and pasted back together still reads; anything else outside the form is
// refused with the reason and the character offset (counted in Unicode characters from the start
// of the text, from 0).
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kTextPrefix = "ostrel:";
inline constexpr std::string_view kText32kPrefix = "ostrel32k:";

enum class TextForm {
    Base64Url,  // ASCII, URL-safe
    Base32768,  // 15 bits a UTF-16 unit, for UCS-2 text messages
};

// The programs' word for a text form ("base64url", "base32768"), or false when it names none.
bool TextFormNamed(std::string_view word, TextForm* form);

// The text form of `compact` (the bytes are not checked: any bytes have a text form). UTF-8.
std::string ToText(ByteView compact, TextForm form = TextForm::Base64Url);

// The link form: `base` (a page's address, without a fragment), "#" and the text form.
// Throws Error("", reason) when `base` is empty or holds "#", a space or a control character, or
// when `form` is not base64url.
std::string ToLink(ByteView compact, std::string_view base, TextForm form = TextForm::Base64Url);

// The bytes of a text or link form (UTF-8), whitespace anywhere accepted. Throws Error(name,
// reason, ErrorKind::NotCompact) when the text is neither form, ErrorKind::Damaged when it is one
// but broken (a foreign character, a length no encoder writes, spare bits set), each reason naming
// the character offset. The bytes are what the text holds: whether they are a compact file is the
// decoder's to check.
Bytes FromText(std::string_view text, const std::string& name = {});

// True when `head` (the first bytes of a file, any number) begins like a text or link form rather
// than like a compact file: after optional whitespace either a prefix itself, or printable
// ASCII without spaces up to a "#" that the prefix follows. A head cut inside the prefix or the
// link's address counts as text while what there is of it fits.
bool LooksLikeText(ByteView head);

// Reads a compact file, or a file holding its text or link form (told apart by the first 4 KiB of
// content, LooksLikeText), with the checks of ReadCompactFile: the header's kind and pixel cap, and
// no more bytes than the picture it declares can need. A text file may have at most 64 MiB.
// Throws Error(path, reason).
Bytes ReadCompactOrTextFile(const std::string& path, const Limits& limits = {});

// The number of characters of `text` (UTF-8) in a UCS-2 or GSM-7 text message, and the segments it
// takes: GSM-7 when every character is in its basic set (160 a message, 153 each when split), UCS-2
// otherwise (70 and 67 UTF-16 units).
struct MessageSize {
    std::size_t characters = 0;  // GSM-7 septets or UTF-16 units
    std::size_t segments = 0;
    bool gsm7 = false;
};
MessageSize MessageSizeOf(std::string_view text);

}  // namespace ostrel
