// The About box, opened from the main dialog's system menu.
#pragma once

#include "ui/dialog.h"

class CAboutDlg : public ostrel::ui::Dialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
