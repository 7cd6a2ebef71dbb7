#include "ui/file_dialog.h"

#include "ui/dialog_template.h"

#include <QFileDialog>
#include <QLabel>

namespace ostrel::ui {

QStringList QtNameFilters(const QString& filter) {
    QStringList parts = filter.split(u'|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (description.isEmpty()) break;  // the "||" that ends the list
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            // The original platform matches "*.*" against names without a dot too.
            if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
        }
        result << QStringLiteral("%1 (%2)").arg(description, patterns.join(u' '));
    }
    return result;
}

void GiveLabelsTheirFields(QFileDialog& dialog) {
    // A label draws its "&T" as an underlined T, and Alt+T moves to its field, only when it has a
    // field to move to; Qt's dialog leaves some of its labels without one.
    static const char* const kFieldOf[][2] = {
        {"lookInLabel", "lookInCombo"}, {"fileNameLabel", "fileNameEdit"}, {"fileTypeLabel", "fileTypeCombo"}};
    for (const auto& pair : kFieldOf) {
        auto* label = dialog.findChild<QLabel*>(QLatin1String(pair[0]));
        auto* field = dialog.findChild<QWidget*>(QLatin1String(pair[1]));
        if (label && field && !label->buddy()) label->setBuddy(field);
    }
}

FileDialog::FileDialog(const QString& defaultExt, const QString& fileName, unsigned flags, const QString& filter,
                       QWidget* parent)
    : defaultExt_(defaultExt), fileName_(fileName), flags_(flags), filter_(filter), parent_(parent) {}

int FileDialog::DoModal() {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(saving_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode((flags_ & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The patterns are appended in parentheses for Qt to read; the user sees the description
    // exactly as the filter string wrote it.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = QtNameFilters(filter_);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!defaultExt_.isEmpty()) dialog.setDefaultSuffix(defaultExt_);
    if (!fileName_.isEmpty()) dialog.selectFile(fileName_);
    dialog.setWindowModality(Qt::ApplicationModal);
    // The programs speak Chinese throughout; Qt's own dialog would otherwise be English.
    dialog.setWindowTitle(saving_ ? QStringLiteral("另存为") : QStringLiteral("打开"));
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名(&N):"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型(&T):"));
    dialog.setLabelText(QFileDialog::Accept, saving_ ? QStringLiteral("保存(&S)") : QStringLiteral("打开(&O)"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    GiveLabelsTheirFields(dialog);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    pathName_ = dialog.selectedFiles().constFirst();
    return IDOK;
}

}  // namespace ostrel::ui
