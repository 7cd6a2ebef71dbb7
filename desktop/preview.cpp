#include "desktop/preview.h"

#include "picture/picture.h"
#include "ui/failure_text.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <exception>

namespace {

// The picture's size bounded side by side by the frame's.
QSize Bounded(QSize picture, QSize frame) {
    return QSize(std::min(picture.width(), std::max(1, frame.width())),
                 std::min(picture.height(), std::max(1, frame.height())));
}

QImage FromPictureData(const ostrel::PictureData& data) {
    if (data.width <= 0 || data.height <= 0) return QImage();
    if (data.bitsPerPixel == 24) {
        QImage image(data.width, data.height, QImage::Format_RGB888);
        if (image.isNull()) return image;
        const std::size_t stride = static_cast<std::size_t>(data.width) * 3;
        for (int y = 0; y < data.height; ++y) std::copy_n(data.pixels.data() + y * stride, stride, image.scanLine(y));
        return image;
    }
    QImage image(data.width, data.height, QImage::Format_Indexed8);
    if (image.isNull()) return image;
    QList<QRgb> colours;
    for (const ostrel::Rgb& entry : data.palette) colours << qRgb(entry.r, entry.g, entry.b);
    // Indices past the palette's end show as black, as a bitmap's would.
    while (colours.size() < 256) colours << qRgb(0, 0, 0);
    image.setColorTable(colours);
    const std::size_t stride = static_cast<std::size_t>(data.width);
    for (int y = 0; y < data.height; ++y) std::copy_n(data.pixels.data() + y * stride, stride, image.scanLine(y));
    return image;
}

// A JPEG file ends with its end-of-image marker, FF D9, perhaps followed by zero padding; a file
// cut short (an interrupted download or copy) does not. Qt's reader shows such a file without a
// word, its missing rows gray.
bool IsCutShortJpeg(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (file.read(2) != QByteArray("\xFF\xD8", 2)) return false;
    constexpr qint64 kTail = 4096;
    file.seek(std::max<qint64>(0, file.size() - kTail));
    QByteArray tail = file.read(kTail);
    while (tail.endsWith('\0')) tail.chop(1);
    return !tail.endsWith(QByteArray("\xFF\xD9", 2));
}

}  // namespace

Preview LoadPreview(const QString& path, QSize frame) {
    QImageReader reader(path);
    // The pipeline takes pixels as they are stored; so does the preview.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > frame.width() || size.height() > frame.height()))
        reader.setScaledSize(Bounded(size, frame));
    // Whichever reader shows it, a JPEG cut short shows its top rows only.
    const QString note = IsCutShortJpeg(path) ? QString::fromUtf8(kTruncatedNote) : QString();
    QImage image = reader.read();
    if (!image.isNull()) return {image, note};

    // Not one of Qt's, or over its allocation limit: the pipeline's reader, as the compression
    // reads it.
    const std::string localPath = QFile::encodeName(path).toStdString();
    try {
        ostrel::Picture picture;
        picture.LoadFitted(localPath, ostrel::FormatForExtension(ostrel::ExtensionOf(localPath)),
                           [frame](ostrel::PictureSize read) {
                               const QSize bounded = Bounded(QSize(read.width, read.height), frame);
                               return ostrel::PictureSize{bounded.width(), bounded.height()};
                           });
        image = FromPictureData(picture.Data());
        if (!image.isNull()) return {image, note};
        return {QImage(), QStringLiteral("无法显示预览：内存不足。")};
    } catch (const std::exception& failure) {
        return {QImage(), QStringLiteral("无法显示预览：") + ostrel::ui::FailureText(failure, path)};
    }
}
