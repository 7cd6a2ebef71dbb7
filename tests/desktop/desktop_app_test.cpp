// The Ostrel dialog driven as a user would drive it, with the real pipeline and engine, into a
// temporary program folder. A watcher owned by each dialog answers its file dialogs and closes
// its message boxes.
#include "desktop/about_dlg.h"
#include "desktop/ostrel_app.h"
#include "desktop/ostrel_dlg.h"
#include "desktop/program_folder.h"
#include "desktop/resource.h"
#include "desktop/resources.h"
#include "pipeline/pipeline.h"
#include "desktop/figures.h"
#include "desktop/preview.h"
#include "engine/av1/av1_format.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "ui/failure_text.h"
#include "engine/transcode.h"
#include "ostrel_version.h"
#include "ui/data_exchange.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/system_menu.h"
#include "ui/testing/gate.h"
#include "ui/testing/modal_watcher.h"
#include "ui/testing/user_folders.h"
#ifdef OSTREL_HAVE_QR
#include "engine/text_form.h"
#include <QClipboard>
#endif

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <QImageReader>
#include <QThread>

#include <map>
#include <memory>

#include <unistd.h>

using ostrel::ui::testing::Gate;
using ostrel::ui::testing::ModalWatcher;
using ostrel::ui::testing::SeenWindow;
namespace ui = ostrel::ui;

namespace {

const QString kData = QStringLiteral(OSTREL_TEST_DATA);
const QString kNoPicture = QStringLiteral("请先打开图片");

QString DataFile(const char* name) { return kData + QLatin1Char('/') + QLatin1String(name); }

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QRgb> Colours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y) | 0xFF000000u);
    return colours;
}

// A 2 x 2 picture of four plain colours: stretched without smoothing, a frame shows exactly
// these four and nothing in between.
QString WriteQuad(const QString& path, QRgb a, QRgb b, QRgb c, QRgb d) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, a);
    image.setPixel(1, 0, b);
    image.setPixel(0, 1, c);
    image.setPixel(1, 1, d);
    if (!image.save(path)) qFatal("cannot write %s", qPrintable(path));
    return path;
}

// One dialog under test with its own program folder, shown and active.
struct Session {
    QTemporaryDir folder;
    std::unique_ptr<COstrelDlg> dialog;
    ModalWatcher* watcher = nullptr;

    Session() {
        dialog = std::make_unique<COstrelDlg>(folder.path());
        watcher = new ModalWatcher(dialog.get());
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        if (!QTest::qWaitForWindowActive(dialog.get())) qFatal("dialog did not become active");
    }

    QString Path(const char* name) const { return folder.filePath(QLatin1String(name)); }
    QPushButton* Button(int id) const { return dialog->Button(id); }
    QLineEdit* Edit(int id) const { return dialog->Edit(id); }
    QImage Frame(int id) const { return dialog->GetDlgItem(id)->grab().toImage(); }

    // The previews are read, and the compressions run, on a worker thread: each step waits until
    // the dialog is done with it.
    void LoadPicture(const QString& path) {
        watcher->ChooseFile(path);
        Click(IDC_LOAD_PICTURE);
    }
    void Click(int id) {
        Button(id)->click();
        if (!QTest::qWaitFor([this] { return !dialog->IsBusy(); }, 120000)) qFatal("the dialog stayed busy");
    }
    void SetBox(const char* target, const char* height, const char* width) {
        Edit(IDC_TARGET_BYTES)->setText(QLatin1String(target));
        Edit(IDC_MAX_HEIGHT)->setText(QLatin1String(height));
        Edit(IDC_MAX_WIDTH)->setText(QLatin1String(width));
    }
    bool Compact() const { return QFile::exists(Path("comp.img")); }
    bool Result() const { return QFile::exists(Path("compress.bmp")); }
};

// The frame shows `picture` stretched over all of it without smoothing.
void VerifyStretched(const QImage& frame, const QImage& picture) {
    QCOMPARE(Colours(frame), Colours(picture));
    QCOMPARE(frame.pixel(0, 0) | 0xFF000000u, picture.pixel(0, 0) | 0xFF000000u);
    QCOMPARE(frame.pixel(frame.width() - 1, frame.height() - 1) | 0xFF000000u,
             picture.pixel(picture.width() - 1, picture.height() - 1) | 0xFF000000u);
}

bool IsBlank(const QImage& frame) {
    const QSet<QRgb> colours = Colours(frame);
    return colours.size() <= 2;  // the black line and the background
}

}  // namespace

class DesktopAppTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsAndGeometryFollowTheTemplate();
    void compressWithoutPictureAsksForOne();
    void lettersInAnEditBoxStopTheCommand();
    void colourCompressionEndToEnd();
    void grayCompressionLeavesTheDecodedResult();
    void boxValuesReachThePipelineUnchanged_data();
    void boxValuesReachThePipelineUnchanged();
    void failedCompressionSaysWhyAndKeepsTheResult_data();
    void failedCompressionSaysWhyAndKeepsTheResult();
    void cancelledFileDialogChangesNothing();
    void systemMenuOpensTheAboutBox();
    void systemMenuAv1ItemSwitchesTheKind();
    void systemMenuBestQualityItemChangesTheAv1File();
    void systemMenuSendsAndReadsQrCodesAndText();
    void enterAndEscapeEndTheDialog();
    void programFolderFallsBackToDataHome();
    void initInstanceRunsTheDialogAndEnds();
    void dialogAnswersWhileCompressing();
    void previewOfPictureOverQtsLimit();
    void previewsWhereQtRefusesTheReader();
    void figuresOfTheRun();
    void targetBelowTheSmallestFile();
    void refusedExtensionIsSaidAtLoad_data();
    void refusedExtensionIsSaidAtLoad();
    void failureSaysTheActualCause_data();
    void failureSaysTheActualCause();
    void truncatedJpegPreviewSaysSo();
};

void DesktopAppTest::defaultsAndGeometryFollowTheTemplate() {
    Session s;
    COstrelDlg& dialog = *s.dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Ostrel"));
    QCOMPARE(dialog.size(), QSize(462, 299));
    QCOMPARE(s.Edit(IDC_TARGET_BYTES)->text(), QStringLiteral("1200"));
    QCOMPARE(s.Edit(IDC_MAX_HEIGHT)->text(), QStringLiteral("137"));
    QCOMPARE(s.Edit(IDC_MAX_WIDTH)->text(), QStringLiteral("100"));
    QCOMPARE(dialog.focusWidget(), dialog.GetDlgItem(IDC_LOAD_PICTURE));
    // With its focus ring drawn from the start, before any key was pressed.
    QStyleOptionButton look;
    look.initFrom(dialog.GetDlgItem(IDC_LOAD_PICTURE));
    QVERIFY(look.state & QStyle::State_HasFocus);
    QVERIFY(look.state & QStyle::State_KeyboardFocusChange);
    // No minimise or maximise button: one fixed-size dialog.
    QVERIFY(!(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    const auto& controls = kOstrelDialogTemplate.controls;
    QCOMPARE(dialog.Controls().size(), qsizetype(controls.size()));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QWidget* widget = dialog.Controls()[qsizetype(i)];
        QCOMPARE(widget->geometry(), ui::DialogUnitsToPixels(controls[i].rect));
        const QString text = QString::fromUtf8(controls[i].text);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
            QVERIFY(!button->isDefault());  // no default button: Enter in an edit box is OK
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), text);
        if (auto* group = qobject_cast<QGroupBox*>(widget)) QCOMPARE(group->title(), text);
    }
    // The right frame stands one dialog unit lower than the left.
    QCOMPARE(dialog.GetDlgItem(IDC_RESULT_PREVIEW)->y() - dialog.GetDlgItem(IDC_PICTURE_PREVIEW)->y(), 1);

    const QList<QSize> sizes = dialog.windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(32, 32)));
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(IsBlank(s.Frame(IDC_PICTURE_PREVIEW)));
    QVERIFY(IsBlank(s.Frame(IDC_RESULT_PREVIEW)));
}

void DesktopAppTest::compressWithoutPictureAsksForOne() {
    Session s;
    s.Click(IDC_COLOR_COMPRESS);
    s.Click(IDC_GRAY_COMPRESS);
    QCOMPARE(s.watcher->Messages(), (QStringList{kNoPicture, kNoPicture}));
    const SeenWindow& box = s.watcher->Seen().constFirst();
    QCOMPARE(box.title, ui::ProgramName());
    QCOMPARE(box.buttons, QStringList{QStringLiteral("确定")});
    QVERIFY(!box.hasIcon);
    QVERIFY(!s.Compact());
    QVERIFY(!s.Result());
}

void DesktopAppTest::lettersInAnEditBoxStopTheCommand() {
    Session s;
    s.Edit(IDC_TARGET_BYTES)->setText(QStringLiteral("12k"));
    // The exchange comes before the picture check: no picture, yet the integer message.
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList{QString::fromUtf8(ui::kIntegerPrompt)});
    QCOMPARE(s.dialog->focusWidget(), s.dialog->GetDlgItem(IDC_TARGET_BYTES));

    s.LoadPicture(DataFile("imagemagick-rose-rgb24.bmp"));
    s.Edit(IDC_TARGET_BYTES)->setText(QStringLiteral("800"));
    s.Edit(IDC_MAX_WIDTH)->setText(QStringLiteral("宽"));
    s.Click(IDC_GRAY_COMPRESS);
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages().size(), 3);
    QCOMPARE(s.watcher->Messages().last(), QString::fromUtf8(ui::kIntegerPrompt));
    QCOMPARE(s.dialog->focusWidget(), s.dialog->GetDlgItem(IDC_MAX_WIDTH));

    // A number the field cannot hold is said to be one, rather than used as another number.
    s.SetBox("99999999999", "137", "100");
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages().size(), 4);
    QCOMPARE(s.watcher->Messages().last(), QString::fromUtf8(ui::kIntegerRangePrompt));
    QCOMPARE(s.dialog->focusWidget(), s.dialog->GetDlgItem(IDC_TARGET_BYTES));
    QCOMPARE(s.Edit(IDC_TARGET_BYTES)->selectedText(), QStringLiteral("99999999999"));
    QVERIFY(!s.Compact());
    QVERIFY(!s.Result());
    QVERIFY(IsBlank(s.Frame(IDC_RESULT_PREVIEW)));
}

void DesktopAppTest::colourCompressionEndToEnd() {
    Session s;
    QTemporaryDir pictures;
    const QString first =
        WriteQuad(pictures.filePath("a.png"), qRgb(255, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 255), qRgb(250, 250, 250));
    const QString second =
        WriteQuad(pictures.filePath("b.bmp"), qRgb(255, 255, 0), qRgb(0, 0, 0), qRgb(128, 0, 128), qRgb(0, 200, 200));

    s.LoadPicture(first);  // a PNG, shown as well as a BMP would be
    VerifyStretched(s.Frame(IDC_PICTURE_PREVIEW), QImage(first));
    QVERIFY(IsBlank(s.Frame(IDC_RESULT_PREVIEW)));

    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList());
    const QByteArray compact = ReadAll(s.Path("comp.img"));
    QVERIFY(compact.size() > int(ostrel::kCompactHeaderSize));
    QCOMPARE(quint8(compact[0]), ostrel::kKindColor);
    const QImage result(s.Path("compress.bmp"));
    QCOMPARE(result.size(), QSize(2, 2));  // inside the box: never enlarged
    VerifyStretched(s.Frame(IDC_RESULT_PREVIEW), result);

    // A new picture replaces the left frame; the right one keeps the last result.
    s.LoadPicture(second);
    VerifyStretched(s.Frame(IDC_PICTURE_PREVIEW), QImage(second));
    VerifyStretched(s.Frame(IDC_RESULT_PREVIEW), result);

    // A real photograph aimed at the default 1200 bytes.
    s.LoadPicture(DataFile("jpegdec-tower.jpg"));
    QVERIFY(!IsBlank(s.Frame(IDC_PICTURE_PREVIEW)));
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList());
    const qint64 size = QFileInfo(s.Path("comp.img")).size();
    QVERIFY2(size > 600 && size <= 1200, qPrintable(QString::number(size)));
    const QImage tower(s.Path("compress.bmp"));
    QCOMPARE(tower.size(), QSize(100, 100));  // 512 x 512 into 100 wide, 137 high
    QCOMPARE(Colours(s.Frame(IDC_RESULT_PREVIEW)) - Colours(tower), QSet<QRgb>());
}

void DesktopAppTest::grayCompressionLeavesTheDecodedResult() {
    Session s;
    s.LoadPicture(DataFile("skimage-chelsea-rgb24.bmp"));
    s.Click(IDC_GRAY_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList());

    QCOMPARE(quint8(ReadAll(s.Path("comp.img"))[0]), ostrel::kKindColor);  // three equal components
    const QImage result(s.Path("compress.bmp"));
    // The fitted size, so not the full-size grayscale copy that went before it.
    const ostrel::PictureSize fitted = ostrel::FitIntoBox({451, 300}, 137, 100);
    QCOMPARE(result.size(), QSize(fitted.width, fitted.height));
    for (QRgb colour : Colours(result)) {
        QCOMPARE(qRed(colour), qGreen(colour));
        QCOMPARE(qGreen(colour), qBlue(colour));
    }
    QVERIFY(Colours(result).size() > 16);  // a photograph, not a blank
    QCOMPARE(Colours(s.Frame(IDC_RESULT_PREVIEW)) - Colours(result), QSet<QRgb>());
}

void DesktopAppTest::boxValuesReachThePipelineUnchanged_data() {
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QSize>("expected");
    // skimage-chelsea: 451 x 300.
    QTest::newRow("zero height: full size") << "0"
                                            << "100" << QSize(451, 300);
    QTest::newRow("negative height: width only") << "-1"
                                                 << "100" << QSize(100, 66);
    QTest::newRow("blanks and sign") << " +150 "
                                     << "\t-7" << QSize(225, 150);
}

void DesktopAppTest::boxValuesReachThePipelineUnchanged() {
    QFETCH(QString, height);
    QFETCH(QString, width);
    QFETCH(QSize, expected);
    Session s;
    s.LoadPicture(DataFile("skimage-chelsea.png"));
    s.Edit(IDC_MAX_HEIGHT)->setText(height);
    s.Edit(IDC_MAX_WIDTH)->setText(width);
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList());
    QCOMPARE(QImage(s.Path("compress.bmp")).size(), expected);
}

void DesktopAppTest::failedCompressionSaysWhyAndKeepsTheResult_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("note");  // what the left frame says at load time
    QTest::addColumn<bool>("gray");
    const QByteArray rose = ReadAll(DataFile("imagemagick-rose-rgb24.bmp"));
    QTest::newRow("not a picture, colour")
        << "broken.png" << QByteArray("not a picture at all") << QStringLiteral("无法显示预览") << false;
    QTest::newRow("not a picture, gray") << "broken.bmp" << QByteArray("BM but nothing more")
                                         << QStringLiteral("无法显示预览") << true;
    // Shown (it is a picture), but picture names are matched case-sensitively: said at load time.
    QTest::newRow("capital extension") << "rose.BMP" << rose << QStringLiteral("扩展名不是 bmp") << false;
}

void DesktopAppTest::failedCompressionSaysWhyAndKeepsTheResult() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, note);
    QFETCH(bool, gray);
    Session s;
    s.LoadPicture(DataFile("imagemagick-rose.png"));
    QCOMPARE(s.dialog->PictureNote(), QString());
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList());
    const QByteArray compact = ReadAll(s.Path("comp.img"));
    const QByteArray result = ReadAll(s.Path("compress.bmp"));
    const QImage resultFrame = s.Frame(IDC_RESULT_PREVIEW);

    QTemporaryDir pictures;
    const QString bad = pictures.filePath(name);
    {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    s.LoadPicture(bad);
    QVERIFY2(s.dialog->PictureNote().startsWith(note), qPrintable(s.dialog->PictureNote()));
    QVERIFY(!IsBlank(s.Frame(IDC_PICTURE_PREVIEW)));  // the picture, or the note in its place
    s.Click(gray ? IDC_GRAY_COMPRESS : IDC_COLOR_COMPRESS);

    QCOMPARE(s.watcher->Messages().size(), 1);
    const QString message = s.watcher->Messages().constFirst();
    QVERIFY2(message.startsWith(QStringLiteral("压缩失败：\n")) && message.contains(name), qPrintable(message));
    // The reason in the dialog's language, not the English one that ostrel-cli prints.
    QTemporaryDir scratch;
    ostrel::CompressionRequest request;
    request.picturePath = QFile::encodeName(bad).toStdString();
    request.compactPath = QFile::encodeName(scratch.filePath("c.img")).toStdString();
    request.resultPath = QFile::encodeName(scratch.filePath("c.bmp")).toStdString();
    try {
        gray ? ostrel::RunGrayCompression(request) : ostrel::RunColorCompression(request);
        QFAIL("the pipeline took the file");
    } catch (const ostrel::Error& error) {
        QVERIFY2(!message.contains(QString::fromStdString(error.reason())), qPrintable(message));
        QVERIFY(error.kind() != ostrel::ErrorKind::Other);
    }
    QCOMPARE(ReadAll(s.Path("comp.img")), compact);
    QCOMPARE(ReadAll(s.Path("compress.bmp")), result);
    QCOMPARE(s.Frame(IDC_RESULT_PREVIEW), resultFrame);
}

// Off at start. With the AV1 item checked, checking it writes another AV1 file, still within the
// target and of the kind, whose decoded picture is the result; unchecked again, the default
// effort's file again. JPEG-2000 files do not change.
void DesktopAppTest::systemMenuBestQualityItemChangesTheAv1File() {
    Session s;
    QAction* best = s.dialog->GetSystemMenu()->Item(IDM_BEST_QUALITY);
    QVERIFY(best);
    QVERIFY(best->isCheckable());
    QVERIFY(!best->isChecked());
    s.LoadPicture(DataFile("skimage-chelsea-rgb24.bmp"));
    // A small box, where the best effort finds a closer file, so that the test stays quick under
    // emulation (the best effort is several times slower).
    s.Edit(IDC_TARGET_BYTES)->setText(QStringLiteral("150"));
    s.Edit(IDC_MAX_HEIGHT)->setText(QStringLiteral("40"));
    s.Edit(IDC_MAX_WIDTH)->setText(QStringLiteral("40"));
    const auto compress = [&] {
        s.Click(IDC_COLOR_COMPRESS);
        return ReadAll(s.Path("comp.img"));
    };
    const QByteArray jpeg2000 = compress();
    best->trigger();
    QVERIFY(best->isChecked());
    QCOMPARE(compress(), jpeg2000);
    best->trigger();

    s.dialog->GetSystemMenu()->Item(IDM_AV1_KIND)->trigger();
    const QByteArray byDefault = compress();
    best->trigger();
    const QByteArray closest = compress();
    QCOMPARE(s.watcher->Messages(), QStringList());
    QVERIFY(closest != byDefault);
    QCOMPARE(quint8(closest[0]), ostrel::kKindAv1Color);
    QVERIFY2(closest.size() <= 150, qPrintable(QString::number(closest.size())));
    const auto decoded = [](const QByteArray& compact) {
        return ostrel::DecodeCompact(ostrel::Bytes(compact.begin(), compact.end()), "comp.img");
    };
    const QImage result(s.Path("compress.bmp"));
    QCOMPARE(result.size(), QSize(decoded(closest).width, decoded(closest).height));
    best->trigger();
    QVERIFY(!best->isChecked());
    QCOMPARE(compress(), byDefault);
}

// Off at start; checked, both buttons write AV1 files within the target (gray as the AV1 gray
// kind), the result is their decoded picture and its tooltip names the kind; a target that no AV1
// file meets is refused in the dialog's words, writing nothing; unchecked again, JPEG-2000 as
// before.
void DesktopAppTest::systemMenuAv1ItemSwitchesTheKind() {
    Session s;
    QAction* item = s.dialog->GetSystemMenu()->Item(IDM_AV1_KIND);
    QVERIFY(item);
    QVERIFY(item->isCheckable());
    QVERIFY(!item->isChecked());
    s.LoadPicture(DataFile("skimage-chelsea-rgb24.bmp"));
    s.Edit(IDC_TARGET_BYTES)->setText(QStringLiteral("600"));

    item->trigger();  // as a click in the menu does
    QVERIFY(item->isChecked());
    for (auto [button, kind] :
         {std::pair{IDC_COLOR_COMPRESS, ostrel::kKindAv1Color}, {IDC_GRAY_COMPRESS, ostrel::kKindAv1Gray}}) {
        s.Click(button);
        QCOMPARE(s.watcher->Messages(), QStringList());
        const QByteArray compact = ReadAll(s.Path("comp.img"));
        QCOMPARE(quint8(compact[0]), kind);
        QVERIFY2(compact.size() <= 600 && compact.size() > 500, qPrintable(QString::number(compact.size())));
        const ostrel::Image decoded = ostrel::DecodeCompact(ostrel::Bytes(compact.begin(), compact.end()), "comp.img");
        const QImage result(s.Path("compress.bmp"));
        QCOMPARE(result.size(), QSize(decoded.width, decoded.height));
        const QString tip = s.dialog->GetDlgItem(IDC_RESULT_PREVIEW)->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("类型：AV1（在系统菜单中选的")), qPrintable(tip));
    }

    const QByteArray before = ReadAll(s.Path("comp.img"));
    for (const char* target : {"20", "0", "-5"}) {
        s.Edit(IDC_TARGET_BYTES)->setText(QString::fromLatin1(target));
        const qsizetype shown = s.watcher->Messages().size();
        s.Click(IDC_COLOR_COMPRESS);
        QCOMPARE(s.watcher->Messages().size(), shown + 1);
        const QString message = s.watcher->Messages().last();
        QVERIFY2(message.contains(QStringLiteral("图片大小 %1 字节太小").arg(QString::fromLatin1(target))) &&
                     message.contains(QStringLiteral("AV1 压缩文件最小也比它大")),
                 qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("bytes")), qPrintable(message));  // no English left in it
        QCOMPARE(ReadAll(s.Path("comp.img")), before);
    }

    item->trigger();
    QVERIFY(!item->isChecked());
    s.Edit(IDC_TARGET_BYTES)->setText(QStringLiteral("600"));
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(quint8(ReadAll(s.Path("comp.img"))[0]), ostrel::kKindColor);
    QVERIFY(s.dialog->GetDlgItem(IDC_RESULT_PREVIEW)->toolTip().contains(QStringLiteral("类型：JPEG-2000（默认）")));
}

// 复制为文本 and 保存二维码… wait for a compact file; the text on the clipboard and the saved QR
// code both give back comp.img's bytes; 从二维码打开… in a fresh dialog writes them into its
// comp.img and shows the decoded picture, and a picture of no QR code changes nothing.
void DesktopAppTest::systemMenuSendsAndReadsQrCodesAndText() {
#ifndef OSTREL_HAVE_QR
    QSKIP("this build has no QR libraries");
#else
    QTemporaryDir pictures;
    const QString qrPath = pictures.filePath("comp.png");
    QByteArray compactBytes;
    {
        Session s;
        ui::SystemMenu* menu = s.dialog->GetSystemMenu();
        QAction* copy = menu->Item(IDM_COPY_AS_TEXT);
        QAction* save = menu->Item(IDM_SAVE_QR_CODE);
        QAction* open = menu->Item(IDM_OPEN_QR_CODE);
        QVERIFY(copy && save && open);
        QCOMPARE(copy->text(), QStringLiteral("复制为文本(&T)"));
        QCOMPARE(save->text(), QStringLiteral("保存二维码(&Q)..."));
        QCOMPARE(open->text(), QStringLiteral("从二维码打开(&O)..."));
        QVERIFY(!copy->isEnabled());
        QVERIFY(!save->isEnabled());
        QVERIFY(open->isEnabled());

        s.LoadPicture(DataFile("skimage-chelsea-rgb24.bmp"));
        s.Click(IDC_COLOR_COMPRESS);
        QVERIFY(copy->isEnabled() && save->isEnabled());
        compactBytes = ReadAll(s.Path("comp.img"));
        const ostrel::Bytes compact(compactBytes.begin(), compactBytes.end());

        copy->trigger();
        const QString text = QGuiApplication::clipboard()->text();
        QCOMPARE(ostrel::FromText(text.toStdString()), compact);
        QCOMPARE(s.watcher->Messages().constLast(),
                 QStringLiteral("已把压缩文件的文本形式复制到剪贴板（%1 个字符）").arg(text.size()));

        s.watcher->ChooseFile(qrPath);
        save->trigger();
        QVERIFY2(s.watcher->Messages().constLast().startsWith(QStringLiteral("二维码已保存：版本 ")),
                 qPrintable(s.watcher->Messages().constLast()));
        QVERIFY(s.watcher->Messages().constLast().contains(QStringLiteral("共 1 个符号")));
    }  // one dialog at a time: each watcher answers whatever modal window it meets

    Session other;
    QVERIFY(!other.dialog->GetSystemMenu()->Item(IDM_SAVE_QR_CODE)->isEnabled());
    other.watcher->ChooseFile(qrPath);
    other.dialog->GetSystemMenu()->Item(IDM_OPEN_QR_CODE)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !other.dialog->IsBusy(); }, 120000));
    QCOMPARE(other.watcher->Messages(), QStringList());
    QCOMPARE(ReadAll(other.Path("comp.img")), compactBytes);
    const QImage result(other.Path("compress.bmp"));
    QCOMPARE(Colours(other.Frame(IDC_RESULT_PREVIEW)) - Colours(result), QSet<QRgb>());
    QVERIFY(!IsBlank(other.Frame(IDC_RESULT_PREVIEW)));
    QVERIFY(other.dialog->GetSystemMenu()->Item(IDM_COPY_AS_TEXT)->isEnabled());

    // A picture of no QR code: said, and comp.img keeps what it held.
    other.watcher->ChooseFile(DataFile("skimage-coffee.png"));
    other.dialog->GetSystemMenu()->Item(IDM_OPEN_QR_CODE)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !other.dialog->IsBusy(); }, 120000));
    QVERIFY2(other.watcher->Messages().constLast().startsWith(QStringLiteral("读取二维码失败：\n")),
             qPrintable(other.watcher->Messages().constLast()));
    QCOMPARE(ReadAll(other.Path("comp.img")), compactBytes);
#endif
}

void DesktopAppTest::cancelledFileDialogChangesNothing() {
    Session s;
    s.Button(IDC_LOAD_PICTURE)->click();  // nothing queued: the watcher cancels
    QCOMPARE(s.watcher->Seen().size(), 1);
    QCOMPARE(s.watcher->Seen()[0].kind, SeenWindow::Kind::FileDialog);
    QCOMPARE(s.watcher->Seen()[0].nameFilters,
             ui::QtNameFilters(QStringLiteral("位图文件 (*.bmp)|*.bmp|所有文件 (*.*)|*.*||")));
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList{kNoPicture});
}

void DesktopAppTest::systemMenuOpensTheAboutBox() {
    Session s;
    QMenu* menu = s.dialog->GetSystemMenu()->Popup();
    const QList<QAction*> items = menu->actions();
    // The channel items follow in a build with the QR libraries.
    QCOMPARE(items.size(), s.dialog->GetSystemMenu()->Item(IDM_OPEN_QR_CODE) ? 9 : 6);
    QVERIFY(items[2]->isSeparator());
    QCOMPARE(items[3]->text(), QStringLiteral("关于 Ostrel(&A)..."));
    QCOMPARE(items[3]->data().toUInt(), IDM_ABOUTBOX);
    QCOMPARE(items[4]->data().toUInt(), IDM_AV1_KIND);
    QCOMPARE(items[5]->text(), QStringLiteral("最佳质量（较慢）"));
    QCOMPARE(items[5]->data().toUInt(), IDM_BEST_QUALITY);

    QTest::keyClick(s.dialog->focusWidget(), Qt::Key_Space, Qt::AltModifier);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    bool checked = false;
    s.watcher->OnNextDialog([&](QDialog& about) {
        QCOMPARE(QApplication::activeModalWidget(), &about);
        QCOMPARE(about.windowTitle(), QStringLiteral("关于 Ostrel"));
        QCOMPARE(about.size(), QSize(353, 83));
        QStringList texts;
        for (QLabel* label : about.findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        QVERIFY(texts.contains(QStringLiteral("Ostrel " OSTREL_VERSION " 版")));
        const QList<QLabel*> labels = about.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); }));
        auto* ok = static_cast<CAboutDlg&>(about).Button(ui::IDOK);
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        QVERIFY(ok->isDefault());
        checked = true;
        QTest::keyClick(&about, Qt::Key_Return);  // the default button ends it
    });
    items[3]->trigger();
    QVERIFY(checked);
    QCOMPARE(s.watcher->Seen().size(), 1);
    QCOMPARE(s.watcher->Seen()[0].objectName, QStringLiteral("IDD_%1").arg(IDD_ABOUTBOX));
    QVERIFY(s.dialog->isVisible());
}

void DesktopAppTest::enterAndEscapeEndTheDialog() {
    {
        Session s;
        s.Edit(IDC_MAX_HEIGHT)->setFocus();
        s.Edit(IDC_MAX_HEIGHT)->setText(QStringLiteral("x"));
        QTest::keyClick(s.Edit(IDC_MAX_HEIGHT), Qt::Key_Return);
        QVERIFY(s.dialog->isVisible());
        QCOMPARE(s.watcher->Messages(), QStringList{QString::fromUtf8(ui::kIntegerPrompt)});
        s.Edit(IDC_MAX_HEIGHT)->setText(QStringLiteral("80"));
        QTest::keyClick(s.Edit(IDC_MAX_HEIGHT), Qt::Key_Return);
        QVERIFY(!s.dialog->isVisible());
        QCOMPARE(s.dialog->result(), ui::IDOK);
        QVERIFY(!s.Compact());  // OK ends the dialog and compresses nothing
    }
    {
        Session s;
        QTest::keyClick(s.Edit(IDC_TARGET_BYTES), Qt::Key_Escape);
        QVERIFY(!s.dialog->isVisible());
        QCOMPARE(s.dialog->result(), ui::IDCANCEL);
    }
    {
        Session s;
        s.dialog->GetSystemMenu()->Item(ui::SC_CLOSE)->trigger();
        QVERIFY(!s.dialog->isVisible());
        QCOMPARE(s.dialog->result(), ui::IDCANCEL);
    }
}

void DesktopAppTest::programFolderFallsBackToDataHome() {
    QTemporaryDir writable;
    QTemporaryDir dataHome;
    QCOMPARE(ChooseProgramFolder(writable.path(), dataHome.path()), writable.path());
    QVERIFY(QDir(writable.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // A folder nobody can create files in: below a plain file.
    const QString file = writable.filePath("plain");
    QFile(file).open(QIODevice::WriteOnly);
    const QString chosen = ChooseProgramFolder(file + "/bin", dataHome.path());
    QCOMPARE(chosen, dataHome.filePath("Ostrel"));
    QVERIFY(QFileInfo(chosen).isDir());

    // An installed program uses the data home even where it could write beside itself (run as
    // root from /usr/bin), so that removing the package leaves nothing behind there.
    const QString installed = writable.filePath("bin");
    QVERIFY(QDir().mkpath(installed));
    for (const QString& spelling : {installed, installed + "/", writable.path() + "/./bin"})
        QCOMPARE(ChooseProgramFolder(spelling, dataHome.path(), {"/opt/elsewhere/bin", installed}), chosen);
    QVERIFY(QDir(installed).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(InstalledBinFolders().contains(QStringLiteral("/usr/bin")));
    QCOMPARE(ChooseProgramFolder(QStringLiteral("/usr/bin"), dataHome.path()), chosen);
}

void DesktopAppTest::initInstanceRunsTheDialogAndEnds() {
    COstrelApp app;
    QPointer<QWidget> seen;
    bool found = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, &closer, [&] {
        if (auto* dialog = qobject_cast<COstrelDlg*>(QApplication::activeModalWidget())) {
            seen = dialog;
            found = true;
            QCOMPARE(app.GetMainWnd(), dialog);
            dialog->reject();
        }
    });
    closer.start(5);
    QVERIFY(!app.InitInstance());
    QVERIFY(found);
    QVERIFY(seen.isNull());  // the dialog was a local of InitInstance() and is gone
    QCOMPARE(app.GetMainWnd(), nullptr);
}

// A compression that waits on its worker thread until the test lets it go, then runs the real
// sequence.
void DesktopAppTest::dialogAnswersWhileCompressing() {
    Session s;
    s.LoadPicture(DataFile("imagemagick-rose.png"));
    Gate gate;
    auto slow = [&gate](const ostrel::CompressionRequest& request) {
        gate.Pass();
        return ostrel::CompressInColor(request);
    };
    s.dialog->SetCompressionSequences(slow, slow);

    s.Button(IDC_COLOR_COMPRESS)->click();
    QVERIFY(s.dialog->IsBusy());
    for (int id :
         {IDC_LOAD_PICTURE, IDC_COLOR_COMPRESS, IDC_GRAY_COMPRESS, IDC_TARGET_BYTES, IDC_MAX_HEIGHT, IDC_MAX_WIDTH})
        QVERIFY2(!s.dialog->GetDlgItem(id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(s.dialog->cursor().shape(), Qt::BusyCursor);
    QVERIFY(gate.WaitUntilReached());
    QVERIFY(gate.PassedOn() != QThread::currentThread());

    // The frames repaint and the keyboard is answered while the sequence waits.
    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter(&paints);
    s.dialog->GetDlgItem(IDC_PICTURE_PREVIEW)->installEventFilter(&counter);
    s.dialog->Invalidate();
    QTRY_VERIFY(paints > 0);
    QVERIFY(!IsBlank(s.Frame(IDC_PICTURE_PREVIEW)));
    QMenu* menu = s.dialog->GetSystemMenu()->Popup();
    // The offscreen platform gives the focus back to no window once a file dialog has closed.
    QApplication::setActiveWindow(s.dialog.get());
    QTRY_COMPARE(QApplication::activeWindow(), s.dialog.get());
    QTest::keyClick(s.dialog.get(), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    // Enter and Escape while busy do nothing: the run's result is what the user waits for. (A key
    // pressed by accident, into a disabled box, once ended the dialog with the run.)
    QTest::keyClick(s.dialog.get(), Qt::Key_Return);
    QTest::keyClick(s.dialog.get(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(s.dialog.get(), Qt::Key_Escape);
    gate.Open();
    QVERIFY(QTest::qWaitFor([&] { return !s.dialog->IsBusy(); }, 60000));
    QVERIFY(s.dialog->isVisible());
    QVERIFY(s.Compact());

    // The close box during a run: the dialog stays until the sequence has finished its files.
    Gate second;
    auto slower = [&second](const ostrel::CompressionRequest& request) {
        second.Pass();
        return ostrel::CompressInColor(request);
    };
    s.dialog->SetCompressionSequences(slower, slower);
    QVERIFY(QFile::remove(s.Path("comp.img")));
    s.Button(IDC_GRAY_COMPRESS)->click();
    QVERIFY(second.WaitUntilReached());
    s.dialog->close();
    QVERIFY(s.dialog->isVisible());
    QVERIFY(!s.Compact());

    second.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isVisible(), 60000);
    QCOMPARE(s.dialog->result(), ui::IDCANCEL);
    QCOMPARE(s.watcher->Messages(), QStringList());
    const QByteArray compact = ReadAll(s.Path("comp.img"));
    QVERIFY(compact.size() > int(ostrel::kCompactHeaderSize));
    // Complete files: the compact file decodes to the picture now in compress.bmp.
    const ostrel::Image decoded = ostrel::DecodeCompact(ostrel::Bytes(compact.begin(), compact.end()), "comp.img");
    QCOMPARE(QImage(s.Path("compress.bmp")).size(), QSize(decoded.width, decoded.height));
}

namespace {

// A flat colour picture written through the picture layer, without going through Qt.
void WriteFlatPicture(const QString& path, int width, int height, ostrel::PictureFormat format) {
    ostrel::PictureData data;
    data.width = width;
    data.height = height;
    data.bitsPerPixel = 24;
    data.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < data.pixels.size(); i += 3) {
        data.pixels[i] = 200;
        data.pixels[i + 1] = 40;
        data.pixels[i + 2] = 90;
    }
    ostrel::Picture(std::move(data)).Save(QFile::encodeName(path).toStdString(), format);
}

}  // namespace

// 6000 x 6000 colour pixels take 144 MB as a Qt image, over Qt's 128 MB allocation limit.
void DesktopAppTest::previewOfPictureOverQtsLimit() {
    QTemporaryDir pictures;
    const QString big = pictures.filePath("big.png");
    WriteFlatPicture(big, 6000, 6000, ostrel::PictureFormat::Png);
    QVERIFY(QImageReader(big).read().isNull());  // Qt alone refuses it

    Session s;
    s.LoadPicture(big);
    QCOMPARE(s.dialog->PictureNote(), QString());
    QCOMPARE(Colours(s.Frame(IDC_PICTURE_PREVIEW)) - QSet<QRgb>{qRgb(0, 0, 0)}, QSet<QRgb>{qRgb(200, 40, 90)});
}

// With Qt's limit lowered the same way, the result frame shows a full-size result (box -1 x -1)
// and the left frame a JPEG and a BMP; a file nobody can read gets a note in its frame.
void DesktopAppTest::previewsWhereQtRefusesTheReader() {
    const int previous = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);  // megabytes
    struct Restore {
        int limit;
        ~Restore() { QImageReader::setAllocationLimit(limit); }
    } restore{previous};

    QTemporaryDir pictures;
    const QString bmp = pictures.filePath("flat.bmp");
    WriteFlatPicture(bmp, 700, 500, ostrel::PictureFormat::Bmp);
    QVERIFY(QImageReader(bmp).read().isNull());

    Session s;
    s.LoadPicture(DataFile("mate-FreshFlower.jpg"));
    QCOMPARE(s.dialog->PictureNote(), QString());
    QVERIFY(Colours(s.Frame(IDC_PICTURE_PREVIEW)).size() > 50);

    s.LoadPicture(bmp);
    QCOMPARE(s.dialog->PictureNote(), QString());
    QCOMPARE(Colours(s.Frame(IDC_PICTURE_PREVIEW)) - QSet<QRgb>{qRgb(0, 0, 0)}, QSet<QRgb>{qRgb(200, 40, 90)});
    s.SetBox("20000", "-1", "-1");
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages(), QStringList());
    QCOMPARE(QImageReader(s.Path("compress.bmp")).size(), QSize(700, 500));
    QCOMPARE(s.dialog->ResultNote(), QString());
    const QSet<QRgb> result = Colours(s.Frame(IDC_RESULT_PREVIEW)) - QSet<QRgb>{qRgb(0, 0, 0)};
    QVERIFY(!result.isEmpty());
    for (QRgb colour : result) {  // flat, give or take the coder's rounding
        QVERIFY(std::abs(qRed(colour) - 200) <= 3 && std::abs(qGreen(colour) - 40) <= 3 &&
                std::abs(qBlue(colour) - 90) <= 3);
    }
}

void DesktopAppTest::figuresOfTheRun() {
    Session s;
    s.LoadPicture(DataFile("jpegdec-tower.jpg"));
    s.Click(IDC_COLOR_COMPRESS);
    const qint64 size = QFileInfo(s.Path("comp.img")).size();
    const QString title = s.dialog->windowTitle();
    // The figures first, so that a narrow title bar cuts the program's name rather than them; the
    // path only in the tooltip.
    QCOMPARE(title, QStringLiteral("%1/1200 字节 - 100×100 - Ostrel").arg(size));
    QVERIFY(!title.contains(QStringLiteral("最小")));
    const QString tip = s.dialog->GetDlgItem(IDC_RESULT_PREVIEW)->toolTip();
    for (const QString& expected : {s.Path("comp.img"), s.Path("compress.bmp"), QStringLiteral("%1 字节").arg(size),
                                    QStringLiteral("512×512"), QStringLiteral("100×100")})
        QVERIFY2(tip.contains(expected), qPrintable(tip + QStringLiteral(" / ") + expected));
}

void DesktopAppTest::targetBelowTheSmallestFile() {
    // The empty layer has one length whatever the picture's size.
    for (int components : {1, 3}) {
        ostrel::Image picture{37, 23, components, std::vector<std::uint8_t>(37u * 23u * components, 77)};
        const auto smallest =
            ostrel::ShrinkCodestream(ostrel::EncodeCodestream(picture, ostrel::EncodeOptions{0.0})).size();
        QCOMPARE(SmallestCompactSize(components), std::uint64_t(smallest));
    }
    QVERIFY(SmallestCompactSize(1) < SmallestCompactSize(3));

    Session s;
    s.LoadPicture(DataFile("skimage-coffee.png"));
    const std::uint64_t smallest = SmallestCompactSize(3);  // the desktop writes three components
    for (const std::int64_t target : {std::int64_t(smallest) - 1, std::int64_t(1), std::int64_t(-5)}) {
        s.SetBox(QByteArray::number(target).constData(), "137", "100");
        s.Click(IDC_COLOR_COMPRESS);
        QCOMPARE(std::uint64_t(QFileInfo(s.Path("comp.img")).size()), smallest);
        QVERIFY2(s.dialog->windowTitle().contains(QStringLiteral("目标低于最小文件")),
                 qPrintable(s.dialog->windowTitle()));
        QVERIFY(s.dialog->GetDlgItem(IDC_RESULT_PREVIEW)
                    ->toolTip()
                    .contains(QStringLiteral("最小文件 %1 字节").arg(smallest)));
    }
    s.SetBox(QByteArray::number(qulonglong(smallest)).constData(), "137", "100");
    s.Click(IDC_GRAY_COMPRESS);
    QVERIFY(!s.dialog->windowTitle().contains(QStringLiteral("最小")));
}

void DesktopAppTest::refusedExtensionIsSaidAtLoad_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    QTest::newRow("TOWER.JPG") << "TOWER.JPG" << true;
    QTest::newRow("tower.Jpeg") << "tower.Jpeg" << true;
    QTest::newRow("another format's extension") << "tower.gif" << true;
    QTest::newRow("tower.jpg") << "tower.jpg" << false;
    QTest::newRow("tower.jpeg") << "tower.jpeg" << false;
}

void DesktopAppTest::refusedExtensionIsSaidAtLoad() {
    QFETCH(QString, name);
    QFETCH(bool, refused);
    QTemporaryDir pictures;
    const QString path = pictures.filePath(name);
    QVERIFY(QFile::copy(DataFile("jpegdec-tower.jpg"), path));
    Session s;
    s.LoadPicture(path);
    QVERIFY(Colours(s.Frame(IDC_PICTURE_PREVIEW)).size() > 20);  // shown all the same
    QCOMPARE(s.dialog->PictureNote().contains(QStringLiteral("扩展名不是 bmp、jpg、jpeg 或 png（区分大小写）")),
             refused);
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages().size(), refused ? 1 : 0);
    QCOMPARE(s.Compact(), !refused);
}

void DesktopAppTest::failureSaysTheActualCause_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing") << "missing"
                             << "文件不存在";
    QTest::newRow("in a missing folder") << "missing folder"
                                         << "它所在的文件夹不存在";
    QTest::newRow("a folder") << "folder"
                              << "这是一个文件夹";
    QTest::newRow("no permission") << "no permission"
                                   << "没有权限";
    QTest::newRow("disk full") << "disk full"
                               << "磁盘已满";
    QTest::newRow("picture reader, a folder") << "picture folder"
                                              << "这是一个文件夹";
    QTest::newRow("picture reader, missing") << "picture missing"
                                             << "不存在";
}

// The cause the system gave, not a list of what it might have been.
void DesktopAppTest::failureSaysTheActualCause() {
    QFETCH(QString, what);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const std::string missing = QFile::encodeName(dir.filePath("none.bmp")).toStdString();
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    const std::string locked = QFile::encodeName(dir.filePath("locked.bmp")).toStdString();
    if (what == "no permission") {
        if (::geteuid() == 0) QSKIP("permissions do not stop root");
        ostrel::WriteFileAtomically(locked, ostrel::Bytes{1, 2, 3});
        QVERIFY(QFile::setPermissions(QFile::decodeName(locked.c_str()), QFileDevice::Permissions()));
    }
    if (what == "disk full" && !QFileInfo::exists("/dev/full")) QSKIP("no /dev/full here");
    const std::map<QString, std::function<void()>> fail{
        {"missing", [&] { ostrel::ReadWholeFile(missing); }},
        {"missing folder", [&] { ostrel::WriteFileAtomically(missing + "/x/c.img", ostrel::Bytes{1}); }},
        {"folder", [&] { ostrel::ReadWholeFile(folder); }},
        {"no permission", [&] { ostrel::ReadWholeFile(locked); }},
        {"disk full", [&] { ostrel::WriteFileAtomically("/dev/full", ostrel::Bytes(100000, 7)); }},
        {"picture folder", [&] { ostrel::Picture().Load(folder, ostrel::PictureFormat::Bmp); }},
        {"picture missing", [&] { ostrel::Picture().Load(missing, ostrel::PictureFormat::Bmp); }},
    };
    try {
        fail.at(what)();
        QFAIL("no failure");
    } catch (const ostrel::Error& error) {
        const QString text = ui::FailureText(error);
        QVERIFY2(text.contains(cause), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("或")), qPrintable(text));  // no list of possibilities
        QVERIFY2(text.contains(QFile::decodeName(error.file().c_str())), qPrintable(text));
    }
    if (what != "folder") return;

    // The same in the dialog: a folder named "comp.img" stops the run, and the message says so.
    Session s;
    QVERIFY(QDir().mkpath(s.Path("comp.img")));
    s.LoadPicture(DataFile("imagemagick-rose.png"));
    s.Click(IDC_COLOR_COMPRESS);
    QCOMPARE(s.watcher->Messages().size(), 1);
    const QString message = s.watcher->Messages().constFirst();
    QVERIFY2(message.contains(s.Path("comp.img")) && message.contains(cause), qPrintable(message));
}

// A JPEG cut short is shown as far as it goes, with a note that it is incomplete.
void DesktopAppTest::truncatedJpegPreviewSaysSo() {
    QTemporaryDir pictures;
    const QByteArray whole = ReadAll(DataFile("jpegdec-tower.jpg"));
    const QString cut = pictures.filePath("cut.jpg");
    const QString padded = pictures.filePath("padded.jpg");
    {
        QFile file(cut);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(whole.left(whole.size() * 6 / 10));
        QFile other(padded);  // whole, with the zero padding some cameras add
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(whole + QByteArray(64, '\0'));
    }
    Session s;
    s.LoadPicture(cut);
    QCOMPARE(s.dialog->PictureNote(), QString::fromUtf8(kTruncatedNote));
    // The top of the frame shows the tower's top rows; the note is over the bottom.
    const QImage frame = s.Frame(IDC_PICTURE_PREVIEW);
    QVERIFY(Colours(frame.copy(1, 1, frame.width() - 2, frame.height() / 3)).size() > 20);

    s.LoadPicture(padded);
    QCOMPARE(s.dialog->PictureNote(), QString());
    s.LoadPicture(DataFile("jpegdec-tower.jpg"));
    QCOMPARE(s.dialog->PictureNote(), QString());
}

OSTREL_GUI_TEST_MAIN(DesktopAppTest)
#include "desktop_app_test.moc"
