#include "ui/failure_text.h"

#include "engine/error.h"

#include <QFile>

namespace ostrel::ui {
namespace {

const char* TextFor(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::CannotRead: return "无法读取文件“%1”：文件不存在、是文件夹或没有读取权限。";
    case ErrorKind::CannotWrite: return "无法写入文件“%1”：请检查文件夹是否存在、是否有写入权限、磁盘是否已满。";
    case ErrorKind::NotAPicture: return "“%1”不是本程序能读取的图片（BMP、JPEG 或 PNG）。";
    case ErrorKind::Damaged: return "“%1”已损坏或不完整，无法读取。";
    case ErrorKind::Unsupported: return "“%1”用到了本程序不支持的格式特性。";
    case ErrorKind::TooLarge: return "“%1”的像素太多，超出了本程序的上限。";
    case ErrorKind::UnknownExtension: return "“%1”的扩展名不是 bmp、jpg、jpeg 或 png（区分大小写），无法压缩。";
    case ErrorKind::NotCompact: return "“%1”不是压缩文件（*.jpc 或 *.img）。";
    case ErrorKind::BadName: return "无法由“%1”得出输出文件名：文件名太短，或输出文件会覆盖它本身。";
    case ErrorKind::OutOfMemory: return "处理“%1”时内存不足。";
    case ErrorKind::Other: break;
    }
    return "处理“%1”时出错。";
}

}  // namespace

QString FailureText(const std::exception& failure, const QString& file) {
    const auto* error = dynamic_cast<const Error*>(&failure);
    if (error && !error->file().empty()) {
        const QString named = QFile::decodeName(error->file().c_str());
        QString text = QString::fromUtf8(TextFor(error->kind())).arg(named);
        if (error->kind() == ErrorKind::Other) text += QLatin1Char('\n') + QString::fromUtf8(error->reason().c_str());
        return text;
    }
    const ErrorKind kind = error ? error->kind() : ErrorKind::Other;
    QString text = QString::fromUtf8(TextFor(kind)).arg(file);
    if (kind == ErrorKind::Other) {
        const QString detail = error ? QString::fromUtf8(error->reason().c_str()) : QString::fromLocal8Bit(failure.what());
        if (!detail.isEmpty()) text += QLatin1Char('\n') + detail;
    }
    return text;
}

}  // namespace ostrel::ui
