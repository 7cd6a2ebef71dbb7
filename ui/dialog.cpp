#include "ui/dialog.h"

#include "ui/data_exchange.h"
#include "ui/resources.h"
#include "ui/system_menu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QWindow>

#include <cmath>

namespace ostrel::ui {
namespace {

// A black frame that lets its dialog paint over it, the way the original dialogs draw pictures
// into a frame control from their own paint handler.
class FrameControl : public QFrame {
public:
    FrameControl(Dialog* dialog, int id) : QFrame(dialog), dialog_(dialog), id_(id) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
        QPalette black = palette();
        black.setColor(QPalette::WindowText, Qt::black);
        setPalette(black);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter painter(this);
        emit dialog_->PaintControl(id_, &painter, rect());
    }

private:
    Dialog* dialog_;
    int id_;
};

// A group box drawn as the templates were laid out for: an etched frame whose top line runs
// through the middle of the caption. Qt's styles put the caption above the frame instead, which
// moves the frame down onto the controls placed inside it.
class GroupBoxControl : public QGroupBox {
public:
    GroupBoxControl(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int top = metrics.height() / 2;
        const QRect frame(0, top, width() - 1, height() - top - 1);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.adjusted(1, 1, 0, 0));
        if (title().isEmpty()) return;
        const int indent = kBaseUnitX + 2;
        QRect text(indent, 0, metrics.horizontalAdvance(QString(title()).remove(u'&')), metrics.height());
        painter.fillRect(text.adjusted(-2, 0, 2, 0), palette().color(QPalette::Window));
        style()->drawItemText(&painter, text, Qt::AlignLeft | Qt::TextShowMnemonic, palette(), isEnabled(), title(),
                              QPalette::WindowText);
    }
};

bool TakesKeys(const QWidget* widget) {
    return qobject_cast<const QPushButton*>(widget) || qobject_cast<const QLineEdit*>(widget);
}

}  // namespace

QFont DialogFont(const DialogTemplate& dialog) {
    QFont font;
    QStringList families;
    if (dialog.fontFamily && *dialog.fontFamily) families << QString::fromUtf8(dialog.fontFamily);
    families << QStringLiteral("SimSun") << QStringLiteral("AR PL SungtiL GB") << QStringLiteral("Noto Sans CJK SC")
             << QStringLiteral("WenQuanYi Zen Hei") << QStringLiteral("Droid Sans Fallback");
    font.setFamilies(families);
    font.setPixelSize(static_cast<int>(std::lround(dialog.fontPointSize * 96.0 / 72.0)));
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

Dialog::Dialog(const DialogTemplate& dialog, QWidget* parent) : QDialog(parent), template_(dialog) {
    setObjectName(QStringLiteral("IDD_%1").arg(dialog.id));
    setWindowTitle(QString::fromUtf8(dialog.caption));
    setFont(DialogFont(dialog));
    setModal(true);

    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialog.styles & dialog_style::kSystemMenu) flags |= Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setFixedSize(DialogClientSize(dialog));

    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = CreateControl(control);
        widget->setGeometry(DialogUnitsToPixels(control.rect));
        widget->setObjectName(QStringLiteral("control%1_%2").arg(controls_.size()).arg(control.id));
        controls_ << widget;
        controlTemplates_ << &control;
        if (control.id != IDC_STATIC && !byId_.contains(control.id)) byId_.insert(control.id, widget);
    }

    // Tab order is template order; only tab stops take part.
    QWidget* previous = nullptr;
    for (qsizetype i = 0; i < controls_.size(); ++i) {
        if (!(controlTemplates_[i]->styles & style::kTabStop)) continue;
        if (previous) setTabOrder(previous, controls_[i]);
        previous = controls_[i];
    }

    // A mnemonic in a label moves the focus to the next control that takes it.
    for (qsizetype i = 0; i < controls_.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(controls_[i]);
        if (!label || controlTemplates_[i]->kind != ControlKind::LeftText) continue;
        if ((controlTemplates_[i]->styles & style::kNoPrefix) || !label->text().contains(u'&')) continue;
        for (qsizetype j = i + 1; j < controls_.size(); ++j) {
            if (controls_[j]->focusPolicy() & Qt::TabFocus) {
                label->setBuddy(controls_[j]);
                break;
            }
        }
    }

    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        if (button == GetDlgItem(IDOK)) connect(button, &QPushButton::clicked, this, [this] { OnOK(); });
        if (button == GetDlgItem(IDCANCEL)) connect(button, &QPushButton::clicked, this, [this] { OnCancel(); });
    }

    if (dialog.styles & dialog_style::kSystemMenu) {
        systemMenu_ = new SystemMenu(this);
        connect(systemMenu_, &SystemMenu::CommandChosen, this, &Dialog::SendSysCommand);

        // Window-wide, so that they work whichever control has the focus.
        auto* openMenu = new QAction(this);
        // Window managers take Alt+Space for their own window menu; the Menu key and Shift+F10,
        // the usual keys for a context menu, reach the program.
        openMenu->setShortcuts(
            {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
        openMenu->setShortcutContext(Qt::WindowShortcut);
        connect(openMenu, &QAction::triggered, this, [this] { OpenSystemMenu(); });
        addAction(openMenu);

        auto* closeKey = new QAction(this);
        closeKey->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
        closeKey->setShortcutContext(Qt::WindowShortcut);
        connect(closeKey, &QAction::triggered, this, [this] { SendSysCommand(SC_CLOSE); });
        addAction(closeKey);
    }
}

Dialog::~Dialog() {
    // The work owns copies of everything it uses; it only has to end before its thread object goes.
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
}

bool Dialog::RunInBackground(std::function<void()> work, std::function<void(std::exception_ptr)> finished) {
    if (busy_) return false;
    busy_ = true;
    SetControlsBusy(true);
    emit BusyChanged(true);

    auto failure = std::make_shared<std::exception_ptr>();
    worker_ = QThread::create([work = std::move(work), failure] {
        try {
            work();
        } catch (...) { *failure = std::current_exception(); }
    });
    worker_->setObjectName(QStringLiteral("dialog work"));
    // QThread::finished comes from the worker's thread; with the dialog as context the handler runs
    // on the dialog's thread once the event loop gets there.
    connect(worker_, &QThread::finished, this, [this, finished = std::move(finished), failure] {
        worker_->wait();
        worker_->deleteLater();
        worker_ = nullptr;
        SetControlsBusy(false);
        if (finished) finished(*failure);
        busy_ = false;
        emit BusyChanged(false);
        if (endAfterWork_) {
            const int result = *endAfterWork_;
            endAfterWork_.reset();
            QDialog::done(result);
        }
    });
    worker_->start();
    return true;
}

void Dialog::SetControlsBusy(bool busy) {
    if (busy) {
        focusBeforeWork_ = focusWidget();
        for (QWidget* control : std::as_const(controls_)) {
            if (!TakesKeys(control) || !control->isEnabled()) continue;
            control->setEnabled(false);
            disabledForWork_ << control;
        }
        setCursor(Qt::BusyCursor);
        return;
    }
    for (const QPointer<QWidget>& control : std::as_const(disabledForWork_)) {
        if (control) control->setEnabled(true);
    }
    disabledForWork_.clear();
    unsetCursor();
    if (focusBeforeWork_ && focusBeforeWork_->isEnabled() && isActiveWindow()) focusBeforeWork_->setFocus();
    focusBeforeWork_ = nullptr;
}

void Dialog::done(int result) {
    if (busy_) {
        endAfterWork_ = result;
        return;
    }
    QDialog::done(result);
}

QWidget* Dialog::CreateControl(const ControlTemplate& control) {
    const QString text = QString::fromUtf8(control.text);
    const bool tabStop = control.styles & style::kTabStop;
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, this);
        // Qt would make the first auto-default button the dialog's default button, and Enter in an
        // edit box would then press it. Only a template's default push button is the default; a
        // focused push button still takes Enter (keyPressEvent()).
        button->setAutoDefault(control.kind == ControlKind::DefPushButton);
        button->setDefault(control.kind == ControlKind::DefPushButton);
        button->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        return button;
    }
    case ControlKind::GroupBox: {
        auto* group = new GroupBoxControl(text, this);
        group->setFocusPolicy(Qt::NoFocus);
        return group;
    }
    case ControlKind::LeftText: {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return label;
    }
    case ControlKind::EditText: {
        auto* edit = new QLineEdit(this);
        edit->setFrame(control.styles & style::kBorder);
        edit->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        // Edit controls on the original platform hold at most 32,767 characters by default.
        edit->setMaxLength(32767);
        return edit;
    }
    case ControlKind::BlackFrame: return new FrameControl(this, control.id);
    case ControlKind::Icon: {
        auto* label = new QLabel(this);
        // An icon control takes the size of the icon, whatever size the template gives it.
        const QSize iconSize(32, 32);
        label->setPixmap(LoadIcon(QString::fromUtf8(control.text).toInt()).pixmap(iconSize));
        QRect rect = DialogUnitsToPixels(control.rect);
        rect.setSize(iconSize);
        label->setGeometry(rect);
        return label;
    }
    }
    return new QWidget(this);
}

int Dialog::DoModal() { return exec(); }

void Dialog::EndDialog(int result) { done(result); }

QWidget* Dialog::GetDlgItem(int id) const { return byId_.value(id, nullptr); }

QPushButton* Dialog::Button(int id) const { return qobject_cast<QPushButton*>(GetDlgItem(id)); }

QLineEdit* Dialog::Edit(int id) const { return qobject_cast<QLineEdit*>(GetDlgItem(id)); }

bool Dialog::UpdateData(bool saveAndValidate) {
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

void Dialog::OpenSystemMenu(const QPoint& globalPos) {
    if (systemMenu_) systemMenu_->Open(globalPos);
}

void Dialog::OpenSystemMenu() { OpenSystemMenu(mapToGlobal(QPoint(0, 0))); }

void Dialog::SendSysCommand(unsigned commandId) {
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Dialog::SysCommand);
    if (isSignalConnected(signal)) {
        emit SysCommand(commandId);
    } else {
        DefaultSysCommand(commandId);
    }
}

void Dialog::DefaultSysCommand(unsigned commandId) {
    switch (commandId & 0xFFF0u) {
    case SC_MOVE:
        // The window manager moves the window; where it cannot, the command does nothing.
        if (QWindow* window = windowHandle()) window->startSystemMove();
        break;
    case SC_CLOSE: close(); break;
    default: break;
    }
}

void Dialog::SetIcon(const QIcon& icon) { setWindowIcon(icon); }

void Dialog::Invalidate() {
    update();
    for (QWidget* control : std::as_const(controls_)) control->update();
}

void Dialog::setVisible(bool visible) {
    if (!visible || isVisible() || initialised_) {
        QDialog::setVisible(visible);
        return;
    }
    initialised_ = true;
    const bool focusFirstTabStop = OnInitDialog();
    QDialog::setVisible(true);
    if (focusFirstTabStop) {
        if (QWidget* first = FirstTabStop()) first->setFocus(Qt::TabFocusReason);
        // Qt draws the focus ring only after focus moved by key; a dialog that is meant for the
        // keyboard shows from the start where Enter and Space would act.
        setAttribute(Qt::WA_KeyboardFocusChange);
    }
}

bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

QWidget* Dialog::FirstTabStop() const {
    for (qsizetype i = 0; i < controls_.size(); ++i) {
        if ((controlTemplates_[i]->styles & style::kTabStop) && controls_[i]->isEnabled()) return controls_[i];
    }
    return nullptr;
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // While work runs, Enter and Escape would only queue the end of the dialog, and the user who
    // pressed one by accident would never see the result. The close box still asks for the end.
    if (busy_ && (enter || event->key() == Qt::Key_Escape)) {
        event->accept();
        return;
    }
    if (enter && modifiers == Qt::NoModifier) {
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && controls_.contains(focused)) {
            focused->click();
            return;
        }
        for (QWidget* control : std::as_const(controls_)) {
            auto* button = qobject_cast<QPushButton*>(control);
            if (button && button->isDefault() && button->isVisible()) {
                if (button->isEnabled()) button->click();
                return;
            }
        }
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Dialog::contextMenuEvent(QContextMenuEvent* event) {
    if (!systemMenu_) {
        event->ignore();
        return;
    }
    if (event->reason() == QContextMenuEvent::Keyboard) {
        OpenSystemMenu();
        return;
    }
    // Buttons and edit boxes are not background; an edit box has its own menu anyway.
    for (QWidget* child = childAt(event->pos()); child && child != this; child = child->parentWidget()) {
        if (TakesKeys(child)) {
            event->ignore();
            return;
        }
    }
    OpenSystemMenu(event->globalPos());
}

}  // namespace ostrel::ui
