#include "ui/failure_text.h"

#include "engine/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace ostrel::ui {
namespace {

const char* TextFor(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::CannotRead: return "无法读取文件“%1”。";
    case ErrorKind::CannotWrite: return "无法写入文件“%1”。";
    case ErrorKind::NotAPicture: return "“%1”不是本程序能读取的图片（BMP、JPEG 或 PNG）。";
    case ErrorKind::Damaged: return "“%1”已损坏或不完整，无法读取。";
    case ErrorKind::Unsupported: return "“%1”用到了本程序不支持的格式特性。";
    case ErrorKind::TooLarge: return "“%1”的像素太多，超出了本程序的上限。";
    case ErrorKind::UnknownExtension: return "“%1”的扩展名不是 bmp、jpg、jpeg 或 png（区分大小写），无法压缩。";
    case ErrorKind::NotCompact: return "“%1”不是压缩文件（*.jpc 或 *.img）。";
    case ErrorKind::BadName: return "无法由“%1”得出输出文件名：文件名太短，或输出文件会覆盖它本身。";
    case ErrorKind::OutOfMemory: return "处理“%1”时内存不足。";
    case ErrorKind::TargetTooSmall:  // the reason names the target and the smallest file
    case ErrorKind::Other: break;
    }
    return "处理“%1”时出错。";
}

// The kinds whose general text needs the engine's reason after it.
bool NeedsReason(ErrorKind kind) { return kind == ErrorKind::Other || kind == ErrorKind::TargetTooSmall; }

// The cause behind a file that cannot be read or written, when the system said which.
const char* CauseFor(int systemError) {
    switch (systemError) {
    case EACCES:
    case EPERM: return "没有权限。";
    case ENOENT: return "文件不存在。";
    case ENOTDIR: return "路径中的某一部分不是文件夹。";
    case EISDIR: return "这是一个文件夹，不是文件。";
    case ENOSPC:
    case EDQUOT: return "磁盘已满。";
    case EROFS: return "所在的磁盘是只读的。";
    case ENAMETOOLONG: return "文件名太长。";
    case EIO: return "磁盘读写出错。";
    default: return nullptr;
    }
}

// "无法读取文件“%1”。" with its cause where the system said one that the user can act on.
QString WithCause(QString text, const Error& error) {
    if (error.kind() != ErrorKind::CannotRead && error.kind() != ErrorKind::CannotWrite) return text;
    if (error.systemError() == ENOENT && !QFileInfo(QFile::decodeName(error.file().c_str())).dir().exists()) {
        text.chop(1);
        return text + QStringLiteral("：它所在的文件夹不存在。");
    }
    if (const char* cause = CauseFor(error.systemError())) {
        text.chop(1);  // the full stop, which the cause brings
        return text + QStringLiteral("：") + QString::fromUtf8(cause);
    }
    return text;
}

}  // namespace

QString FailureText(const std::exception& failure, const QString& file) {
    const auto* error = dynamic_cast<const Error*>(&failure);
    if (error && !error->file().empty()) {
        const QString named = QFile::decodeName(error->file().c_str());
        QString text = QString::fromUtf8(TextFor(error->kind())).arg(named);
        if (NeedsReason(error->kind())) text += QLatin1Char('\n') + QString::fromUtf8(error->reason().c_str());
        return WithCause(text, *error);
    }
    const ErrorKind kind = error ? error->kind() : ErrorKind::Other;
    QString text = QString::fromUtf8(TextFor(kind)).arg(file);
    if (NeedsReason(kind)) {
        const QString detail =
            error ? QString::fromUtf8(error->reason().c_str()) : QString::fromLocal8Bit(failure.what());
        if (!detail.isEmpty()) text += QLatin1Char('\n') + detail;
    }
    return error ? WithCause(text, *error) : text;
}

}  // namespace ostrel::ui
