#include "desktop/about_dlg.h"

#include "desktop/resources.h"

// No fields and no handlers: its OK button (IDOK) ends it through the dialog's own OnOK().
CAboutDlg::CAboutDlg(QWidget* parent) : Dialog(kAboutBoxTemplate, parent) {}
