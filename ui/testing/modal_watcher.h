// ModalWatcher: answers the modal windows that a dialog opens while a test drives it, so that no
// test ever waits for a person. Create it as a child of the dialog under test; from then on it
// looks for a modal window every few milliseconds (the nested event loops of modal windows keep
// it running) and:
//
//   - closes each message box with its first button ("确定"),
//   - answers each file dialog with the next ChooseFile() path, or cancels it,
//   - hands any other dialog to the next OnNextDialog() action, or rejects it,
//
// and records what it saw, in order, for the test to check.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QTimer;
class QWidget;

namespace ostrel::ui::testing {

struct SeenWindow {
    enum class Kind { MessageBox, FileDialog, Dialog };
    Kind kind = Kind::Dialog;
    QString title;
    QString text;                   // message boxes: the message
    QStringList buttons;            // message boxes: button texts
    bool hasIcon = false;           // message boxes: whether an icon is shown
    QStringList nameFilters;        // file dialogs
    QStringList mnemonicLabels;     // file dialogs: labels whose "&X" is drawn as an underlined X
    QStringList literalAmpersands;  // file dialogs: labels that would show their "&" as it is
    QString objectName;             // other dialogs
};

class ModalWatcher : public QObject {
    Q_OBJECT
public:
    explicit ModalWatcher(QObject* owner);
    ~ModalWatcher() override;

    // The next file dialog chooses `path`. Without one queued, file dialogs are cancelled.
    void ChooseFile(const QString& path);
    // The next dialog that is neither a message box nor a file dialog is given to `answer`, which
    // must close it. Without one queued, such dialogs are rejected.
    void OnNextDialog(std::function<void(QDialog&)> answer);

    const QList<SeenWindow>& Seen() const { return seen_; }
    // The texts of the message boxes seen, in order.
    QStringList Messages() const;
    void Clear() { seen_.clear(); }

private:
    void Check();

    QTimer* timer_;
    QQueue<QString> files_;
    QQueue<std::function<void(QDialog&)>> answers_;
    QList<SeenWindow> seen_;
    QPointer<QWidget> answered_;
    int ticksSinceAnswer_ = 0;
};

}  // namespace ostrel::ui::testing
