// Message boxes with the one button of the dialogs' messages.
#pragma once

#include <QString>

class QWidget;

namespace ostrel::ui {

// The text of the button that closes a message box.
inline constexpr const char* kOkButtonText = "确定";

enum class MessageIcon { None, Information, Warning, Critical };

// The caption a message box gets when its caller gives none: the program's name, which is the
// executable's file name unless the program set another (QCoreApplication::applicationName()).
QString ProgramName();

// Shows `text` with an OK button "确定" and returns when the user has closed it. An empty
// `caption` means ProgramName(). The box is application-modal over `parent` (or over nothing).
void MessageBox(QWidget* parent, const QString& text, const QString& caption = QString(),
                MessageIcon icon = MessageIcon::None);

}  // namespace ostrel::ui
