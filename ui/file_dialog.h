// The file-open dialog, driven by the filter strings of the original platform.
//
// A filter string lists pairs of a description and its patterns, every part ended by "|" and the
// whole ended by a second "|":
//
//     "位图文件 (*.bmp)|*.bmp|所有文件 (*.*)|*.*||"
//
// The dialog shows each description as it is written and lists the files that match its patterns
// (several patterns are separated by ";"). "*.*" means every file, as it always has.
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace ostrel::ui {

// Flags of the original platform that change what the dialog does; the others are accepted and
// have no effect here (hiding the read-only box, warning before overwriting).
inline constexpr unsigned OFN_OVERWRITEPROMPT = 0x0002;
inline constexpr unsigned OFN_HIDEREADONLY = 0x0004;
inline constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;  // only existing files can be chosen

// Qt name filters for a filter string: "description (patterns)", with the patterns separated by
// spaces and "*.*" written as "*". An empty string gives no filters.
QStringList QtNameFilters(const QString& filter);

// Gives each field label of Qt's file dialog the field it names, so that its mnemonic is drawn
// underlined rather than as a literal "&" and works as a key.
void GiveLabelsTheirFields(QFileDialog& dialog);

class FileDialog {
public:
    // An open dialog. `defaultExt` (without a dot) is added to a typed name that has none;
    // `fileName` is the initially proposed name.
    FileDialog(const QString& defaultExt, const QString& fileName, unsigned flags, const QString& filter,
               QWidget* parent = nullptr);

    // Makes it a save dialog (另存为): a name that does not exist yet may be chosen.
    void ForSaving() { saving_ = true; }
    // Runs the dialog modally; IDOK when a file was chosen, IDCANCEL otherwise.
    int DoModal();
    // The full path of the chosen file, after DoModal() returned IDOK.
    QString GetPathName() const { return pathName_; }

private:
    QString defaultExt_;
    QString fileName_;
    unsigned flags_;
    QString filter_;
    QWidget* parent_;
    QString pathName_;
    bool saving_ = false;
};

}  // namespace ostrel::ui
