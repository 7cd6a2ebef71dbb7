// BMP reading and writing for the JPEG-2000 step.
//
// Reading accepts exactly the bitmaps the coder takes: "BM", zero reserved fields, one plane,
// no compression, 8 or 24 bits per pixel, bottom-up or top-down rows. A 24-bit bitmap gives three
// components. An 8-bit bitmap whose palette entries are all gray (red = green = blue) gives one
// component holding each pixel's gray level from the palette; any other 8-bit bitmap gives three.
// A palette count of 0 means the full 256 entries, and every row is padded to 4 bytes of its own
// length, as the format defines.
//
// Writing produces an uncompressed bitmap with a 40-byte information header, bottom-up rows:
// 24 bits per pixel for three components, 8 bits with the 256-entry gray ramp for one.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <functional>
#include <string>

namespace ostrel {

// True when the bytes start with the "BM" signature.
bool LooksLikeBmp(ByteView data);

// `name` only labels errors. Throws Error(name, reason) on anything it does not accept.
Image DecodeBmp(ByteView data, const std::string& name, const Limits& limits = {});

Bytes EncodeBmp(const Image& image);

// The same bytes, handed to `sink` a few rows at a time, for pictures too large to copy whole.
void EncodeBmp(const Image& image, const std::function<void(ByteView)>& sink);

}  // namespace ostrel
