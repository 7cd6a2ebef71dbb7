// Where Ostrel leaves "comp.img" and "compress.bmp".
#pragma once

#include <QString>

// The folder of the running executable when the program can write there, as it always has. An
// installed program's folder (/usr/bin, /usr/local/bin) is not writable, and then the files go
// to `dataHome`/Ostrel, which is created; `dataHome` is $XDG_DATA_HOME, by default
// ~/.local/share. The result has no trailing separator.
QString ChooseProgramFolder(const QString& executableFolder, const QString& dataHome);

// ChooseProgramFolder() for the running program and the user's data home.
QString ProgramFolder();
