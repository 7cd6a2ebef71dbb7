// The programs' side of libostrel: the C API called from C++, its failures thrown as ostrel::Error
// with the kind the programs word their messages by, and the file steps around it.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"
#include "lib/ostrel.h"

#include <cstdint>
#include <string>

namespace ostrel::client {

// The library's options for a rate ("rate=" of the programs) and the pixel cap.
ostrel_encode_options RateOptions(double rate, const Limits& limits = {});

// Encodes through the library; throws Error("", message, kind). `setting`, when given, receives
// what the coder was set to ("rate=0.023000", "AV1 base qindex 57").
Bytes EncodePixels(const Image& image, const ostrel_encode_options& options, std::string* setting = nullptr);

// Decodes a compact file's bytes through the library; throws Error(name, message, kind).
Image DecodePixels(ByteView compact, const std::string& name, const Limits& limits = {});

// A BMP file encoded in memory into a compact file's bytes, as ostrel-cli's encode and the
// handheld's compress command make them: the BMP is read with bounded work (ReadBitmapFile) and
// the pixels go through the library. Errors name `bitmapPath`, out of memory included.
struct CompactEncoding {
    Image picture;  // as read from the BMP
    Bytes compact;
};
CompactEncoding EncodeBitmapFile(const std::string& bitmapPath, const ostrel_encode_options& options,
                                 const Limits& limits = {});

// Decodes the compact file `compact` into the BMP `bitmap` through the library (see
// ostrel::DecodeCompactToBitmap).
void DecodeCompactToBitmap(const std::string& compact, const std::string& bitmap, const Limits& limits = {});

}  // namespace ostrel::client
