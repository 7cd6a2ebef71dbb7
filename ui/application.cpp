#include "ui/application.h"

#include <QApplication>

#include <cstdio>

namespace ostrel::ui {
namespace {
WinApp* theOnlyApp = nullptr;
}

WinApp::WinApp() {
    Q_ASSERT_X(!theOnlyApp, "WinApp", "a program has one application object");
    theOnlyApp = this;
}

WinApp::~WinApp() {
    if (theOnlyApp == this) theOnlyApp = nullptr;
}

WinApp* WinApp::Get() { return theOnlyApp; }

int WinMain(int argc, char** argv) {
    QApplication application(argc, argv);
    WinApp* app = WinApp::Get();
    if (!app) {
        std::fputs("no application object\n", stderr);
        return 1;
    }
    if (!app->InitInstance()) return 0;
    return QApplication::exec();
}

}  // namespace ostrel::ui
