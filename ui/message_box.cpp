#include "ui/message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace ostrel::ui {

QString ProgramName() { return QCoreApplication::applicationName(); }

void MessageBox(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon) {
    QMessageBox box(parent);
    box.setWindowTitle(caption.isEmpty() ? ProgramName() : caption);
    box.setText(text);
    // Plain text: file names and reasons from the engine must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    }
    QPushButton* ok = box.addButton(QString::fromUtf8(kOkButtonText), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace ostrel::ui
