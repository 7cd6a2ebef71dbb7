#include "ui/testing/user_folders.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace ostrel::ui::testing {
namespace {

QByteArray originalConfigHome;
QByteArray originalHome;

}  // namespace

PrivateUserFolders::PrivateUserFolders() : root_(QDir::tempPath() + QStringLiteral("/ostrel-test-XXXXXX")) {
    if (!root_.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder for the test's user folders\n");
        std::abort();
    }
    originalConfigHome = qgetenv("XDG_CONFIG_HOME");
    originalHome = qgetenv("HOME");
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {{"XDG_CONFIG_HOME", "config"},
                   {"XDG_DATA_HOME", "data"},
                   {"XDG_CACHE_HOME", "cache"},
                   {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& entry : folders) {
        const QString path = root_.filePath(QLatin1String(entry.folder));
        QDir().mkpath(path);
        // Qt refuses a runtime folder that others may enter.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(entry.variable, QFile::encodeName(path));
    }
}

PrivateUserFolders::~PrivateUserFolders() = default;

QByteArray PrivateUserFolders::OriginalConfigHome() { return originalConfigHome; }
QByteArray PrivateUserFolders::OriginalHome() { return originalHome; }

}  // namespace ostrel::ui::testing
