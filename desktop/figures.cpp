#include "desktop/figures.h"

#include "engine/compact_format.h"
#include "engine/transcode.h"

#include <QDir>

std::uint64_t SmallestCompactSize(int components) {
    // A rate of 0 leaves the coder no room for data: the empty layer, the same length at any
    // picture size.
    static const std::uint64_t gray =
        ostrel::ShrinkCodestream(ostrel::EncodeCodestream(ostrel::Image{1, 1, 1, {128}}, ostrel::EncodeOptions{0.0}))
            .size();
    static const std::uint64_t colour =
        ostrel::ShrinkCodestream(
            ostrel::EncodeCodestream(ostrel::Image{1, 1, 3, {128, 128, 128}}, ostrel::EncodeOptions{0.0}))
            .size();
    return components == 1 ? gray : colour;
}

bool TargetBelowSmallest(const RunFigures& figures) {
    if (ostrel::CodecOf(figures.kind).fillsTargetItself) return false;
    return figures.targetBytes < 0 ||
           static_cast<std::uint64_t>(figures.targetBytes) < SmallestCompactSize(figures.components);
}

QString FiguresTitle(const QString& caption, const RunFigures& figures) {
    QString title = QStringLiteral("%1/%2 字节").arg(figures.compactBytes).arg(figures.targetBytes);
    if (TargetBelowSmallest(figures)) title += QStringLiteral("（目标低于最小文件）");
    title += QStringLiteral(" - %1×%2 - %3").arg(figures.fitted.width).arg(figures.fitted.height).arg(caption);
    return title;
}

QString FiguresToolTip(const RunFigures& figures, const QString& compactPath, const QString& resultPath) {
    QStringList lines;
    lines << QStringLiteral("压缩文件：%1").arg(QDir::toNativeSeparators(compactPath));
    const ostrel::CompactCodec& codec = ostrel::CodecOf(figures.kind);
    lines << (codec.id == ostrel::CompactCodecs()[0].id
                  ? QStringLiteral("类型：%1（默认）").arg(QString::fromUtf8(codec.name))
                  : QStringLiteral("类型：%1（在系统菜单中选的；只有认识这一类型的 Ostrel 程序能打开）")
                        .arg(QString::fromUtf8(codec.name)));
    lines << QStringLiteral("大小：%1 字节（目标 %2 字节）").arg(figures.compactBytes).arg(figures.targetBytes);
    if (TargetBelowSmallest(figures)) {
        lines << QStringLiteral(
                     "目标低于可能的最小文件 %1 字节（只有文件头、没有图像数据），"
                     "所以文件比目标大，解压后只是一片灰色。")
                     .arg(SmallestCompactSize(figures.components));
    } else if (figures.compactBytes > static_cast<std::uint64_t>(figures.targetBytes)) {
        lines << QStringLiteral("文件比目标大 %1 字节。")
                     .arg(figures.compactBytes - static_cast<std::uint64_t>(figures.targetBytes));
    }
    lines << QStringLiteral("图片：%1×%2 像素，缩放到 %3×%4 像素")
                 .arg(figures.original.width)
                 .arg(figures.original.height)
                 .arg(figures.fitted.width)
                 .arg(figures.fitted.height);
    lines << QStringLiteral("解压结果：%1").arg(QDir::toNativeSeparators(resultPath));
    return lines.join(QLatin1Char('\n'));
}

QString TargetTooSmallText(const QString& picture, std::int32_t targetBytes, ostrel::CompactKind kind) {
    return QStringLiteral(
               "图片大小 %1 字节太小，“%2”的 %3 压缩文件最小也比它大，所以什么也没有写。"
               "请调大图片大小，或缩小图片高度和宽度。")
        .arg(targetBytes)
        .arg(picture)
        .arg(QString::fromUtf8(ostrel::CodecOf(kind).name));
}
