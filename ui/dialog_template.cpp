#include "ui/dialog_template.h"

namespace ostrel::ui {
namespace {

// a * b / c rounded half away from zero, the rounding the templates' layouts were made with.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    const long long rounded = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int>(rounded);
}

}  // namespace

int DialogUnitsToPixelsX(int x) { return MulDiv(x, kBaseUnitX, 4); }
int DialogUnitsToPixelsY(int y) { return MulDiv(y, kBaseUnitY, 8); }

QRect DialogUnitsToPixels(const DialogUnitRect& rect) {
    const int left = DialogUnitsToPixelsX(rect.x);
    const int top = DialogUnitsToPixelsY(rect.y);
    const int right = DialogUnitsToPixelsX(rect.x + rect.width);
    const int bottom = DialogUnitsToPixelsY(rect.y + rect.height);
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogClientSize(const DialogTemplate& dialog) {
    return QSize(DialogUnitsToPixelsX(dialog.width), DialogUnitsToPixelsY(dialog.height));
}

}  // namespace ostrel::ui
