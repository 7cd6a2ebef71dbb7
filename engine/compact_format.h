// The compact codestream file.
//
// A compact codestream file is a JPEG-2000 codestream whose first 125 bytes are replaced by a
// 5-byte header. Every codestream Ostrel writes begins with one of two fixed 125-byte prefixes,
// which differ between pictures only in width and height, so the header keeps just those:
//
//   offset  size  field
//   0       1     kind: 41 = one component (gray), 47 = three components (colour);
//                 the low byte of the codestream's Lsiz (38 + 3 * components).
//                 (The same 5-byte header, engine/compact_header.h, starts the AV1 kinds too.)
//   1       2     width, big-endian  (codestream bytes 10-11, the low half of Xsiz)
//   3       2     height, big-endian (codestream bytes 14-15, the low half of Ysiz)
//   5       L-5   codestream bytes 125 to the end, unchanged
//
// Restoring puts the prefix of the kind back, with width and height written into Xsiz/XTsiz and
// Ysiz/YTsiz, so a compact file is always exactly 120 bytes shorter than its codestream.
//
// The gray prefix is SOC, SIZ (one component), COM, COD, QCD, and SOT up to the high half of
// Psot: the body of a gray file starts with the low half of Psot, so a gray tile-part must be
// shorter than 65,536 bytes. The colour prefix is SOC, SIZ (three components), COM, COD, QCD and
// the QCC marker of component 1, whose segment continues in the body, followed by the QCC of
// component 2 and the whole SOT.
//
// COD in both: one tile, LRCP, one layer, 5 decomposition levels, 64x64 code-blocks, 5/3
// reversible wavelet; reversible colour transform for three components. QCD: no quantisation,
// two guard bits, exponents 8, then 9 9 10 for each of the five levels. The comment is
// "Creator: JasPer Version 1.700.2" (Latin), the creator of the original files.
//
// For channels that carry text, a compact file of any kind also has a text form and a link form
// ("ostrel:" and base64url of its bytes): engine/text_form.h, docs/channel.md.
#pragma once

#include "engine/compact_header.h"
#include "engine/file_io.h"

#include <array>
#include <cstdint>
#include <string>

namespace ostrel {

inline constexpr std::size_t kTemplateSize = 125;
inline constexpr std::size_t kShrinkSavings = kTemplateSize - kCompactHeaderSize;  // 120

// Main-header lengths of the codestreams the templates start (everything before the first SOT).
inline constexpr std::size_t kGrayMainHeaderSize = 117;
inline constexpr std::size_t kColorMainHeaderSize = 167;

using HeaderTemplate = std::array<std::uint8_t, kTemplateSize>;

// Width and height bytes (offsets 10, 11, 14, 15, 26, 27, 30, 31) are zero in the constants.
extern const HeaderTemplate GrayHeaderTemplate;
extern const HeaderTemplate ColorHeaderTemplate;

// Parses the 5-byte header of a JPEG-2000 compact file; throws Error(name, reason) when the bytes
// are not one (an AV1 kind is ErrorKind::Unsupported here: it has no codestream).
CompactHeader ReadCompactHeader(ByteView compact, const std::string& name = {});

// Pure conversions. Both throw Error(name, reason) when the input has no counterpart:
// ShrinkCodestream refuses anything that is not a codestream of the two template forms (wrong
// length or kind, size of 65,536 or more, a gray tile-part of 65,536 bytes or more, or any byte
// of the prefix other than width, height and comment text that differs from the template).
Bytes ShrinkCodestream(ByteView codestream, const std::string& name = {});
Bytes RestoreCodestream(ByteView compact, const std::string& name = {});

// The main header (everything before the first SOT) of the codestreams the templates start, for a
// picture of 1 or 3 components and the given size: 117 bytes gray, 167 colour (the colour template
// followed by the two QCC segments its last marker begins).
Bytes CodestreamMainHeader(int components, int width, int height);

// In-place file conversions. The file is replaced atomically; on failure it is left as it was and
// Error(path, reason) is thrown.
void ShrinkCodestreamFile(const std::string& path);
void RestoreCodestreamFile(const std::string& path);

}  // namespace ostrel
