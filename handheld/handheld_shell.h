// What the handheld shell does for a dialog, on an ordinary Linux desktop or a Linux handheld.
//
// On a handheld-sized screen the dialog fills the screen's free area and has no window frame; a
// caption row at its top carries the dialog's caption and an "OK" button that ends it, as the
// caption bar of a handheld does. On a larger screen the dialog is a window of its template's
// size below the same caption row, so that it looks and works the same everywhere.
//
// File dialogs opened while the dialog fills a handheld screen fill that screen too, window frame
// included (the window manager's title bar and borders are fitted in, not added below and beside
// it), and message boxes take its width; on their own they would be sized for a desktop screen.
//
// The template's controls keep their places below the caption row whatever the screen does: a
// screen that turns between portrait and landscape only changes how much empty room the dialog
// has to the right of and below them.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>

class QLabel;
class QPushButton;
class QScreen;
class QWidget;

namespace ostrel {

namespace ui {
class Dialog;
}

// Screens whose shorter side is at most this many logical pixels are handheld screens: a
// 480 x 640 (VGA) handheld is the largest of them.
inline constexpr int kHandheldScreenMaxShortSide = 480;

bool IsHandheldScreen(const QRect& screenArea);

// Places the window `window` so that its frame, `frame` wide on each side, covers exactly `area`:
// its client area becomes `area` less the frame, and it may shrink below its own minimum size to
// get there.
void FitFrameInto(QWidget& window, const QRect& area, const QMargins& frame);

class HandheldShell : public QObject {
    Q_OBJECT
public:
    // Sets up `dialog`, which becomes this object's parent: adds the caption row, moves the
    // controls below it and from then on fits the dialog to the screen it is on.
    explicit HandheldShell(ui::Dialog& dialog);

    // Fits the dialog to a screen whose free area is `screenArea`.
    void Fit(const QRect& screenArea);
    void FitToCurrentScreen();
    bool FillsScreen() const { return fillsScreen_; }

    QWidget* CaptionRow() const { return captionRow_; }
    QPushButton* CaptionOkButton() const { return okButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowScreen(QScreen* screen);
    void FitFileDialog(QWidget* files);

    ui::Dialog& dialog_;
    QWidget* captionRow_;
    QLabel* caption_;
    QPushButton* okButton_;
    QPointer<QScreen> followed_;
    QRect screenArea_;
    bool fillsScreen_ = false;
    bool fitted_ = false;
    // The window manager's frame as last seen around a file dialog: a new file dialog is fitted
    // with it before its own frame is known, and again once it is.
    QMargins frame_;
};

}  // namespace ostrel
