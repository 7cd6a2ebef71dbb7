#include "ui/resources.h"

#include <QFile>

namespace ostrel::ui {

QIcon LoadIcon(int id) {
    const QString path = QStringLiteral(":/icons/%1.ico").arg(id);
    if (!QFile::exists(path)) return QIcon();
    return QIcon(path);
}

}  // namespace ostrel::ui
