// Dialog: a modal dialog built from a template table (ui/dialog_template.h), with the behaviour
// of the original platform's dialogs.
//
// A program derives its dialogs from Dialog, passes the template to the constructor and
// overrides what it needs:
//
//   - OnInitDialog() runs once, when the dialog is first about to be shown (a dialog object is
//     shown once, as on the original platform, where each run creates a new window). The base
//     fills the edit boxes from the fields (UpdateData(false)); returning true puts the focus on
//     the first tab stop.
//   - DoDataExchange() lists the field bindings (ui/data_exchange.h).
//   - OnOK() reads the fields (UpdateData(true)) and, when that succeeds, ends the dialog with
//     IDOK. OnCancel() ends it with IDCANCEL.
//
// Keys and commands, as users of the original platform expect them:
//   - Enter presses the default push button; with none (and the focus not on a push button, which
//     Enter presses) it runs OnOK(). So Enter in an edit box reads the fields and closes the
//     dialog, unless a box does not hold an integer.
//   - Escape, the close box, 关闭 in the system menu and Alt+F4 run OnCancel().
//   - Push buttons with the ids IDOK and IDCANCEL run OnOK() and OnCancel().
//   - Tab moves through the controls with style::kTabStop in template order.
//
// Commands of the system menu arrive at the SysCommand signal. A dialog that connects to it takes
// over every system command and passes those it does not handle to DefaultSysCommand(), as a
// handler on the original platform passes them to its base class; with nothing connected, every
// command goes to DefaultSysCommand().
//
// Black frames (ControlKind::BlackFrame) are painted by the dialog: each time one repaints, its
// frame is drawn and then PaintControl is emitted with a painter on the frame, so that the dialog
// can draw over the whole of it. Invalidate() repaints the dialog and all its controls.
//
// Long work runs through RunInBackground(): on a worker thread, while the dialog keeps painting
// and answering the user. Its push buttons and edit boxes are disabled and the pointer shows that
// the program is busy. Enter and Escape do nothing meanwhile; any other request to end the dialog
// (the close box, Alt+F4, 关闭 in the system menu) is kept and carried out once the work and its
// completion handler have finished, so work is never abandoned halfway.
#pragma once

#include "ui/dialog_template.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>

class QLineEdit;
class QPainter;
class QPushButton;
class QThread;

namespace ostrel::ui {

class DataExchange;
class SystemMenu;

// The template's font: its family first, then CJK families that Linux systems install, at the
// pixel size that its point size has at 96 dpi (the size the base units belong to).
QFont DialogFont(const DialogTemplate& dialog);

class Dialog : public QDialog {
    Q_OBJECT
public:
    // Builds the window and every control of `dialog`, which must outlive this object (templates
    // are static tables).
    explicit Dialog(const DialogTemplate& dialog, QWidget* parent = nullptr);
    ~Dialog() override;

    // Runs the dialog modally and returns the value given to EndDialog(): IDOK, IDCANCEL, ...
    int DoModal();
    void EndDialog(int result);

    const DialogTemplate& Template() const { return template_; }

    // The control with `id`, or nullptr (always for IDC_STATIC, which several controls share).
    QWidget* GetDlgItem(int id) const;
    QPushButton* Button(int id) const;
    QLineEdit* Edit(int id) const;
    // Every control, statics included, in template order.
    const QList<QWidget*>& Controls() const { return controls_; }

    // Fills the edit boxes from the fields (false) or reads the fields from them (true). Returns
    // false when reading stopped at a box that did not hold an integer.
    bool UpdateData(bool saveAndValidate = true);

    // nullptr unless the template has dialog_style::kSystemMenu.
    SystemMenu* GetSystemMenu() const { return systemMenu_; }
    // Opens the system menu at `globalPos` (the top-left corner of the dialog when omitted).
    void OpenSystemMenu(const QPoint& globalPos);
    void OpenSystemMenu();

    // Delivers a system command as the system menu does.
    void SendSysCommand(unsigned commandId);
    // What a system command does when the dialog does not handle it: SC_MOVE starts moving the
    // window, SC_CLOSE closes the dialog (OnCancel()); others do nothing.
    void DefaultSysCommand(unsigned commandId);

    // Sets the icon of the window (caption, task bar and window switcher).
    void SetIcon(const QIcon& icon);

    // Repaints the dialog and every control.
    void Invalidate();

    // Runs `work` on a worker thread and then `finished` on the dialog's thread with what `work`
    // threw (null when it returned). Only one piece of work runs at a time: false, and nothing
    // runs, while another is running. `work` must not touch widgets.
    bool RunInBackground(std::function<void()> work, std::function<void(std::exception_ptr)> finished);
    // True from RunInBackground() until its `finished` handler has returned.
    bool IsBusy() const { return busy_; }

    // Qt's accept() and reject() (from QDialog's own keys and the close box) come here.
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    // Ending the dialog while work runs waits for the work (see above).
    void done(int result) override;
    void setVisible(bool visible) override;

signals:
    void SysCommand(unsigned commandId);
    void BusyChanged(bool busy);
    void PaintControl(int controlId, QPainter* painter, const QRect& rect);

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange& dx);
    virtual void OnOK();
    virtual void OnCancel();

    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* CreateControl(const ControlTemplate& control);
    QWidget* FirstTabStop() const;
    void SetControlsBusy(bool busy);

    const DialogTemplate& template_;
    QList<QWidget*> controls_;
    QList<const ControlTemplate*> controlTemplates_;
    QHash<int, QWidget*> byId_;
    SystemMenu* systemMenu_ = nullptr;
    bool initialised_ = false;

    bool busy_ = false;
    QThread* worker_ = nullptr;
    QList<QPointer<QWidget>> disabledForWork_;
    QPointer<QWidget> focusBeforeWork_;
    std::optional<int> endAfterWork_;
};

}  // namespace ostrel::ui
