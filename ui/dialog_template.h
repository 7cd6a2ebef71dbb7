// Dialog templates as data.
//
// A dialog is described the way a Windows resource script describes it: a caption, a size and a
// table of controls, each placed in dialog units. A dialog unit is a fixed fraction of the dialog
// font's character cell (a quarter of its width horizontally, an eighth of its height
// vertically), so a layout written in dialog units keeps its proportions wherever it is shown.
// Dialog (ui/dialog.h) builds the widgets from such a table; the table order is the creation
// order and the tab order.
#pragma once

#include <QRect>
#include <QSize>

#include <span>

namespace ostrel::ui {

// Command ids that every dialog understands: a push button with one of these ids ends the dialog
// through OnOK() / OnCancel() without a handler of its own.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// The id of controls that nobody looks up (labels, group boxes). Several controls may share it.
inline constexpr int IDC_STATIC = -1;

enum class ControlKind {
    PushButton,
    DefPushButton,  // push button that is the dialog's default button (Enter presses it)
    GroupBox,       // frame with a caption around other controls
    LeftText,       // left-aligned static text that wraps at its right edge
    EditText,       // single-line edit box
    BlackFrame,     // rectangle drawn with a black line; the dialog paints into it (PaintControl)
    Icon,           // an icon resource (ui/resources.h); the control's text is its id, e.g. "128"
};

// Control styles that change behaviour. The resource styles every control has (child, visible)
// are implied.
namespace style {
inline constexpr unsigned kTabStop = 1u << 0;      // reached with Tab, in template order
inline constexpr unsigned kGroup = 1u << 1;        // starts a group of controls (kept as written;
                                                   // it only steers arrow keys between radio buttons)
inline constexpr unsigned kBorder = 1u << 2;       // edit box drawn with a border
inline constexpr unsigned kAutoHScroll = 1u << 3;  // edit box scrolls (kept as written: Qt's always do)
inline constexpr unsigned kNoPrefix = 1u << 4;     // static text shows '&' instead of a mnemonic
}  // namespace style

// Window styles of a dialog.
namespace dialog_style {
inline constexpr unsigned kSystemMenu = 1u << 0;  // has the system menu (ui/system_menu.h)
inline constexpr unsigned kAppWindow = 1u << 1;   // on the task bar as a program of its own (kept as
                                                  // written: a dialog shown without a parent always is)
}  // namespace dialog_style

// A rectangle in dialog units: left, top, width, height.
struct DialogUnitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::LeftText;
    const char* text = "";  // UTF-8
    DialogUnitRect rect;
    unsigned styles = 0;  // style::k...
};

struct DialogTemplate {
    int id = 0;                // resource id, for messages and tests
    const char* caption = "";  // UTF-8
    int width = 0;             // client area, in dialog units
    int height = 0;
    const char* fontFamily = "";  // the family the template names; see DialogFont()
    int fontPointSize = 9;
    unsigned styles = 0;  // dialog_style::k...
    std::span<const ControlTemplate> controls;
};

// The dialog font's average character cell at 96 dots per inch: a 9-point CJK font is 6 pixels
// wide and 12 high. These base units are fixed instead of measured from the installed font, so
// that the layout is the one the templates were drawn for whichever substitute font renders it.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 12;

// Dialog units to pixels: x * 6 / 4 and y * 12 / 8, rounded half away from zero.
//
// The pixels are Qt's device-independent pixels. Qt multiplies them by the screen's
// device-pixel ratio when it draws, so on a 192-dpi screen (ratio 2) the dialog and its 9-point
// font both double and the layout stays the one of the table.
int DialogUnitsToPixelsX(int x);
int DialogUnitsToPixelsY(int y);

// Maps the four edges rather than the size, so that controls whose edges meet in dialog units
// meet in pixels too; a width can therefore differ by one pixel from DialogUnitsToPixelsX(width).
QRect DialogUnitsToPixels(const DialogUnitRect& rect);

// The size of a dialog's client area in pixels.
QSize DialogClientSize(const DialogTemplate& dialog);

}  // namespace ostrel::ui
