// Tests of the dialog programs must leave the user's own files alone: Qt's file dialog keeps its
// history in $XDG_CONFIG_HOME/QtProject.conf, the desktop program falls back to
// $XDG_DATA_HOME/Ostrel, and Qt puts sockets and other runtime files in $XDG_RUNTIME_DIR.
// PrivateUserFolders points all three at fresh temporary folders for the life of the test process
// (and the programs it starts). It must be created before the QApplication, which reads them.
//
// OSTREL_GUI_TEST_MAIN(Class) is QTEST_MAIN(Class) with private folders and Qt's Chinese texts
// loaded as the programs load them; OSTREL_GUILESS_TEST_MAIN(Class) is QTEST_GUILESS_MAIN(Class)
// with private folders. Both need <QtTest> included before them.
#pragma once

#include "ui/application.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace ostrel::ui::testing {

class PrivateUserFolders {
public:
    PrivateUserFolders();
    ~PrivateUserFolders();
    PrivateUserFolders(const PrivateUserFolders&) = delete;
    PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

    QString Root() const { return root_.path(); }
    // $XDG_CONFIG_HOME as it was before (empty when it was not set) and $HOME.
    static QByteArray OriginalConfigHome();
    static QByteArray OriginalHome();

private:
    QTemporaryDir root_;
};

}  // namespace ostrel::ui::testing

#define OSTREL_GUI_TEST_MAIN(TestObject)                     \
    int main(int argc, char** argv) {                        \
        ostrel::ui::testing::PrivateUserFolders userFolders; \
        QApplication app(argc, argv);                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);             \
        ostrel::ui::InstallQtTranslations();                 \
        TestObject tc;                                       \
        QTEST_SET_MAIN_SOURCE_PATH                           \
        return QTest::qExec(&tc, argc, argv);                \
    }

#define OSTREL_GUILESS_TEST_MAIN(TestObject)                 \
    int main(int argc, char** argv) {                        \
        ostrel::ui::testing::PrivateUserFolders userFolders; \
        QCoreApplication app(argc, argv);                    \
        TestObject tc;                                       \
        QTEST_SET_MAIN_SOURCE_PATH                           \
        return QTest::qExec(&tc, argc, argv);                \
    }
