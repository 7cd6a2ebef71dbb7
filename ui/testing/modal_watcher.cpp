#include "ui/testing/modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace ostrel::ui::testing {

ModalWatcher::ModalWatcher(QObject* owner) : QObject(owner), timer_(new QTimer(this)) {
    timer_->setInterval(5);
    connect(timer_, &QTimer::timeout, this, &ModalWatcher::Check);
    timer_->start();
}

ModalWatcher::~ModalWatcher() = default;

void ModalWatcher::ChooseFile(const QString& path) { files_.enqueue(path); }

void ModalWatcher::OnNextDialog(std::function<void(QDialog&)> answer) { answers_.enqueue(std::move(answer)); }

QStringList ModalWatcher::Messages() const {
    QStringList texts;
    for (const SeenWindow& window : seen_) {
        if (window.kind == SeenWindow::Kind::MessageBox) texts << window.text;
    }
    return texts;
}

void ModalWatcher::Check() {
    QWidget* modal = QApplication::activeModalWidget();
    // The dialog under test is modal itself when a test shows it; it is driven, not answered.
    if (!modal || !modal->isVisible() || modal == parent()) return;
    if (modal == answered_) {
        // An answer that left its window open must not leave the test waiting.
        if (++ticksSinceAnswer_ > 200) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            else modal->close();
        }
        return;
    }
    answered_ = modal;
    ticksSinceAnswer_ = 0;

    SeenWindow seen;
    seen.title = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.kind = SeenWindow::Kind::MessageBox;
        seen.text = box->text();
        seen.hasIcon = box->icon() != QMessageBox::NoIcon;
        for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
        seen_ << seen;
        if (!box->buttons().isEmpty()) box->buttons().constFirst()->click();
        else box->reject();
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        seen.kind = SeenWindow::Kind::FileDialog;
        seen.nameFilters = files->nameFilters();
        for (const QLabel* label : files->findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->text().contains(u'&') || label->textFormat() == Qt::RichText) continue;
            (label->buddy() ? seen.mnemonicLabels : seen.literalAmpersands) << label->text();
        }
        seen_ << seen;
        if (files_.isEmpty()) {
            files->reject();
        } else {
            files->selectFile(files_.dequeue());
            static_cast<QDialog*>(files)->accept();  // QFileDialog hides its override; it runs all the same
        }
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        seen.kind = SeenWindow::Kind::Dialog;
        seen.objectName = dialog->objectName();
        seen_ << seen;
        if (answers_.isEmpty()) dialog->reject();
        else answers_.dequeue()(*dialog);
    } else {
        seen.objectName = modal->objectName();
        seen_ << seen;
        modal->close();
    }
}

}  // namespace ostrel::ui::testing
