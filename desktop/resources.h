// The resources of Ostrel: its two dialog templates and its string table. The icon
// (IDR_MAINFRAME) is icons/128.ico, compiled in as the Qt resource ":/icons/128.ico".
#pragma once

#include "ui/dialog_template.h"

#include <QString>

// The main dialog, IDD_OSTREL_DIALOG.
extern const ostrel::ui::DialogTemplate kOstrelDialogTemplate;
// The About box, IDD_ABOUTBOX.
extern const ostrel::ui::DialogTemplate kAboutBoxTemplate;

// The string resource `id`, or an empty string when there is none.
QString LoadResourceString(int id);
