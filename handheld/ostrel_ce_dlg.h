// The handheld program's only window: two buttons, one that compresses a chosen bitmap into a
// compact file beside it and one that decodes a chosen compact file into a bitmap beside it.
// Each command ends with a message; cancelling its file dialog ends it silently. The command
// itself runs on a worker thread (ui::Dialog::RunInBackground): the dialog keeps painting, and
// closing it meanwhile waits for the command to end.
#pragma once

#include "ui/dialog.h"

#include <QIcon>

#include <functional>
#include <string>

namespace ostrel {

class HandheldShell;

class COstrelCeDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit COstrelCeDlg(QWidget* parent = nullptr);

    HandheldShell& Shell() const { return *shell_; }

    // Brings the dialog, or the message box or file dialog open over it, to the front: what a
    // second start of the program asks for.
    void BringToFront();

    void OnCompressImage();
    void OnDecompressImage();

    // The two commands, run on the worker thread with the chosen file's path: the handheld
    // commands by default; tests put in their own.
    using Command = std::function<std::string(const std::string&)>;
    void SetCommands(Command compress, Command decompress);

protected:
    bool OnInitDialog() override;

private:
    void ShowMessage(const QString& text);
    void Run(const Command& command, const QString& path, const QString& success, const QString& failurePrefix,
             bool bitmapOnly);

    QIcon m_hIcon;
    HandheldShell* shell_;
    Command compress_;
    Command decompress_;
};

}  // namespace ostrel
