// The Ostrel dialog driven as a user would drive it, with the real pipeline and engine, into a
// temporary program folder. A watcher owned by each dialog answers its file dialogs and closes
// its message boxes.
#include "desktop/app/about_dlg.h"
#include "desktop/app/ostrel_app.h"
#include "desktop/app/ostrel_dlg.h"
#include "desktop/app/program_folder.h"
#include "desktop/app/resource.h"
#include "desktop/app/resources.h"
#include "desktop/pipeline/pipeline.h"
#include "engine/compact_format.h"
#include "ostrel_version.h"
#include "ui/data_exchange.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/system_menu.h"
#include "ui/testing/modal_watcher.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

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

    void LoadPicture(const QString& path) {
        watcher->ChooseFile(path);
        Button(IDC_LOAD_PICTURE)->click();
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
    void enterAndEscapeEndTheDialog();
    void programFolderFallsBackToDataHome();
    void initInstanceRunsTheDialogAndEnds();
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
    s.Button(IDC_COLOR_COMPRESS)->click();
    s.Button(IDC_GRAY_COMPRESS)->click();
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
    s.Button(IDC_COLOR_COMPRESS)->click();
    QCOMPARE(s.watcher->Messages(), QStringList{QString::fromUtf8(ui::kIntegerPrompt)});
    QCOMPARE(s.dialog->focusWidget(), s.dialog->GetDlgItem(IDC_TARGET_BYTES));

    s.LoadPicture(DataFile("imagemagick-rose-rgb24.bmp"));
    s.Edit(IDC_TARGET_BYTES)->setText(QStringLiteral("800"));
    s.Edit(IDC_MAX_WIDTH)->setText(QStringLiteral("宽"));
    s.Button(IDC_GRAY_COMPRESS)->click();
    s.Button(IDC_COLOR_COMPRESS)->click();
    QCOMPARE(s.watcher->Messages().size(), 3);
    QCOMPARE(s.watcher->Messages().last(), QString::fromUtf8(ui::kIntegerPrompt));
    QCOMPARE(s.dialog->focusWidget(), s.dialog->GetDlgItem(IDC_MAX_WIDTH));
    QVERIFY(!s.Compact());
    QVERIFY(!s.Result());
    QVERIFY(IsBlank(s.Frame(IDC_RESULT_PREVIEW)));
}

void DesktopAppTest::colourCompressionEndToEnd() {
    Session s;
    QTemporaryDir pictures;
    const QString first = WriteQuad(pictures.filePath("a.png"), qRgb(255, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 255), qRgb(250, 250, 250));
    const QString second = WriteQuad(pictures.filePath("b.bmp"), qRgb(255, 255, 0), qRgb(0, 0, 0), qRgb(128, 0, 128), qRgb(0, 200, 200));

    s.LoadPicture(first);  // a PNG, shown as well as a BMP would be
    VerifyStretched(s.Frame(IDC_PICTURE_PREVIEW), QImage(first));
    QVERIFY(IsBlank(s.Frame(IDC_RESULT_PREVIEW)));

    s.Button(IDC_COLOR_COMPRESS)->click();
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
    s.Button(IDC_COLOR_COMPRESS)->click();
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
    s.Button(IDC_GRAY_COMPRESS)->click();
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
    QTest::newRow("zero height: full size") << "0" << "100" << QSize(451, 300);
    QTest::newRow("negative height: width only") << "-1" << "100" << QSize(100, 66);
    QTest::newRow("blanks and sign") << " +150 " << "\t-7" << QSize(225, 150);
}

void DesktopAppTest::boxValuesReachThePipelineUnchanged() {
    QFETCH(QString, height);
    QFETCH(QString, width);
    QFETCH(QSize, expected);
    Session s;
    s.LoadPicture(DataFile("skimage-chelsea.png"));
    s.Edit(IDC_MAX_HEIGHT)->setText(height);
    s.Edit(IDC_MAX_WIDTH)->setText(width);
    s.Button(IDC_COLOR_COMPRESS)->click();
    QCOMPARE(s.watcher->Messages(), QStringList());
    QCOMPARE(QImage(s.Path("compress.bmp")).size(), expected);
}

void DesktopAppTest::failedCompressionSaysWhyAndKeepsTheResult_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("gray");
    const QByteArray rose = ReadAll(DataFile("imagemagick-rose-rgb24.bmp"));
    QTest::newRow("not a picture, colour") << "broken.png" << QByteArray("not a picture at all") << false << false;
    QTest::newRow("not a picture, gray") << "broken.bmp" << QByteArray("BM but nothing more") << false << true;
    // Shown (Qt reads it by content), but picture names are matched case-sensitively.
    QTest::newRow("capital extension") << "rose.BMP" << rose << true << false;
}

void DesktopAppTest::failedCompressionSaysWhyAndKeepsTheResult() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, shown);
    QFETCH(bool, gray);
    Session s;
    s.LoadPicture(DataFile("imagemagick-rose.png"));
    s.Button(IDC_COLOR_COMPRESS)->click();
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
    QCOMPARE(!IsBlank(s.Frame(IDC_PICTURE_PREVIEW)), shown);
    s.Button(gray ? IDC_GRAY_COMPRESS : IDC_COLOR_COMPRESS)->click();

    QCOMPARE(s.watcher->Messages().size(), 1);
    const QString message = s.watcher->Messages().constFirst();
    QVERIFY2(message.startsWith(QStringLiteral("压缩失败：\n")) && message.contains(name), qPrintable(message));
    QCOMPARE(ReadAll(s.Path("comp.img")), compact);
    QCOMPARE(ReadAll(s.Path("compress.bmp")), result);
    QCOMPARE(s.Frame(IDC_RESULT_PREVIEW), resultFrame);
}

void DesktopAppTest::cancelledFileDialogChangesNothing() {
    Session s;
    s.Button(IDC_LOAD_PICTURE)->click();  // nothing queued: the watcher cancels
    QCOMPARE(s.watcher->Seen().size(), 1);
    QCOMPARE(s.watcher->Seen()[0].kind, SeenWindow::Kind::FileDialog);
    QCOMPARE(s.watcher->Seen()[0].nameFilters,
             ui::QtNameFilters(QStringLiteral("位图文件 (*.bmp)|*.bmp|所有文件 (*.*)|*.*||")));
    s.Button(IDC_COLOR_COMPRESS)->click();
    QCOMPARE(s.watcher->Messages(), QStringList{kNoPicture});
}

void DesktopAppTest::systemMenuOpensTheAboutBox() {
    Session s;
    QMenu* menu = s.dialog->GetSystemMenu()->Popup();
    const QList<QAction*> items = menu->actions();
    QCOMPARE(items.size(), 4);
    QVERIFY(items[2]->isSeparator());
    QCOMPARE(items[3]->text(), QStringLiteral("关于 Ostrel(&A)..."));
    QCOMPARE(items[3]->data().toUInt(), IDM_ABOUTBOX);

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

QTEST_MAIN(DesktopAppTest)
#include "desktop_app_test.moc"
