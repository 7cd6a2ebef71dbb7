#include "desktop/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

// The same folder however it was written: /usr/bin, /usr/bin/ and, on merged-/usr systems, /bin.
QString Canonical(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

bool IsInstalled(const QString& executableFolder, const QStringList& installedBinFolders) {
    const QString folder = Canonical(executableFolder);
    for (const QString& installed : installedBinFolders) {
        if (!installed.isEmpty() && Canonical(installed) == folder) return true;
    }
    return false;
}

}  // namespace

QStringList InstalledBinFolders() { return {QString::fromUtf8(OSTREL_INSTALL_BIN_FOLDER), QStringLiteral("/usr/bin")}; }

QString ChooseProgramFolder(const QString& executableFolder, const QString& dataHome,
                            const QStringList& installedBinFolders) {
    if (!IsInstalled(executableFolder, installedBinFolders) && CanCreateFilesIn(executableFolder))
        return QDir::cleanPath(executableFolder);
    const QString folder = QDir::cleanPath(QDir(dataHome).filePath(QStringLiteral("Ostrel")));
    QDir().mkpath(folder);  // a failure shows up as the reason of the first compression
    return folder;
}

QString ProgramFolder() {
    return ChooseProgramFolder(QCoreApplication::applicationDirPath(),
                               QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}
