#include "handheld/handheld_shell.h"

#include "ui/dialog.h"
#include "ui/dialog_template.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace ostrel {
namespace {

// The height of a handheld's caption bar at 96 dpi.
constexpr int kCaptionRowHeight = 26;
// Room left on each side of a message box on a handheld screen.
constexpr int kMessageBoxMargin = 8;

}  // namespace

bool IsHandheldScreen(const QRect& screenArea) {
    return std::min(screenArea.width(), screenArea.height()) <= kHandheldScreenMaxShortSide;
}

void FitFrameInto(QWidget& window, const QRect& area, const QMargins& frame) {
    const QSize client = area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    // Its layout asks for more width than a portrait handheld has; narrower columns beat a dialog
    // whose buttons lie off the screen.
    window.setMinimumSize(window.minimumSizeHint().boundedTo(client));
    window.resize(client);
    // The position of a window is that of its frame's corner.
    window.move(area.topLeft());
}

namespace {

void LayOutFileDialogForHandheld(QFileDialog& files, int screenWidth) {
    if (files.property("ostrelHandheldLayout").toBool()) return;
    auto* grid = qobject_cast<QGridLayout*>(files.layout());
    auto* lookInLabel = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    auto* lookIn = files.findChild<QComboBox*>(QStringLiteral("lookInCombo"));
    auto* splitter = files.findChild<QWidget*>(QStringLiteral("splitter"));
    auto* fileNameLabel = files.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    auto* fileName = files.findChild<QWidget*>(QStringLiteral("fileNameEdit"));
    auto* fileTypeLabel = files.findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
    auto* fileType = files.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* buttons = files.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!grid || !lookInLabel || !lookIn || !splitter || !fileNameLabel || !fileName || !fileTypeLabel || !fileType ||
        !buttons)
        return;  // another Qt's dialog: left as it is
    files.setProperty("ostrelHandheldLayout", true);

    // Qt lays the dialog out for a desktop: the look-in box shares its row with six tool buttons
    // and shrinks to its icon on a 240-pixel screen, the file types get what the buttons leave.
    // Here every field has a row of its own across the screen, the tool buttons share the look-in
    // label's row, and the folder's path, which no box on a handheld is wide enough for, is
    // written out in full on lines of its own.
    QList<QWidget*> tools;
    for (const char* name :
         {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
        if (auto* tool = files.findChild<QWidget*>(QLatin1String(name))) tools << tool;
    }
    if (auto* sidebar = files.findChild<QWidget*>(QStringLiteral("sidebar"))) sidebar->hide();
    // The old rows go; their widgets stay the dialog's children and are placed again below.
    while (QLayoutItem* item = grid->takeAt(0)) delete item;
    auto* toolRow = new QHBoxLayout;
    toolRow->setSpacing(2);
    toolRow->addWidget(lookInLabel);
    toolRow->addStretch();
    for (QWidget* tool : std::as_const(tools)) toolRow->addWidget(tool);

    auto* path = new QLabel(&files);
    path->setObjectName(QStringLiteral("ostrelPathLabel"));
    path->setWordWrap(true);
    path->setTextFormat(Qt::PlainText);
    auto showPath = [path](const QString& folder) {
        // A break opportunity after every character: a path has no spaces to wrap at.
        QString breakable;
        for (const QChar c : QDir::toNativeSeparators(folder)) {
            breakable += c;
            breakable += QChar(0x200B);
        }
        path->setText(breakable);
        path->setToolTip(folder);
    };
    showPath(files.directory().absolutePath());
    // The model's root is the folder shown, however it was reached (typed, clicked, set).
    if (auto* model = files.findChild<QFileSystemModel*>())
        QObject::connect(model, &QFileSystemModel::rootPathChanged, path, showPath);
    QObject::connect(&files, &QFileDialog::directoryEntered, path, showPath);

    buttons->setOrientation(Qt::Horizontal);
    int row = 0;
    grid->addLayout(toolRow, row++, 0, 1, 2);
    grid->addWidget(lookIn, row++, 0, 1, 2);
    grid->addWidget(path, row++, 0, 1, 2);
    grid->addWidget(splitter, row, 0, 1, 2);
    grid->setRowStretch(row++, 1);
    // On a portrait screen a label beside its field leaves the field too narrow for "位图文件
    // (*.bmp)": the labels go above their fields there.
    const bool stacked = screenWidth < 300;
    for (const auto& [label, field] :
         {std::pair<QWidget*, QWidget*>{fileNameLabel, fileName}, {fileTypeLabel, fileType}}) {
        if (stacked) {
            grid->addWidget(label, row++, 0, 1, 2);
            grid->addWidget(field, row++, 0, 1, 2);
        } else {
            grid->addWidget(label, row, 0);
            grid->addWidget(field, row++, 1);
        }
    }
    grid->addWidget(buttons, row++, 0, 1, 2);
    path->show();
    grid->setColumnStretch(1, 1);
    lookIn->setMinimumWidth(0);
    fileType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fileType->setMinimumContentsLength(0);
}

}  // namespace

void HandheldShell::FitFileDialog(QWidget* files) {
    if (auto* dialog = qobject_cast<QFileDialog*>(files)) LayOutFileDialogForHandheld(*dialog, screenArea_.width());
    QWindow* window = files->windowHandle();
    const QMargins seen = window ? window->frameMargins() : QMargins();
    if (!seen.isNull()) frame_ = seen;
    FitFrameInto(*files, screenArea_, frame_);
    if (!seen.isNull() || !window) return;
    // The window manager tells the frame only once the window is on the screen: look again
    // shortly, a few times, and refit when it has.
    auto* timer = new QTimer(files);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, files, [this, files, timer, tries = 0]() mutable {
        QWindow* handle = files->windowHandle();
        const QMargins frame = handle ? handle->frameMargins() : QMargins();
        if (!frame.isNull() || ++tries >= 40) {
            timer->deleteLater();
            if (frame.isNull() || frame == frame_) return;
            frame_ = frame;
            FitFrameInto(*files, screenArea_, frame_);
        }
    });
    timer->start();
}

HandheldShell::HandheldShell(ui::Dialog& dialog)
    : QObject(&dialog),
      dialog_(dialog),
      captionRow_(new QWidget(&dialog)),
      caption_(new QLabel(dialog.windowTitle(), captionRow_)),
      okButton_(new QPushButton(QStringLiteral("OK"), captionRow_)) {
    captionRow_->setObjectName(QStringLiteral("captionRow"));
    captionRow_->setAutoFillBackground(true);
    QPalette palette = captionRow_->palette();
    palette.setColor(QPalette::Window, QColor(0x1f, 0x4e, 0x9e));
    palette.setColor(QPalette::WindowText, Qt::white);
    captionRow_->setPalette(palette);

    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);

    // The caption's OK is not one of the template's controls: it is no default button that Enter
    // would press, and a tap does not leave the focus on it. Tab reaches it last, after the
    // template's controls, so that a handheld with a keyboard only can end the program too.
    okButton_->setObjectName(QStringLiteral("captionOk"));
    okButton_->setAutoDefault(false);
    okButton_->setFocusPolicy(Qt::TabFocus);
    okButton_->setFixedSize(std::max(40, okButton_->fontMetrics().horizontalAdvance(okButton_->text()) + 16),
                            kCaptionRowHeight - 4);
    connect(okButton_, &QPushButton::clicked, &dialog_, &ui::Dialog::accept);

    auto* layout = new QHBoxLayout(captionRow_);
    layout->setContentsMargins(6, 0, 2, 0);
    layout->addWidget(caption_);
    layout->addStretch();
    layout->addWidget(okButton_);

    // The template places its controls in the client area, which on a handheld begins below the
    // caption bar.
    QWidget* lastTabStop = nullptr;
    for (QWidget* control : dialog_.Controls()) {
        control->move(control->pos() + QPoint(0, kCaptionRowHeight));
        if (control->focusPolicy() & Qt::TabFocus) lastTabStop = control;
    }
    if (lastTabStop) QWidget::setTabOrder(lastTabStop, okButton_);
    captionRow_->setGeometry(0, 0, ui::DialogClientSize(dialog_.Template()).width(), kCaptionRowHeight);

    dialog_.installEventFilter(this);
    qApp->installEventFilter(this);
}

void HandheldShell::Fit(const QRect& screenArea) {
    const bool handheld = IsHandheldScreen(screenArea);
    // Window flags are only changed while the dialog is hidden: a dialog that is hidden to take
    // new flags ends its modal loop.
    if (!dialog_.isVisible() && (!fitted_ || handheld != fillsScreen_)) {
        Qt::WindowFlags flags = dialog_.windowFlags();
        flags.setFlag(Qt::FramelessWindowHint, handheld);
        dialog_.setWindowFlags(flags);
        fillsScreen_ = handheld;
    }
    fitted_ = true;
    screenArea_ = screenArea;

    if (fillsScreen_) {
        dialog_.setFixedSize(screenArea.size());
        dialog_.move(screenArea.topLeft());
    } else {
        dialog_.setFixedSize(ui::DialogClientSize(dialog_.Template()) + QSize(0, kCaptionRowHeight));
    }
    captionRow_->resize(dialog_.width(), kCaptionRowHeight);
}

void HandheldShell::FitToCurrentScreen() {
    if (QScreen* screen = dialog_.screen()) Fit(screen->availableGeometry());
}

void HandheldShell::FollowScreen(QScreen* screen) {
    if (followed_ == screen) return;
    if (followed_) disconnect(followed_, nullptr, this, nullptr);
    followed_ = screen;
    if (screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, &HandheldShell::FitToCurrentScreen);
        FitToCurrentScreen();
    }
}

bool HandheldShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && fillsScreen_ && watched != &dialog_) {
        // Sized here, after the file dialog has taken its own size and before it is placed.
        if (auto* files = qobject_cast<QFileDialog*>(watched); files && files->isWindow()) FitFileDialog(files);
        // A message box sizes itself for half the screen's width, which on a handheld leaves a
        // few characters to a line; once it has, it gets the screen's width instead.
        if (auto* box = qobject_cast<QMessageBox*>(watched); box && box->isWindow()) {
            const QRect area = screenArea_;
            QTimer::singleShot(0, box, [box, area] {
                const int width = area.width() - 2 * kMessageBoxMargin;
                auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                QLayout* layout = box->layout();
                if (box->width() >= width || !label || !layout) return;
                label->setMinimumWidth(label->width() + width - box->width());
                box->setFixedSize(width, std::min(layout->totalHeightForWidth(width), area.height()));
                box->move(area.center() - box->rect().center());
            });
        }
    }
    if (watched == &dialog_) {
        if (event->type() == QEvent::Show) {
            // The native window exists from the first show on; from then on a turning screen, or
            // a move to another screen, refits the dialog.
            if (QWindow* window = dialog_.windowHandle()) {
                connect(window, &QWindow::screenChanged, this, &HandheldShell::FollowScreen, Qt::UniqueConnection);
                FollowScreen(window->screen());
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ostrel
