// The handheld program's only window: two buttons, one that compresses a chosen bitmap into a
// compact file beside it and one that decodes a chosen compact file into a bitmap beside it.
// Each command ends with a message; cancelling its file dialog ends it silently.
#pragma once

#include "ui/dialog.h"

#include <QIcon>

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

protected:
    bool OnInitDialog() override;

private:
    void ShowMessage(const QString& text);

    QIcon m_hIcon;
    HandheldShell* shell_;
};

}  // namespace ostrel
