#include "desktop/ostrel_app.h"

#include "desktop/ostrel_dlg.h"

#include <QGuiApplication>

bool COstrelApp::InitInstance() {
    // Lets the desktop match the window to ostrel.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrel"));

    COstrelDlg dlg;
    SetMainWnd(&dlg);
    dlg.DoModal();  // however the dialog ends, the program ends with it
    SetMainWnd(nullptr);
    return false;
}
