// The handheld dialog driven as a user drives it: buttons clicked, file dialogs answered and
// message boxes closed by the test (ui::testing::ModalWatcher), files checked on disk.
#include "engine/compact_format.h"
#include "engine/file_io.h"
#include "handheld/handheld_shell.h"
#include "handheld/ostrel_ce_dlg.h"
#include "handheld/resource.h"
#include "handheld/commands.h"
#include "ui/dialog_template.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/testing/gate.h"
#include "ui/testing/modal_watcher.h"
#include "ui/testing/user_folders.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStyleOptionComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

using namespace ostrel;
using ui::testing::Gate;
using ui::testing::ModalWatcher;
using ui::testing::SeenWindow;

namespace {

const QString kBitmapFilter = QStringLiteral("位图文件 (*.bmp)|*.bmp||");
const QString kCompactFilter = QStringLiteral("(*.jpc)|*.jpc|(*.img)|*.img||");

QString dataFile(const QString& name) { return QStringLiteral(OSTREL_TEST_DATA "/") + name; }

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString place(const QString& source, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    if (!QFile::copy(dataFile(source), path)) qFatal("cannot copy %s", qPrintable(source));
    return path;
}

QStringList filesIn(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// The watcher tells whether a message box had an icon; which icon it was, and where a file dialog
// ended up, is seen here.
class WindowSpy : public QObject {
public:
    WindowSpy() { qApp->installEventFilter(this); }
    ~WindowSpy() override { qApp->removeEventFilter(this); }
    QList<QMessageBox::Icon> icons;
    QRect fileDialogGeometry;  // the frame's, window manager's title bar and borders included
    QRect messageBoxGeometry;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) icons << box->icon();
        }
        if (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            if (auto* files = qobject_cast<QFileDialog*>(watched); files && files->isVisible())
                fileDialogGeometry = files->frameGeometry();
            if (auto* box = qobject_cast<QMessageBox*>(watched); box && box->isVisible())
                messageBoxGeometry = box->geometry();
        }
        return false;
    }
};

// One click on a dialog button with the file dialog answered by `chosen` (empty: cancelled).
struct Run {
    QList<SeenWindow> seen;
    QList<QMessageBox::Icon> icons;
    QRect fileDialogGeometry;
    QRect messageBoxGeometry;
};

Run click(COstrelCeDlg& dlg, int buttonId, const QString& chosen) {
    ModalWatcher watcher(&dlg);
    WindowSpy spy;
    if (!chosen.isEmpty()) watcher.ChooseFile(chosen);
    dlg.Button(buttonId)->click();
    // The command runs on a worker thread; its message comes when it has finished.
    if (!QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 120000)) qFatal("the command did not end");
    // The watcher answers within milliseconds; a box that is resized after it shows must be seen
    // at its final size before it goes.
    return {watcher.Seen(), spy.icons, spy.fileDialogGeometry, spy.messageBoxGeometry};
}

// The file dialog seen first, then exactly one message box with `text`, caption "讯息" and the
// exclamation icon.
void checkEndsWithMessage(const Run& run, const QString& filter, const QString& text, bool startsWith = false) {
    QCOMPARE(run.seen.size(), 2);
    QCOMPARE(run.seen[0].kind, SeenWindow::Kind::FileDialog);
    QCOMPARE(run.seen[0].nameFilters, ui::QtNameFilters(filter));
    QCOMPARE(run.seen[1].kind, SeenWindow::Kind::MessageBox);
    if (startsWith) QVERIFY2(run.seen[1].text.startsWith(text), qPrintable(run.seen[1].text));
    else QCOMPARE(run.seen[1].text, text);
    QCOMPARE(run.seen[1].title, QStringLiteral("讯息"));
    QCOMPARE(run.seen[1].buttons, QStringList{QString::fromUtf8(ui::kOkButtonText)});
    QCOMPARE(run.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
}

CompactHeader headerOf(const QString& path) {
    return ReadCompactHeader(ReadWholeFile(QFile::encodeName(path).toStdString()));
}

const QRect kDesktopScreen(0, 0, 1280, 800);
const QRect kPortrait(0, 0, 240, 320);
const QRect kLandscape(0, 0, 320, 240);

}  // namespace

class TestDialog : public QObject {
    Q_OBJECT
private slots:
    void template102();
    void compressChosenBitmap_data();
    void compressChosenBitmap();
    void decompressChosenCompact_data();
    void decompressChosenCompact();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void failureNamesReason_data();
    void failureNamesReason();
    void captionOkEndsDialog();
    void layoutStaysWhenScreenTurns();
    void windowOnLargeScreen();
    void fitsScreenItStartsOn();
    void bringToFrontActivates();
    void commandRunsWhileDialogAnswers();
    void fileDialogFrameFitsTheScreen_data();
    void fileDialogFrameFitsTheScreen();
    void fileDialogTextsFit();
};

void TestDialog::template102() {
    COstrelCeDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));

    QCOMPARE(dlg.windowTitle(), QStringLiteral("Ostrel_WINCE"));
    QCOMPARE(dlg.Template().id, IDD_OSTREL_WINCE_DIALOG);
    const int captionHeight = dlg.Shell().CaptionRow()->height();
    struct Expected {
        int id;
        const char* text;
        ui::DialogUnitRect rect;
    };
    const Expected buttons[] = {
        {IDC_COMPRESS_IMAGE, "载入压缩图片", {36, 27, 70, 14}},
        {IDC_DECOMPRESS_IMAGE, "载入解压缩图片", {37, 60, 72, 14}},
    };
    for (const Expected& expected : buttons) {
        QPushButton* button = dlg.Button(expected.id);
        QVERIFY(button);
        QCOMPARE(button->text(), QString::fromUtf8(expected.text));
        QCOMPARE(button->geometry().translated(0, -captionHeight), ui::DialogUnitsToPixels(expected.rect));
        QVERIFY(!button->isDefault());
    }
    // Focus starts on the first button, with its ring drawn; Tab goes to the second and then to
    // the caption's OK, which a key then presses: the program ends without a pointer too.
    QCOMPARE(QApplication::focusWidget(), dlg.Button(IDC_COMPRESS_IMAGE));
    QStyleOptionButton look;
    look.initFrom(dlg.Button(IDC_COMPRESS_IMAGE));
    QVERIFY(look.state & QStyle::State_KeyboardFocusChange);
    QTest::keyClick(&dlg, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dlg.Button(IDC_DECOMPRESS_IMAGE));
    QTest::keyClick(&dlg, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dlg.Shell().CaptionOkButton());
    QVERIFY(!(dlg.Shell().CaptionOkButton()->focusPolicy() & Qt::ClickFocus));
    QTest::keyClick(dlg.Shell().CaptionOkButton(), Qt::Key_Space);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(ui::IDOK));
    QVERIFY(!(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    const QList<QSize> sizes = dlg.windowIcon().availableSizes();
    for (int side : {48, 32, 16}) QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
}

void TestDialog::compressChosenBitmap_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chosen");  // relative to a fresh folder
    QTest::addColumn<QString>("compact");
    QTest::addColumn<int>("kind");
    QTest::newRow("24-bit") << "imagemagick-rose-rgb24.bmp"
                            << "photo.bmp"
                            << "photo.jpc" << int(kKindColor);
    QTest::newRow("8-bit gray") << "imagemagick-rose-gray8.bmp"
                                << "A.BMP"
                                << "A.jpc" << int(kKindGray);
    QTest::newRow("Chinese folder and name") << "imagemagick-rose-rgb24.bmp"
                                             << "我的文件/玫瑰.bmp"
                                             << "我的文件/玫瑰.jpc" << int(kKindColor);
}

void TestDialog::compressChosenBitmap() {
    QFETCH(QString, source);
    QFETCH(QString, chosen);
    QFETCH(QString, compact);
    QFETCH(int, kind);
    QTemporaryDir dir;
    const QString bitmap = place(source, dir.filePath(chosen));
    const QByteArray original = contents(bitmap);

    COstrelCeDlg dlg;
    dlg.show();
    const Run run = click(dlg, IDC_COMPRESS_IMAGE, bitmap);

    checkEndsWithMessage(run, kBitmapFilter, QStringLiteral("压缩成功"));
    const CompactHeader header = headerOf(dir.filePath(compact));
    QCOMPARE(int(header.kind), kind);
    QCOMPARE(QSize(header.width, header.height), QSize(70, 46));
    QCOMPARE(contents(bitmap), original);
}

void TestDialog::decompressChosenCompact_data() {
    QTest::addColumn<QString>("compact");
    QTest::addColumn<QString>("bitmap");
    QTest::newRow("handheld jpc") << "photo.jpc"
                                  << "photo1.bmp";
    QTest::newRow("desktop comp.img") << "comp.img"
                                      << "comp1.bmp";
}

void TestDialog::decompressChosenCompact() {
    QFETCH(QString, compact);
    QFETCH(QString, bitmap);
    QTemporaryDir dir;
    const QString compactPath = dir.filePath(compact);
    CompressBitmapToCompact(QFile::encodeName(dataFile(QStringLiteral("skimage-coins-gray8.bmp"))).toStdString(),
                            QFile::encodeName(compactPath).toStdString(), 0.05);
    const QByteArray before = contents(compactPath);

    COstrelCeDlg dlg;
    dlg.show();
    const Run run = click(dlg, IDC_DECOMPRESS_IMAGE, compactPath);

    checkEndsWithMessage(run, kCompactFilter, QStringLiteral("解压缩成功"));
    const QImage decoded(dir.filePath(bitmap));
    QCOMPARE(decoded.size(), QSize(384, 303));
    QVERIFY(decoded.isGrayscale());
    QCOMPARE(contents(compactPath), before);
    QStringList expected{bitmap, compact};
    expected.sort();
    QCOMPARE(filesIn(dir), expected);
}

void TestDialog::cancelWritesNothing_data() {
    QTest::addColumn<int>("buttonId");
    QTest::newRow("compress") << IDC_COMPRESS_IMAGE;
    QTest::newRow("decompress") << IDC_DECOMPRESS_IMAGE;
}

void TestDialog::cancelWritesNothing() {
    QFETCH(int, buttonId);
    // The file dialog opens in the working folder; a cancel there must leave it as it was.
    QTemporaryDir dir;
    place(QStringLiteral("imagemagick-rose-rgb24.bmp"), dir.filePath(QStringLiteral("photo.bmp")));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    COstrelCeDlg dlg;
    dlg.show();
    const Run run = click(dlg, buttonId, QString());
    QDir::setCurrent(previous);

    QCOMPARE(run.seen.size(), 1);
    QCOMPARE(run.seen[0].kind, SeenWindow::Kind::FileDialog);
    QVERIFY(run.icons.isEmpty());
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("photo.bmp")});
    QVERIFY(dlg.isVisible());

    // On a handheld screen the file dialog fills it, frame and all; elsewhere it at least stays on
    // it. (The offscreen platform draws a 2-pixel frame.)
    const QRect area = dlg.screen()->availableGeometry();
    QVERIFY2(area.contains(run.fileDialogGeometry), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(run.fileDialogGeometry.x())
                                                                   .arg(run.fileDialogGeometry.y())
                                                                   .arg(run.fileDialogGeometry.width())
                                                                   .arg(run.fileDialogGeometry.height())));
    if (dlg.Shell().FillsScreen()) QCOMPARE(run.fileDialogGeometry, area);
}

void TestDialog::failureNamesReason_data() {
    QTest::addColumn<int>("buttonId");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("says");  // in the reason, in Chinese
    QTest::newRow("picture that is not a BMP") << IDC_COMPRESS_IMAGE << "imagemagick-rose.png"
                                               << "photo.bmp" << kBitmapFilter << "压缩失败："
                                               << "只能压缩 BMP 文件";
    // A source under vectors/ is a compact file, placed restored to its full codestream. The short
    // names hold a dot, so that the file dialog adds no default extension to them.
    QTest::newRow("JPEG-2000 codestream named .bmp") << IDC_COMPRESS_IMAGE << "vectors/coffee-rgb24_r0.023.jpc"
                                                     << "photo.bmp" << kBitmapFilter << "压缩失败："
                                                     << "只能压缩 BMP 文件";
    QTest::newRow("BMP named like its own compact file") << IDC_COMPRESS_IMAGE << "imagemagick-rose-rgb24.bmp"
                                                         << "photo.jpc" << kBitmapFilter << "压缩失败："
                                                         << "覆盖";
    QTest::newRow("name shorter than the three characters replaced")
        << IDC_COMPRESS_IMAGE << "imagemagick-rose-rgb24.bmp"
        << "x." << kBitmapFilter << "压缩失败："
        << "不足 3 个字符，替换它末尾的 3 个字符会伸进所在的文件夹";
    QTest::newRow("compact file that is a BMP") << IDC_DECOMPRESS_IMAGE << "imagemagick-rose-rgb24.bmp"
                                                << "photo.jpc" << kCompactFilter << "解压缩失败："
                                                << "不是压缩文件";
    QTest::newRow("name shorter than the four characters replaced")
        << IDC_DECOMPRESS_IMAGE << "imagemagick-rose-rgb24.bmp"
        << "x." << kCompactFilter << "解压缩失败："
        << "不足 4 个字符";
}

void TestDialog::failureNamesReason() {
    QFETCH(int, buttonId);
    QFETCH(QString, source);
    QFETCH(QString, chosen);
    QFETCH(QString, filter);
    QFETCH(QString, prefix);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = place(source, dir.filePath(chosen));
    if (source.startsWith(QLatin1String("vectors/"))) {
        const std::string local = QFile::encodeName(path).toStdString();
        WriteFileAtomically(local, RestoreCodestream(ReadWholeFile(local)));
    }
    const QByteArray original = contents(path);

    COstrelCeDlg dlg;
    dlg.show();
    const Run run = click(dlg, buttonId, path);

    checkEndsWithMessage(run, filter, prefix, true);
    const QString reason = run.seen[1].text.mid(prefix.size());
    QVERIFY2(reason.contains(dir.path()), qPrintable(reason));  // names the file
    QVERIFY2(reason.contains(says), qPrintable(reason));
    // No English left in it: once the file's name is taken out, only the format names are Latin.
    QString rest = reason;
    rest.remove(path).remove(QStringLiteral("BMP")).remove(QStringLiteral("JPEG")).remove(QStringLiteral("PNG"));
    rest.remove(QStringLiteral("jpc")).remove(QStringLiteral("img"));
    QVERIFY2(!rest.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}"))), qPrintable(reason));
    QCOMPARE(contents(path), original);
    QCOMPARE(filesIn(dir), QStringList{chosen});

    // On a handheld screen a long reason gets the screen's width rather than a narrow column.
    const QRect area = dlg.screen()->availableGeometry();
    QVERIFY(area.contains(run.messageBoxGeometry));
    if (dlg.Shell().FillsScreen()) QVERIFY(run.messageBoxGeometry.width() >= area.width() - 16);
}

void TestDialog::captionOkEndsDialog() {
    COstrelCeDlg dlg;
    QTimer::singleShot(0, dlg.Shell().CaptionOkButton(), &QPushButton::click);
    QCOMPARE(dlg.DoModal(), ui::IDOK);
    QVERIFY(!dlg.isVisible());
}

// The dialog starts on a portrait screen (CTest runs this on a configured 240 x 320 one) and the
// screen then turns: the shell sees the new free area of the screen.
void TestDialog::layoutStaysWhenScreenTurns() {
    COstrelCeDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    if (dlg.screen()->availableGeometry() != kPortrait) QSKIP("needs the 240 x 320 screen");
    QVERIFY(dlg.Shell().FillsScreen());
    QVERIFY(dlg.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(dlg.geometry(), kPortrait);
    const QRect first = dlg.Button(IDC_COMPRESS_IMAGE)->geometry();
    const QRect second = dlg.Button(IDC_DECOMPRESS_IMAGE)->geometry();

    dlg.Shell().Fit(kLandscape);
    QCOMPARE(dlg.geometry(), kLandscape);
    QVERIFY(dlg.isVisible());  // refitting a shown dialog must not end it
    QCOMPARE(dlg.Shell().CaptionRow()->width(), kLandscape.width());
    QCOMPARE(dlg.Button(IDC_COMPRESS_IMAGE)->geometry(), first);
    QCOMPARE(dlg.Button(IDC_DECOMPRESS_IMAGE)->geometry(), second);
    QVERIFY(dlg.Shell().CaptionOkButton()->geometry().right() < kLandscape.width());
}

void TestDialog::windowOnLargeScreen() {
    COstrelCeDlg dlg;
    dlg.Shell().Fit(kDesktopScreen);
    QVERIFY(!dlg.Shell().FillsScreen());
    QVERIFY(!(dlg.windowFlags() & Qt::FramelessWindowHint));
    const QSize client = ui::DialogClientSize(dlg.Template());
    QCOMPARE(dlg.size(), client + QSize(0, dlg.Shell().CaptionRow()->height()));
    // The 480 x 640 screen of a VGA handheld still counts as a handheld's.
    QVERIFY(IsHandheldScreen(QRect(0, 0, 640, 480)));
    QVERIFY(!IsHandheldScreen(QRect(0, 0, 800, 481)));
}

// Run twice by CTest: on the offscreen platform's own desktop-sized screen and on a configured
// 240 x 320 screen.
void TestDialog::fitsScreenItStartsOn() {
    COstrelCeDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QRect area = dlg.screen()->availableGeometry();
    if (IsHandheldScreen(area)) {
        QVERIFY(dlg.Shell().FillsScreen());
        QCOMPARE(dlg.geometry(), area);
    } else {
        QVERIFY(!dlg.Shell().FillsScreen());
        QCOMPARE(dlg.size(), ui::DialogClientSize(dlg.Template()) + QSize(0, dlg.Shell().CaptionRow()->height()));
    }
}

void TestDialog::bringToFrontActivates() {
    COstrelCeDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    dlg.showMinimized();

    dlg.BringToFront();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QVERIFY(!dlg.isMinimized());
}

// An injected command that waits on the worker thread until the test lets it go.
void TestDialog::commandRunsWhileDialogAnswers() {
    QTemporaryDir dir;
    const QString bitmap =
        place(QStringLiteral("imagemagick-rose-rgb24.bmp"), dir.filePath(QStringLiteral("photo.bmp")));
    Gate gate;

    COstrelCeDlg dlg;
    dlg.SetCommands(
        [&gate](const std::string& path) {
            gate.Pass();
            return CompressImageCommand(path);
        },
        &DecompressImageCommand);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    ModalWatcher watcher(&dlg);
    watcher.ChooseFile(bitmap);
    dlg.Button(IDC_COMPRESS_IMAGE)->click();
    QVERIFY(dlg.IsBusy());
    QVERIFY(!dlg.Button(IDC_COMPRESS_IMAGE)->isEnabled());
    QVERIFY(!dlg.Button(IDC_DECOMPRESS_IMAGE)->isEnabled());
    QCOMPARE(dlg.cursor().shape(), Qt::BusyCursor);
    QVERIFY(gate.WaitUntilReached());
    QVERIFY(gate.PassedOn() != QThread::currentThread());

    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter(&paints);
    dlg.Button(IDC_COMPRESS_IMAGE)->installEventFilter(&counter);
    dlg.Invalidate();
    QTRY_VERIFY(paints > 0);

    // The caption's OK during the command: the program ends only after the command and its message.
    dlg.Shell().CaptionOkButton()->click();
    QVERIFY(dlg.isVisible());
    QVERIFY(watcher.Messages().isEmpty());

    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 60000);
    QCOMPARE(watcher.Messages(), QStringList{QStringLiteral("压缩成功")});
    QCOMPARE(dlg.result(), int(ui::IDOK));
    QCOMPARE(headerOf(dir.filePath(QStringLiteral("photo.jpc"))).kind, kKindColor);
}

void TestDialog::fileDialogFrameFitsTheScreen_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QMargins>("frame");
    for (const QRect area :
         {QRect(0, 0, 240, 320), QRect(0, 0, 320, 240), QRect(0, 0, 480, 640), QRect(0, 26, 240, 294)}) {
        for (const QMargins frame : {QMargins(), QMargins(4, 24, 4, 4), QMargins(1, 30, 1, 1)}) {
            QTest::addRow("%dx%d at %d, frame %d/%d", area.width(), area.height(), area.y(), frame.left(), frame.top())
                << area << frame;
        }
    }
}

// The file dialog, whose layout wants more room than a handheld has, is made to fit with its
// frame: its client area is the screen less the frame, its frame's corner the screen's.
void TestDialog::fileDialogFrameFitsTheScreen() {
    QFETCH(QRect, area);
    QFETCH(QMargins, frame);
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setNameFilters(ui::QtNameFilters(kBitmapFilter));
    QVERIFY(files.minimumSizeHint().width() > 240);  // what makes the fit matter
    FitFrameInto(files, area, frame);
    QCOMPARE(files.size(), area.size().shrunkBy(frame));
    QCOMPARE(files.pos(), area.topLeft());
    QCOMPARE(QRect(files.pos(), files.size().grownBy(frame)), area);
}

namespace {

// What of `widget`'s text does not fit it, or nothing.
QString CutText(QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    const auto name = [widget] { return widget->objectName() + QStringLiteral(": "); };
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QString text = label->text();
        text.remove(QChar(0x200B));
        if (label->hasSelectedText() || text.isEmpty()) return {};
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                return name() + QStringLiteral("lines cut: ") + text;
            return {};
        }
        text.remove(QLatin1Char('&'));
        if (metrics.horizontalAdvance(text) > label->contentsRect().width()) return name() + text;
        return {};
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        option.currentIcon = combo->itemIcon(combo->currentIndex());
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const int icon = option.currentIcon.isNull() ? 0 : combo->iconSize().width() + 4;
        // The look-in box holds the folder's path, which the line below it writes out in full: the
        // box must show at least the folder's name, as a handheld's look-in box does.
        QString text = combo->currentText();
        if (combo->objectName() == QStringLiteral("lookInCombo")) text = QFileInfo(text).fileName();
        if (metrics.horizontalAdvance(text) + icon > field.width()) return name() + text;
        return {};
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        if (metrics.horizontalAdvance(text) > button->contentsRect().width()) return name() + text;
    }
    return {};
}

}  // namespace

// On each handheld screen (CTest runs this on 240 x 320, 320 x 240 and 480 x 640) the file dialog
// cuts no text: every label, box and button shows all of its text, inside the screen.
void TestDialog::fileDialogTextsFit() {
    COstrelCeDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    if (!dlg.Shell().FillsScreen()) QSKIP("needs a handheld screen");
    const QRect area = dlg.screen()->availableGeometry();

    // A folder deep enough that its path is longer than any handheld screen is wide.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("我的文件/照片/二〇二六年/十二月"));
    QVERIFY(QDir().mkpath(folder));

    QStringList cut;
    bool checked = false;
    QTimer poll;
    int ticks = 0;
    connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        const bool giveUp = ++ticks > 2000;
        if (!files && !giveUp) return;
        // Checked once the dialog has its final place (its frame covers the screen) and is in
        // the deep folder.
        if (files && !giveUp && (!files->isVisible() || files->frameGeometry() != area)) return;
        if (files && !giveUp && files->directory() != QDir(folder)) {
            files->setDirectory(folder);
            return;
        }
        poll.stop();
        if (files && !giveUp) {
            for (QWidget* widget : files->findChildren<QWidget*>()) {
                if (!widget->isVisibleTo(files)) continue;
                const QString problem = CutText(widget);
                if (!problem.isEmpty()) cut << problem;
                if (!files->rect().contains(QRect(widget->mapTo(files, QPoint(0, 0)), widget->size())) &&
                    (qobject_cast<QLabel*>(widget) || qobject_cast<QComboBox*>(widget) ||
                     qobject_cast<QPushButton*>(widget)))
                    cut << widget->objectName() + QStringLiteral(" lies outside the dialog");
            }
            auto* path = files->findChild<QLabel*>(QStringLiteral("ostrelPathLabel"));
            if (!path || !path->isVisible() ||
                QString(path->text()).remove(QChar(0x200B)) != QDir::toNativeSeparators(folder))
                cut << QStringLiteral("the folder's path is not shown: ") + (path ? path->text() : QString());
            checked = true;
        }
        if (QWidget* modal = QApplication::activeModalWidget())
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    poll.start(10);
    dlg.Button(IDC_COMPRESS_IMAGE)->click();
    QVERIFY(checked);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

OSTREL_GUI_TEST_MAIN(TestDialog)
#include "test_dialog.moc"
