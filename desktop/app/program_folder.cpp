#include "desktop/app/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// Permission bits do not tell the whole story (read-only mounts, administrators), so the folder
// is tried with a file that disappears at once.
bool CanCreateFilesIn(const QString& folder) {
    if (folder.isEmpty() || !QDir(folder).exists()) return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".ostrel-XXXXXX")));
    return probe.open();
}

}  // namespace

QString ChooseProgramFolder(const QString& executableFolder, const QString& dataHome) {
    if (CanCreateFilesIn(executableFolder)) return QDir::cleanPath(executableFolder);
    const QString folder = QDir::cleanPath(QDir(dataHome).filePath(QStringLiteral("Ostrel")));
    QDir().mkpath(folder);  // a failure shows up as the reason of the first compression
    return folder;
}

QString ProgramFolder() {
    return ChooseProgramFolder(QCoreApplication::applicationDirPath(),
                               QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}
