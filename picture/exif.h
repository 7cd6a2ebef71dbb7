// The one piece of a JPEG's Exif metadata the picture layer honours: the orientation (TIFF tag
// 274 in IFD0), with which cameras and phones mark a picture stored on its side. Everything else
// in the segment is ignored.
#pragma once

#include "picture/picture.h"
#include "engine/file_io.h"

namespace ostrel::picture_codecs {

// The orientation an APP1 segment's payload (from "Exif\0\0" on) declares, 1 to 8 as TIFF 6.0
// numbers them; 1 (stored as shown) for anything else: another APP1, a damaged or truncated
// TIFF structure, a missing tag or a value out of range. Reads only inside `segment`, in either
// byte order, and looks at no more than the entries the segment holds.
int ExifOrientation(ByteView segment);

// How a stored picture is shown under an orientation: stored column and row of shown pixel
// (u, v) are (transposed ? v : u) and (transposed ? u : v), each counted from the far edge when
// its flip is set.
struct Orientation {
    bool transposed = false;
    bool flipColumns = false;
    bool flipRows = false;
};
Orientation OrientationFor(int exifOrientation);

// The picture's size as shown.
PictureSize ShownSize(PictureSize stored, Orientation orientation);

// Turns a stored picture (palette indices or 24-bit) into the picture as shown.
void Orient(PictureData& picture, Orientation orientation);

}  // namespace ostrel::picture_codecs
