// The system menu of a dialog: the menu of window commands that the original platform opens from
// the caption's icon.
//
// Window managers on Linux keep their own window menu to themselves, so a program cannot add
// items to it. A dialog with dialog_style::kSystemMenu therefore carries this menu itself and
// opens it on the Menu key, on Shift+F10, on a right click on the dialog's background (not on a
// button or an edit box) and on Alt+Space where the window manager leaves that key to programs. It starts with 移动(&M) and 关闭(&C) (Alt+F4); a program appends its
// own items after them. Choosing an item sends its command id to Dialog::SysCommand.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace ostrel::ui {

// Command ids of the standard items, with the values of the original platform, whose handlers
// mask off the low four bits before comparing.
inline constexpr unsigned SC_MOVE = 0xF010;
inline constexpr unsigned SC_CLOSE = 0xF060;

class SystemMenu : public QObject {
    Q_OBJECT
public:
    // The menu belongs to `owner`, the dialog whose window commands it holds.
    explicit SystemMenu(QWidget* owner);
    ~SystemMenu() override;

    void AppendSeparator();
    // Appends an item; `text` may mark its mnemonic with '&' and show a key after a tab.
    void AppendItem(unsigned commandId, const QString& text);

    // The item with command id `commandId`, or nullptr. Its data() holds the id.
    QAction* Item(unsigned commandId) const;
    // The popup itself, to look at its items in order (separators included) and to drive it.
    QMenu* Popup() const { return menu_; }
    // Opens the menu at `globalPos` without waiting for the choice.
    void Open(const QPoint& globalPos);

signals:
    void CommandChosen(unsigned commandId);

private:
    QMenu* menu_;
};

}  // namespace ostrel::ui
