// The picture layer's readers and writers. Internal to picture/; tests reach them too.
#pragma once

#include "picture/byte_source.h"
#include "picture/picture.h"

#include <string>

namespace ostrel::picture_codecs {

// Every reader takes from `source` only what the header says it needs, checks the pixel cap
// from the header before it allocates pixels and throws Error(name, reason) for anything
// malformed or truncated. No error leaves through libjpeg's or libpng's frames: their callbacks
// jump back to the reader, which throws once the library call has returned.
PictureData DecodeBmpPicture(ByteSource& source, const std::string& name, const Limits& limits);
PictureData DecodePngPicture(ByteSource& source, const std::string& name, const Limits& limits);

// With `fit`, the result is already resampled to fit(size as read) under Picture::Resample's
// rules, and rows that no target pixel samples are skipped rather than decoded in full. A
// single-scan JPEG decoded so holds one source row at a time, so the pixel cap applies to the
// fitted picture and that row; a multi-scan (progressive) JPEG keeps coefficients for the whole
// picture, so its declared size is capped, as without `fit`.
PictureData DecodeJpegPicture(ByteSource& source, const std::string& name, const Limits& limits,
                              const FitFunction* fit);

// More scans than this make a JPEG untrusted input that is refused: the limit the TurboJPEG
// API applies when asked to limit scans. Encoders write about ten.
inline constexpr int kMaxJpegScans = 500;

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
