// The dialog layer on its own: a small template that has every kind of control the programs use.
#include "ui/data_exchange.h"
#include "ui/dialog.h"
#include "ui/failure_text.h"
#include "engine/error.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/system_menu.h"
#include "ui/testing/gate.h"
#include "ui/testing/modal_watcher.h"
#include "ui/testing/user_folders.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace ostrel::ui;
using ostrel::ui::testing::Gate;
using ostrel::ui::testing::ModalWatcher;
using ostrel::ui::testing::SeenWindow;

namespace {

enum : int {
    IDC_LOAD = 1000,
    IDC_FIRST = 1001,
    IDC_SECOND = 1002,
    IDC_THIRD = 1003,
    IDC_FRAME = 1004,
    IDC_SPARE = 1005
};
constexpr unsigned IDM_EXTRA = 0x10;

constexpr ControlTemplate kControls[] = {
    {IDC_LOAD, ControlKind::PushButton, "载入", {37, 175, 55, 14}, style::kTabStop},
    {IDC_FRAME, ControlKind::BlackFrame, "", {48, 13, 80, 111}, 0},
    {IDC_STATIC, ControlKind::GroupBox, "参数", {7, 131, 291, 37}, 0},
    {IDC_STATIC, ControlKind::LeftText, "第一", {23, 147, 33, 8}, style::kGroup},
    {IDC_FIRST, ControlKind::EditText, "", {60, 145, 25, 14}, style::kBorder | style::kTabStop | style::kAutoHScroll},
    {IDC_SPARE, ControlKind::PushButton, "备用", {129, 175, 50, 14}, 0},
    {IDC_SECOND, ControlKind::EditText, "", {158, 145, 23, 14}, style::kBorder | style::kTabStop | style::kAutoHScroll},
    {IDC_THIRD, ControlKind::EditText, "", {255, 145, 20, 14}, style::kBorder | style::kTabStop | style::kAutoHScroll},
};
constexpr DialogTemplate kTemplate{
    500, "试验", 308, 199, "宋体", 9, dialog_style::kSystemMenu | dialog_style::kAppWindow, kControls};

constexpr ControlTemplate kBoxControls[] = {
    {IDC_FIRST, ControlKind::EditText, "", {10, 10, 40, 14}, style::kBorder | style::kTabStop},
    {IDOK, ControlKind::DefPushButton, "确定", {60, 10, 50, 14}, style::kGroup | style::kTabStop},
};
constexpr DialogTemplate kBoxTemplate{501, "框", 120, 40, "宋体", 9, dialog_style::kSystemMenu, kBoxControls};

class FieldsDialog : public Dialog {
public:
    explicit FieldsDialog(const DialogTemplate& dialog = kTemplate) : Dialog(dialog) {
        if (QPushButton* load = Button(IDC_LOAD)) connect(load, &QPushButton::clicked, this, [this] { ++loads; });
    }
    std::int32_t first = 1200;
    std::int32_t second = 137;
    std::int32_t third = 100;
    int loads = 0;

protected:
    void DoDataExchange(DataExchange& dx) override {
        DDX_Text(dx, IDC_FIRST, first);
        if (Template().id == kTemplate.id) {
            DDX_Text(dx, IDC_SECOND, second);
            DDX_Text(dx, IDC_THIRD, third);
        }
    }
};

void ShowActive(QWidget& widget) {
    widget.show();
    QApplication::setActiveWindow(&widget);
    QVERIFY(QTest::qWaitForWindowActive(&widget));
}

// Delivers a context-menu event where a right click at `pos` (dialog coordinates) would.
void RightClick(QWidget& dialog, QPoint pos) {
    QWidget* target = dialog.childAt(pos);
    if (!target) target = &dialog;
    QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(&dialog, pos), dialog.mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
}

QStringList ItemTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

}  // namespace

class UiTest : public QObject {
    Q_OBJECT
private slots:
    void parseIntegerFollowsTheExchangeRules_data();
    void parseIntegerFollowsTheExchangeRules();
    void dialogUnitsMapEdges_data();
    void dialogUnitsMapEdges();
    void geometryFollowsTemplate();
    void tabOrderIsTemplateOrderAndFocusStartsAtFirstTabStop();
    void fieldsFillTheEditsWhenShown();
    void badIntegerStopsTheExchange();
    void enterInEditRunsOkAndClosesOnlyWhenValid();
    void enterOnFocusedButtonPressesIt();
    void enterPressesTheDefaultButton();
    void escapeCancels();
    void systemMenuHasStandardAndAppendedItems();
    void systemMenuOpensFromKeysAndBackground();
    void systemCommandsReachTheDialog();
    void closeCommandsCancel();
    void messageBoxCaptionAndButton();
    void nameFiltersFromFilterStrings_data();
    void nameFiltersFromFilterStrings();
    void fileDialogChoosesAndCancels();
    void dialogPaintsOverBlackFrame();
    void backgroundWorkLeavesTheDialogAnswering();
    void backgroundWorkPassesOnItsFailure();
    void qtTextsAreChinese();
    void userFoldersArePrivate();
    void failureTextsNameTheFileInChinese();
};

void UiTest::parseIntegerFollowsTheExchangeRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<std::int32_t>>("expected");
    QTest::addColumn<bool>("outOfRange");
    const auto none = std::optional<std::int32_t>();
    QTest::newRow("plain") << "1200" << std::optional<std::int32_t>(1200) << false;
    QTest::newRow("blanks around") << " \t 42 \t" << std::optional<std::int32_t>(42) << false;
    QTest::newRow("plus") << "+7" << std::optional<std::int32_t>(7) << false;
    QTest::newRow("negative") << "-120" << std::optional<std::int32_t>(-120) << false;
    QTest::newRow("zero") << "0" << std::optional<std::int32_t>(0) << false;
    QTest::newRow("leading zeros") << "007" << std::optional<std::int32_t>(7) << false;
    QTest::newRow("min") << "-2147483648" << std::optional<std::int32_t>(std::numeric_limits<std::int32_t>::min())
                         << false;
    QTest::newRow("max") << "2147483647" << std::optional<std::int32_t>(std::numeric_limits<std::int32_t>::max())
                         << false;
    QTest::newRow("one past max") << "2147483648" << none << true;
    QTest::newRow("one past min") << "-2147483649" << none << true;
    QTest::newRow("far beyond, blanks") << " 99999999999999999999999 " << none << true;
    QTest::newRow("far below") << "-99999999999" << none << true;
    QTest::newRow("beyond, then letters") << "99999999999x" << none << false;
    QTest::newRow("empty") << "" << none << false;
    QTest::newRow("blanks only") << "   " << none << false;
    QTest::newRow("letters") << "abc" << none << false;
    QTest::newRow("trailing letters") << "12a" << none << false;
    QTest::newRow("inner blank") << "1 2" << none << false;
    QTest::newRow("hex") << "0x10" << none << false;
    QTest::newRow("decimal point") << "1.5" << none << false;
    QTest::newRow("sign only") << "-" << none << false;
    QTest::newRow("minus zero") << "-0" << none << false;
    QTest::newRow("plus zero") << "+0" << none << false;
    QTest::newRow("full-width digits") << "１２" << none << false;
}

void UiTest::parseIntegerFollowsTheExchangeRules() {
    QFETCH(QString, text);
    QFETCH(std::optional<std::int32_t>, expected);
    QFETCH(bool, outOfRange);
    const ParsedInteger parsed = ParseInteger(text);
    QCOMPARE(parsed.value, expected);
    QCOMPARE(parsed.outOfRange, outOfRange);
}

void UiTest::dialogUnitsMapEdges_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QRect>("pixels");
    // x * 6 / 4 and y * 12 / 8 with halves rounded away from zero, edges mapped one by one.
    QTest::newRow("button") << 37 << 175 << 55 << 14 << QRect(56, 263, 82, 21);
    QTest::newRow("frame") << 48 << 13 << 80 << 111 << QRect(72, 20, 120, 166);
    QTest::newRow("odd edges") << 1 << 1 << 1 << 1 << QRect(2, 2, 1, 1);
    QTest::newRow("negative") << -1 << -3 << 2 << 2 << QRect(-2, -5, 4, 3);
}

void UiTest::dialogUnitsMapEdges() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QRect, pixels);
    QCOMPARE(DialogUnitsToPixels({x, y, w, h}), pixels);
}

void UiTest::geometryFollowsTemplate() {
    FieldsDialog dialog;
    QCOMPARE(dialog.size(), QSize(462, 299));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("试验"));
    QCOMPARE(dialog.Controls().size(), qsizetype(std::size(kControls)));
    for (qsizetype i = 0; i < dialog.Controls().size(); ++i) {
        QCOMPARE(dialog.Controls()[i]->geometry(), DialogUnitsToPixels(kControls[i].rect));
    }
    QCOMPARE(dialog.font().pixelSize(), 12);

    // Qt scales the device-independent layout by the screen's device-pixel ratio.
    ShowActive(dialog);
    const qreal ratio = dialog.devicePixelRatioF();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    QWidget* load = dialog.GetDlgItem(IDC_LOAD);
    const QPixmap grabbed = load->grab();
    QCOMPARE(grabbed.size(), (QSizeF(load->size()) * ratio).toSize());
}

void UiTest::tabOrderIsTemplateOrderAndFocusStartsAtFirstTabStop() {
    FieldsDialog dialog;
    ShowActive(dialog);
    QCOMPARE(dialog.focusWidget(), dialog.GetDlgItem(IDC_LOAD));

    QList<QWidget*> order;
    QWidget* w = dialog.GetDlgItem(IDC_LOAD);
    do {
        if (w->focusPolicy() & Qt::TabFocus) order << w;
        w = w->nextInFocusChain();
    } while (w != dialog.GetDlgItem(IDC_LOAD));
    const QList<QWidget*> expected = {dialog.GetDlgItem(IDC_LOAD), dialog.GetDlgItem(IDC_FIRST),
                                      dialog.GetDlgItem(IDC_SECOND), dialog.GetDlgItem(IDC_THIRD)};
    QCOMPARE(order, expected);

    // A push button without the tab stop style is skipped by Tab.
    QVERIFY(!(dialog.GetDlgItem(IDC_SPARE)->focusPolicy() & Qt::TabFocus));
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    QCOMPARE(dialog.focusWidget(), dialog.GetDlgItem(IDC_FIRST));
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    QCOMPARE(dialog.focusWidget(), dialog.GetDlgItem(IDC_SECOND));
}

void UiTest::fieldsFillTheEditsWhenShown() {
    FieldsDialog dialog;
    dialog.second = -5;
    ShowActive(dialog);
    QCOMPARE(dialog.Edit(IDC_FIRST)->text(), QStringLiteral("1200"));
    QCOMPARE(dialog.Edit(IDC_SECOND)->text(), QStringLiteral("-5"));
    QCOMPARE(dialog.Edit(IDC_THIRD)->text(), QStringLiteral("100"));
}

void UiTest::badIntegerStopsTheExchange() {
    FieldsDialog dialog;
    auto* watcher = new ModalWatcher(&dialog);
    ShowActive(dialog);
    dialog.Edit(IDC_FIRST)->setText(QStringLiteral(" 64 "));
    dialog.Edit(IDC_SECOND)->setText(QStringLiteral("abc"));
    dialog.Edit(IDC_THIRD)->setText(QStringLiteral("7"));

    QVERIFY(!dialog.UpdateData(true));
    QCOMPARE(watcher->Messages(), QStringList{QString::fromUtf8(kIntegerPrompt)});
    QCOMPARE(watcher->Seen().constFirst().title, ProgramName());
    QCOMPARE(watcher->Seen().constFirst().buttons, QStringList{QStringLiteral("确定")});
    QCOMPARE(dialog.first, 64);  // read before the bad box
    QCOMPARE(dialog.second, 137);
    QCOMPARE(dialog.third, 100);  // never reached
    QCOMPARE(dialog.focusWidget(), dialog.GetDlgItem(IDC_SECOND));
    QCOMPARE(dialog.Edit(IDC_SECOND)->selectedText(), QStringLiteral("abc"));

    dialog.Edit(IDC_SECOND)->setText(QStringLiteral("-3"));
    QVERIFY(dialog.UpdateData(true));
    QCOMPARE(dialog.second, -3);
    QCOMPARE(dialog.third, 7);
    QCOMPARE(watcher->Messages().size(), 1);
}

void UiTest::enterInEditRunsOkAndClosesOnlyWhenValid() {
    FieldsDialog dialog;
    auto* watcher = new ModalWatcher(&dialog);
    ShowActive(dialog);
    dialog.Edit(IDC_THIRD)->setText(QStringLiteral("x"));
    dialog.Edit(IDC_FIRST)->setFocus();
    QTest::keyClick(dialog.Edit(IDC_FIRST), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(watcher->Messages().size(), 1);
    QCOMPARE(dialog.focusWidget(), dialog.GetDlgItem(IDC_THIRD));
    QCOMPARE(dialog.loads, 0);

    dialog.Edit(IDC_THIRD)->setText(QStringLiteral("90"));
    QTest::keyClick(dialog.Edit(IDC_THIRD), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), IDOK);
    QCOMPARE(dialog.third, 90);
    QCOMPARE(dialog.loads, 0);
}

void UiTest::enterOnFocusedButtonPressesIt() {
    FieldsDialog dialog;
    ShowActive(dialog);
    QWidget* load = dialog.GetDlgItem(IDC_LOAD);
    QCOMPARE(dialog.focusWidget(), load);
    QTest::keyClick(load, Qt::Key_Return);
    QCOMPARE(dialog.loads, 1);
    QVERIFY(dialog.isVisible());
    // Focus in an edit box again: no button became the default on the way.
    dialog.Edit(IDC_FIRST)->setFocus();
    QTest::keyClick(dialog.Edit(IDC_FIRST), Qt::Key_Return);
    QCOMPARE(dialog.loads, 1);
    QCOMPARE(dialog.result(), IDOK);
}

void UiTest::enterPressesTheDefaultButton() {
    FieldsDialog box(kBoxTemplate);
    auto* watcher = new ModalWatcher(&box);
    ShowActive(box);
    QCOMPARE(box.focusWidget(), box.GetDlgItem(IDC_FIRST));
    box.Edit(IDC_FIRST)->setText(QStringLiteral("zz"));
    QTest::keyClick(box.Edit(IDC_FIRST), Qt::Key_Return);  // presses IDOK, which runs the exchange
    QVERIFY(box.isVisible());
    QCOMPARE(watcher->Messages().size(), 1);
    box.Edit(IDC_FIRST)->setText(QStringLiteral("5"));
    QTest::keyClick(box.Edit(IDC_FIRST), Qt::Key_Return);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), IDOK);
    QCOMPARE(box.first, 5);
}

void UiTest::escapeCancels() {
    FieldsDialog dialog;
    ShowActive(dialog);
    dialog.Edit(IDC_FIRST)->setText(QStringLiteral("not read"));
    QTest::keyClick(dialog.Edit(IDC_FIRST), Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), IDCANCEL);
    QCOMPARE(dialog.first, 1200);
}

void UiTest::systemMenuHasStandardAndAppendedItems() {
    FieldsDialog dialog;
    SystemMenu* menu = dialog.GetSystemMenu();
    QVERIFY(menu);
    menu->AppendSeparator();
    menu->AppendItem(IDM_EXTRA, QStringLiteral("关于(&A)..."));
    const QStringList expected = {QStringLiteral("移动(&M)"), QStringLiteral("关闭(&C)\tAlt+F4"), QStringLiteral("-"),
                                  QStringLiteral("关于(&A)...")};
    QCOMPARE(ItemTexts(*menu->Popup()), expected);
    QCOMPARE(menu->Item(IDM_EXTRA), menu->Popup()->actions().last());
    QCOMPARE(menu->Item(SC_CLOSE)->data().toUInt(), SC_CLOSE);

    constexpr DialogTemplate kNoMenu{502, "无", 50, 20, "宋体", 9, 0, {}};
    Dialog plain(kNoMenu);
    QVERIFY(!plain.GetSystemMenu());
}

void UiTest::systemMenuOpensFromKeysAndBackground() {
    FieldsDialog dialog;
    ShowActive(dialog);
    QMenu* popup = dialog.GetSystemMenu()->Popup();

    QTest::keyClick(dialog.Edit(IDC_FIRST), Qt::Key_Space, Qt::AltModifier);
    QTRY_VERIFY(popup->isVisible());
    popup->hide();

    QTest::keyClick(dialog.GetDlgItem(IDC_LOAD), Qt::Key_Menu);
    QTRY_VERIFY(popup->isVisible());
    popup->hide();

    // The window manager keeps Alt+Space for itself; Shift+F10 reaches the program.
    QTest::keyClick(dialog.Edit(IDC_SECOND), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(popup->isVisible());
    popup->hide();

    // On a button: not the background.
    RightClick(dialog, dialog.GetDlgItem(IDC_LOAD)->geometry().center());
    QVERIFY(!popup->isVisible());
    // On a label, on the frame and on bare dialog: the background.
    for (const QPoint pos :
         {dialog.Controls()[3]->geometry().center(), dialog.GetDlgItem(IDC_FRAME)->geometry().center(), QPoint(3, 3)}) {
        RightClick(dialog, pos);
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->pos(), dialog.mapToGlobal(pos));
        popup->hide();
    }
}

void UiTest::systemCommandsReachTheDialog() {
    FieldsDialog dialog;
    dialog.GetSystemMenu()->AppendItem(IDM_EXTRA, QStringLiteral("额外"));
    ShowActive(dialog);

    // Nothing connected: an unknown command does nothing.
    dialog.GetSystemMenu()->Item(IDM_EXTRA)->trigger();
    QVERIFY(dialog.isVisible());

    QList<unsigned> received;
    connect(&dialog, &Dialog::SysCommand, &dialog, [&](unsigned id) { received << id; });
    dialog.GetSystemMenu()->Item(IDM_EXTRA)->trigger();
    dialog.GetSystemMenu()->Item(SC_CLOSE)->trigger();
    QCOMPARE(received, (QList<unsigned>{IDM_EXTRA, SC_CLOSE}));
    QVERIFY(dialog.isVisible());  // the handler took over the close command and did not pass it on
}

void UiTest::closeCommandsCancel() {
    {
        FieldsDialog dialog;
        ShowActive(dialog);
        dialog.GetSystemMenu()->Item(SC_CLOSE)->trigger();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), IDCANCEL);
    }
    {
        FieldsDialog dialog;
        ShowActive(dialog);
        QTest::keyClick(dialog.Edit(IDC_SECOND), Qt::Key_F4, Qt::AltModifier);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), IDCANCEL);
    }
    {
        FieldsDialog dialog;
        ShowActive(dialog);
        QVERIFY(dialog.close());  // the close box
        QCOMPARE(dialog.result(), IDCANCEL);
    }
}

void UiTest::messageBoxCaptionAndButton() {
    FieldsDialog dialog;
    auto* watcher = new ModalWatcher(&dialog);
    MessageBox(&dialog, QStringLiteral("<b>不是</b> markup"));
    MessageBox(&dialog, QStringLiteral("二"), QStringLiteral("标题"), MessageIcon::Warning);
    QCOMPARE(watcher->Seen().size(), 2);
    const SeenWindow& first = watcher->Seen()[0];
    QCOMPARE(first.kind, SeenWindow::Kind::MessageBox);
    QCOMPARE(first.title, QCoreApplication::applicationName());
    QCOMPARE(first.text, QStringLiteral("<b>不是</b> markup"));
    QCOMPARE(first.buttons, QStringList{QStringLiteral("确定")});
    QVERIFY(!first.hasIcon);
    QCOMPARE(watcher->Seen()[1].title, QStringLiteral("标题"));
    QVERIFY(watcher->Seen()[1].hasIcon);
}

void UiTest::nameFiltersFromFilterStrings_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("bitmaps and all") << QStringLiteral("位图文件 (*.bmp)|*.bmp|所有文件 (*.*)|*.*||")
                                     << QStringList{QStringLiteral("位图文件 (*.bmp) (*.bmp)"),
                                                    QStringLiteral("所有文件 (*.*) (*)")};
    QTest::newRow("bare patterns") << QStringLiteral("(*.jpc)|*.jpc|(*.img)|*.img||")
                                   << QStringList{QStringLiteral("(*.jpc) (*.jpc)"), QStringLiteral("(*.img) (*.img)")};
    QTest::newRow("several patterns") << QStringLiteral("图片|*.bmp;*.png; *.jpg||")
                                      << QStringList{QStringLiteral("图片 (*.bmp *.png *.jpg)")};
    QTest::newRow("empty") << QString() << QStringList();
}

void UiTest::nameFiltersFromFilterStrings() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(QtNameFilters(filter), expected);
}

void UiTest::fileDialogChoosesAndCancels() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("图.bmp"));
    {
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString filter = QStringLiteral("位图文件 (*.bmp)|*.bmp|所有文件 (*.*)|*.*||");

    FieldsDialog dialog;
    auto* watcher = new ModalWatcher(&dialog);
    watcher->ChooseFile(picture);
    FileDialog chooser(QStringLiteral("bmp"), QString(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter, &dialog);
    QCOMPARE(chooser.DoModal(), IDOK);
    QCOMPARE(chooser.GetPathName(), picture);
    QCOMPARE(watcher->Seen().constFirst().kind, SeenWindow::Kind::FileDialog);
    QCOMPARE(watcher->Seen().constFirst().nameFilters, QtNameFilters(filter));
    QCOMPARE(watcher->Seen().constFirst().title, QStringLiteral("打开"));
    // Every "&" of a label is a mnemonic, drawn underlined: none shows as a literal "&T".
    QVERIFY(watcher->Seen().constFirst().mnemonicLabels.contains(QStringLiteral("文件类型(&T):")));
    QVERIFY(watcher->Seen().constFirst().mnemonicLabels.contains(QStringLiteral("文件名(&N):")));
    QCOMPARE(watcher->Seen().constFirst().literalAmpersands, QStringList());

    // A typed name without extension gets the default one.
    watcher->ChooseFile(dir.filePath(QStringLiteral("new")));
    FileDialog typed(QStringLiteral("bmp"), QString(), OFN_HIDEREADONLY, filter, &dialog);
    QCOMPARE(typed.DoModal(), IDOK);
    QCOMPARE(typed.GetPathName(), dir.filePath(QStringLiteral("new.bmp")));

    FileDialog cancelled(QStringLiteral("bmp"), QString(), 0, filter, &dialog);
    QCOMPARE(cancelled.DoModal(), IDCANCEL);
    QCOMPARE(watcher->Seen().size(), 3);
}

void UiTest::dialogPaintsOverBlackFrame() {
    FieldsDialog dialog;
    QWidget* frame = dialog.GetDlgItem(IDC_FRAME);
    ShowActive(dialog);
    QImage unpainted = frame->grab().toImage();
    QCOMPARE(QColor(unpainted.pixel(0, 0)), QColor(Qt::black));  // the frame's line

    QList<int> painted;
    connect(&dialog, &Dialog::PaintControl, &dialog, [&](int id, QPainter* painter, const QRect& rect) {
        painted << id;
        QCOMPARE(painter->device(), frame);
        QCOMPARE(rect, frame->rect());
        painter->fillRect(rect, Qt::red);
    });
    dialog.Invalidate();
    const QImage image = frame->grab().toImage();
    QVERIFY(painted.contains(IDC_FRAME));
    QCOMPARE(QColor(image.pixel(0, 0)), QColor(Qt::red));
    QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(Qt::red));
}

namespace {

// Paints of `widget` from the moment this object is made.
struct PaintCounter : QObject {
    QWidget* widget;
    std::atomic<int> paints{0};
    explicit PaintCounter(QWidget* w) : widget(w) { widget->installEventFilter(this); }
    ~PaintCounter() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

void UiTest::backgroundWorkLeavesTheDialogAnswering() {
    FieldsDialog dialog;
    dialog.Edit(IDC_THIRD)->setEnabled(false);  // disabled before: stays so afterwards
    ShowActive(dialog);
    dialog.Button(IDC_LOAD)->setFocus();

    Gate gate;
    std::atomic<bool> ran{false};
    QThread* const dialogThread = QThread::currentThread();
    bool finished = false;
    QVERIFY(dialog.RunInBackground(
        [&gate, &ran] {
            gate.Pass();
            ran = true;
        },
        [&](std::exception_ptr failure) {
            QVERIFY(!failure);
            QVERIFY(ran);
            QCOMPARE(QThread::currentThread(), dialogThread);
            finished = true;
        }));

    QVERIFY(dialog.IsBusy());
    for (int id : {IDC_LOAD, IDC_SPARE, IDC_FIRST, IDC_SECOND, IDC_THIRD})
        QVERIFY2(!dialog.GetDlgItem(id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(dialog.cursor().shape(), Qt::BusyCursor);
    // One piece of work at a time.
    QVERIFY(!dialog.RunInBackground([] {}, nullptr));

    // While the work waits, the dialog repaints, takes keys and opens its menu.
    QVERIFY(gate.WaitUntilReached());
    QVERIFY(gate.PassedOn() != dialogThread);
    {
        PaintCounter counter(dialog.GetDlgItem(IDC_FRAME));
        dialog.Invalidate();
        QTRY_VERIFY(counter.paints > 0);
    }
    QMenu* popup = dialog.GetSystemMenu()->Popup();
    QTest::keyClick(&dialog, Qt::Key_Menu);
    QTRY_VERIFY(popup->isVisible());
    popup->hide();

    // Closing waits for the work instead of leaving it halfway.
    dialog.close();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::qWait(50);
    QVERIFY(dialog.isVisible());
    QVERIFY(!finished);

    gate.Open();
    QTRY_VERIFY(finished);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(IDCANCEL));
    QVERIFY(!dialog.IsBusy());
    for (int id : {IDC_LOAD, IDC_SPARE, IDC_FIRST, IDC_SECOND}) QVERIFY(dialog.GetDlgItem(id)->isEnabled());
    QVERIFY(!dialog.Edit(IDC_THIRD)->isEnabled());
    QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
}

void UiTest::backgroundWorkPassesOnItsFailure() {
    FieldsDialog dialog;
    ShowActive(dialog);
    QString caught;
    bool finished = false;
    QVERIFY(dialog.RunInBackground([] { throw std::runtime_error("broken on purpose"); },
                                   [&](std::exception_ptr failure) {
                                       finished = true;
                                       try {
                                           if (failure) std::rethrow_exception(failure);
                                       } catch (const std::exception& error) {
                                           caught = QString::fromUtf8(error.what());
                                       }
                                   }));
    QTRY_VERIFY(finished);
    QCOMPARE(caught, QStringLiteral("broken on purpose"));
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.Button(IDC_LOAD)->isEnabled());
    // Without work the dialog ends at once, as before.
    dialog.reject();
    QVERIFY(!dialog.isVisible());
}

// Qt's own texts (the edit boxes' menu here; the file dialog's columns and buttons alike) come
// from its Chinese translation, loaded as the programs load it.
void UiTest::qtTextsAreChinese() {
    QVERIFY2(InstallQtTranslations(), "Qt's translations are missing (Debian: qt6-translations-l10n)");
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList english{QStringLiteral("&Undo"),     QStringLiteral("&Redo"),  QStringLiteral("Cu&t"),
                              QStringLiteral("&Copy"),     QStringLiteral("&Paste"), QStringLiteral("Delete"),
                              QStringLiteral("Select All")};
    int items = 0;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        ++items;
        const QString text = action->text().section(u'\t', 0, 0);
        QVERIFY2(!english.contains(text), qPrintable(text));
        QVERIFY2(std::any_of(text.begin(), text.end(),
                             [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }),
                 qPrintable(text));
    }
    QVERIFY(items >= 6);
}

// The test's file dialogs keep their history in the test's own configuration folder.
void UiTest::userFoldersArePrivate() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString home = QString::fromLocal8Bit(ostrel::ui::testing::PrivateUserFolders::OriginalHome());
    const QString userConfig = QString::fromLocal8Bit(ostrel::ui::testing::PrivateUserFolders::OriginalConfigHome());
    QCOMPARE(config, QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
    QVERIFY(!home.isEmpty() && config != home + QStringLiteral("/.config"));
    QVERIFY(userConfig.isEmpty() || config != userConfig);
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(QDir::tempPath()));
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).startsWith(QDir::tempPath()));

    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("a.bmp"));
    QFile(picture).open(QIODevice::WriteOnly);
    FieldsDialog dialog;
    auto* watcher = new ModalWatcher(&dialog);
    watcher->ChooseFile(picture);
    FileDialog chooser(QStringLiteral("bmp"), QString(), 0, QStringLiteral("位图文件 (*.bmp)|*.bmp||"), &dialog);
    QCOMPARE(chooser.DoModal(), IDOK);
    // Qt writes the dialog's history when the settings object goes, at the latest at exit; the
    // file can only be in the private folder.
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    QVERIFY2(settings.fileName().startsWith(config), qPrintable(settings.fileName()));
}

void UiTest::failureTextsNameTheFileInChinese() {
    using ostrel::ErrorKind;
    const std::string file = "/照片/a b.png";
    const QString named = QStringLiteral("/照片/a b.png");
    QSet<QString> texts;
    for (ErrorKind kind : {ErrorKind::CannotRead, ErrorKind::CannotWrite, ErrorKind::NotAPicture, ErrorKind::Damaged,
                           ErrorKind::Unsupported, ErrorKind::TooLarge, ErrorKind::UnknownExtension,
                           ErrorKind::NotCompact, ErrorKind::BadName, ErrorKind::OutOfMemory, ErrorKind::Other}) {
        const QString text = FailureText(ostrel::Error(file, "english detail", kind));
        QVERIFY2(text.contains(named), qPrintable(text));
        // The English reason is left out, but for a failure of no known kind, where it is all there is.
        QCOMPARE(text.contains(QStringLiteral("english detail")), kind == ErrorKind::Other);
        texts << text;
    }
    QCOMPARE(texts.size(), 11);  // one text per kind
    // An error that names no file is told with the file the program was working on.
    QVERIFY(FailureText(ostrel::Error("", "out of memory", ErrorKind::OutOfMemory), named).contains(named));
    const QString plain = FailureText(std::runtime_error("plain failure"), named);
    QVERIFY(plain.contains(named) && plain.contains(QStringLiteral("plain failure")));
}

OSTREL_GUI_TEST_MAIN(UiTest)
#include "ui_test.moc"
