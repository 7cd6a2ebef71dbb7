#include "ui/system_menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace ostrel::ui {

SystemMenu::SystemMenu(QWidget* owner) : QObject(owner), menu_(new QMenu(owner)) {
    menu_->setObjectName(QStringLiteral("systemMenu"));
    AppendItem(SC_MOVE, QStringLiteral("移动(&M)"));
    AppendItem(SC_CLOSE, QStringLiteral("关闭(&C)\tAlt+F4"));
}

SystemMenu::~SystemMenu() = default;

void SystemMenu::AppendSeparator() { menu_->addSeparator(); }

void SystemMenu::AppendItem(unsigned commandId, const QString& text) {
    QAction* action = menu_->addAction(text);
    action->setData(commandId);
    connect(action, &QAction::triggered, this, [this, commandId] { emit CommandChosen(commandId); });
}

QAction* SystemMenu::Item(unsigned commandId) const {
    for (QAction* action : menu_->actions()) {
        if (!action->isSeparator() && action->data().toUInt() == commandId) return action;
    }
    return nullptr;
}

void SystemMenu::Open(const QPoint& globalPos) { menu_->popup(globalPos); }

}  // namespace ostrel::ui
