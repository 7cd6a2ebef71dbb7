#include "ui/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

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

bool InstallQtTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // qtbase holds the widgets' texts; "qt_zh_CN" would pull in the other modules too.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int WinMain(int argc, char** argv) {
    QApplication application(argc, argv);
    InstallQtTranslations();
    WinApp* app = WinApp::Get();
    if (!app) {
        std::fputs("no application object\n", stderr);
        return 1;
    }
    if (!app->InitInstance()) return 0;
    return QApplication::exec();
}

}  // namespace ostrel::ui
