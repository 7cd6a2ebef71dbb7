// The picture layer's readers and writers. Internal to desktop/picture; tests reach them too.
#pragma once

#include "desktop/picture/picture.h"

#include <string>

namespace ostrel::picture_codecs {

// Every reader checks the pixel cap from the header before it allocates pixels and throws
// Error(name, reason) for anything malformed or truncated.
PictureData DecodeBmpPicture(ByteView data, const std::string& name, const Limits& limits);
PictureData DecodePngPicture(ByteView data, const std::string& name, const Limits& limits);

// With `fit`, the result is already resampled to fit(size as read) under Picture::Resample's
// rules, and rows that no target pixel samples are skipped rather than decoded in full.
PictureData DecodeJpegPicture(ByteView data, const std::string& name, const Limits& limits,
                              const FitFunction* fit);

Bytes EncodeJpegPicture(const PictureData& picture, const std::string& name, int quality);
Bytes EncodePngPicture(const PictureData& picture, const std::string& name);

// The 256-entry lookup a reader or converter uses for palette indices: entries the palette
// does not have are black, so a stray index never reads past the palette.
std::vector<Rgb> FullPalette(const std::vector<Rgb>& palette);

// Entry i is (i, i, i): the palette of every 8-bit gray picture.
std::vector<Rgb> GrayRampPalette();

// The size Picture::Resample would give, or the picture's own size where it would do nothing.
PictureSize ResampleTarget(PictureSize current, PictureSize wanted);

}  // namespace ostrel::picture_codecs
