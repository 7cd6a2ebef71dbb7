#include "desktop/app/preview.h"

#include "desktop/picture/picture.h"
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
        for (int y = 0; y < data.height; ++y)
            std::copy_n(data.pixels.data() + y * stride, stride, image.scanLine(y));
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

}  // namespace

Preview LoadPreview(const QString& path, QSize frame) {
    QImageReader reader(path);
    // The pipeline takes pixels as they are stored; so does the preview.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > frame.width() || size.height() > frame.height()))
        reader.setScaledSize(Bounded(size, frame));
    QImage image = reader.read();
    if (!image.isNull()) return {image, QString()};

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
        if (!image.isNull()) return {image, QString()};
        return {QImage(), QStringLiteral("无法显示预览：内存不足。")};
    } catch (const std::exception& failure) {
        return {QImage(), QStringLiteral("无法显示预览：") + ostrel::ui::FailureText(failure, path)};
    }
}
