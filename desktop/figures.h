// What a compression produced, in figures for the user: the compact file's size against the
// target, the size the picture was fitted to, and where the files are.
#pragma once

#include "engine/compact_kind.h"
#include "picture/picture.h"

#include <QString>

#include <cstdint>

struct RunFigures {
    ostrel::PictureSize original;  // the picture as read
    ostrel::PictureSize fitted;    // as encoded
    std::uint64_t compactBytes = 0;
    int components = 3;  // of the compact file
    std::int32_t targetBytes = 0;
    ostrel::CompactKind kind = ostrel::CompactKind::Jpeg2000;  // the kind the run wrote
};

// The smallest compact file the encoder writes for a picture of `components` (1 or 3): its
// headers and an empty layer, whatever the picture's size. Asked of the engine.
std::uint64_t SmallestCompactSize(int components);

// True when the target cannot be met by any file: it lies below SmallestCompactSize(). Only a
// kind that gives its smallest file when none fits (JPEG-2000) can be there; one that fills the
// target itself (AV1) refuses such a target instead (TargetTooSmallText).
bool TargetBelowSmallest(const RunFigures& figures);

// "812/1200 字节 - 100×100 - Ostrel" and the like: the figures first, where a narrow title bar
// still shows them; where the files went is for the tooltip, a path being too long for a title.
QString FiguresTitle(const QString& caption, const RunFigures& figures);
// Several lines for the result frame's tooltip, the kind of compact file among them.
QString FiguresToolTip(const RunFigures& figures, const QString& compactPath, const QString& resultPath);

// Why a run of `kind` wrote nothing for `picture` at `targetBytes`: no file of it fits (an AV1
// target below the picture's smallest file, or 0 and less), in the dialog's words.
QString TargetTooSmallText(const QString& picture, std::int32_t targetBytes, ostrel::CompactKind kind);
