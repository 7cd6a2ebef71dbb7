/*
 * Drives a two-button dialog in which each click goes through a file dialog, then Run, then a
 * message box. The chosen path travels twice: as 8-bit bytes to the command on its worker thread,
 * and as Unicode text to the messages. The command's outcome comes back as an exception pointer,
 * null on success, and Reason turns a failure into text for the user. The handheld commands are
 * set in the constructor and can be replaced through SetCommands.
 */
#include "handheld/ostrel_ce_dlg.h"

#include "engine/error.h"
#include "handheld/handheld_shell.h"
#include "handheld/resource.h"
#include "handheld/commands.h"
#include "pipeline/naming.h"
#include "ui/dialog_template.h"
#include "ui/failure_text.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/resources.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <exception>

namespace ostrel {
namespace {

using ui::ControlKind;

constexpr ui::ControlTemplate kControls[] = {
    {IDC_COMPRESS_IMAGE, ControlKind::PushButton, "载入压缩图片", {36, 27, 70, 14}, ui::style::kTabStop},
    {IDC_DECOMPRESS_IMAGE, ControlKind::PushButton, "载入解压缩图片", {37, 60, 72, 14}, ui::style::kTabStop},
};

constexpr ui::DialogTemplate kDialog{
    IDD_OSTREL_WINCE_DIALOG, "Ostrel_WINCE", 156, 129, "MS Shell Dlg", 9, ui::dialog_style::kAppWindow, kControls,
};

constexpr unsigned kFileDialogFlags = ui::OFN_FILEMUSTEXIST | ui::OFN_HIDEREADONLY;
// Pairs of label and pattern, separated by "|" and closed by "||"; the compact filter below holds
// two pairs.
constexpr const char* kBitmapFilter = "位图文件 (*.bmp)|*.bmp||";
constexpr const char* kCompactFilter = "(*.jpc)|*.jpc|(*.img)|*.img||";
constexpr const char* kMessageCaption = "讯息";

// The engine names files by 8-bit paths; the platform's file-name encoding turns the dialog's
// Unicode path into the bytes the file system holds, and back for messages.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The reason of a failure in the program's words. This program compresses BMPs only, which is
// what a picture it cannot take is told; a name too short for the naming rule is told which.
QString Reason(const std::exception& failure, const QString& path, bool bitmapOnly) {
    if (const auto* error = dynamic_cast<const Error*>(&failure)) {
        // An error that carries its own file name is reported with that name; the chosen path
        // stands in when it has none.
        const QString file = error->file().empty() ? path : QFile::decodeName(error->file().c_str());
        if (error->kind() == ErrorKind::NotAPicture && bitmapOnly)
            return QStringLiteral("“%1”不是 BMP 图片：这里只能压缩 BMP 文件。").arg(file);
        if (error->kind() == ErrorKind::Unsupported && bitmapOnly)
            return QStringLiteral("“%1”不是能压缩的 BMP：只接受未压缩的 8 位或 24 位 BMP。").arg(file);
        // BadName alone does not say that the name was too short, so the naming rule for this
        // direction is tried again; if it yields a name, the general text below is used.
        const std::string chosen = LocalPath(path);
        if (error->kind() == ErrorKind::BadName &&
            !(bitmapOnly ? CompactPathForBitmap(chosen) : BitmapPathForCompact(chosen)))
            return QStringLiteral(
                       "无法由“%1”得出输出文件名：文件名“%2”不足 %3 个字符，"
                       "替换它末尾的 %3 个字符会伸进所在的文件夹。")
                .arg(path, QFileInfo(path).fileName())
                .arg(bitmapOnly ? kCompactRuleReplaces : kBitmapRuleReplaces);
    }
    return ui::FailureText(failure, path);
}

}  // namespace

// The shell takes the dialog as its QObject parent, which deletes it, so shell_ is a plain pointer
// without a delete.
COstrelCeDlg::COstrelCeDlg(QWidget* parent)
    : ui::Dialog(kDialog, parent), m_hIcon(ui::LoadIcon(IDR_MAINFRAME)), shell_(new HandheldShell(*this)) {
    connect(Button(IDC_COMPRESS_IMAGE), &QPushButton::clicked, this, &COstrelCeDlg::OnCompressImage);
    connect(Button(IDC_DECOMPRESS_IMAGE), &QPushButton::clicked, this, &COstrelCeDlg::OnDecompressImage);
    compress_ = &CompressImageCommand;
    decompress_ = &DecompressImageCommand;
}

// Run copies the command it starts, so a replacement affects only later clicks.
void COstrelCeDlg::SetCommands(Command compress, Command decompress) {
    compress_ = std::move(compress);
    decompress_ = std::move(decompress);
}

bool COstrelCeDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    shell_->FitToCurrentScreen();
    SetIcon(m_hIcon);
    return true;
}

void COstrelCeDlg::OnCompressImage() {
    ui::FileDialog dialog(QStringLiteral("bmp"), QString(), kFileDialogFlags, QString::fromUtf8(kBitmapFilter), this);
    if (dialog.DoModal() != ui::IDOK) return;
    Run(compress_, dialog.GetPathName(), QStringLiteral("压缩成功"), QStringLiteral("压缩失败："), true);
}

void COstrelCeDlg::OnDecompressImage() {
    ui::FileDialog dialog(QStringLiteral("jpc"), QString(), kFileDialogFlags, QString::fromUtf8(kCompactFilter), this);
    if (dialog.DoModal() != ui::IDOK) return;
    Run(decompress_, dialog.GetPathName(), QStringLiteral("解压缩成功"), QStringLiteral("解压缩失败："), false);
}

void COstrelCeDlg::Run(const Command& command, const QString& path, const QString& success,
                       const QString& failurePrefix, bool bitmapOnly) {
    // The closures hold copies because the path and the texts are temporaries of the click handler
    // and may be gone before the work ends. The path's bytes are made here, before the worker
    // starts, and the string the command returns is dropped.
    RunInBackground([command, local = LocalPath(path)] { command(local); },
                    [this, path, success, failurePrefix, bitmapOnly](std::exception_ptr failure) {
                        if (!failure) {
                            ShowMessage(success);
                            return;
                        }
                        try {
                            // An exception_ptr does not show its type, so it is thrown again for
                            // the handlers to sort; anything that is not a std::exception is
                            // reported by the path alone.
                            std::rethrow_exception(failure);
                        } catch (const std::exception& error) {
                            ShowMessage(failurePrefix + Reason(error, path, bitmapOnly));
                        } catch (...) { ShowMessage(failurePrefix + path); }
                    });
}

void COstrelCeDlg::ShowMessage(const QString& text) {
    ui::MessageBox(this, text, QString::fromUtf8(kMessageCaption), ui::MessageIcon::Warning);
}

void COstrelCeDlg::BringToFront() {
    // Raising a minimised window would not restore it, so that comes first.
    if (isMinimized()) showNormal();
    // A message box or file dialog open over the dialog is what the user has to answer first.
    QWidget* front = QApplication::activeModalWidget();
    if (!front || !front->isVisible()) front = this;
    front->raise();
    front->activateWindow();
}

}  // namespace ostrel
