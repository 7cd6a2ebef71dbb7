// Where Ostrel leaves "comp.img" and "compress.bmp".
#pragma once

#include <QString>
#include <QStringList>

// The bin folders an installed Ostrel runs from: the install prefix's, compiled in, and the
// Debian package's (/usr/bin), which is packaged from the same build whatever its prefix.
QStringList InstalledBinFolders();

// The folder of the running executable, as it always has been, when the program runs from its
// build or an unpacked folder it can write to. An installed program (its executable lies in one of
// `installedBinFolders`) never writes beside itself, even when it could (run as root), and a
// folder it cannot write to is no place for the files either: then they go to `dataHome`/Ostrel,
// which is created. `dataHome` is $XDG_DATA_HOME, by default ~/.local/share. The result has no
// trailing separator.
QString ChooseProgramFolder(const QString& executableFolder, const QString& dataHome,
                            const QStringList& installedBinFolders = InstalledBinFolders());

// ChooseProgramFolder() for the running program and the user's data home.
QString ProgramFolder();
