// Previews for the dialog's two frames: a picture read at no more than the frame's size, so that
// a photograph of any size the pipeline takes can be shown, or the reason why none can.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

struct Preview {
    QImage image;     // null when the picture cannot be shown
    QString problem;  // why not, in the dialog's words; with `image`, what is wrong with what it shows
};

// Said over the preview of a JPEG that ends before its pictures' end: the reader shows the rows
// the file holds and fills the rest.
inline constexpr const char* kTruncatedNote = "文件不完整：只显示了图片上面的部分。";

// Reads the picture at `path` for a frame of `frame` device pixels. A picture larger than the
// frame is read scaled down to it (the frame stretches whatever it gets, so nothing is lost); a
// smaller one is read whole, pixel for pixel. Qt's readers come first; where they refuse (their
// allocation limit, about 33.5 million pixels, or a variant they do not know), the pipeline's own
// picture layer reads it, fitted while it decodes, so every picture the compression accepts has
// a preview. May run on any thread.
Preview LoadPreview(const QString& path, QSize frame);
