// Qt image-format plugin for compact files (format "ostrel", type image/x-ostrel-compact), read
// only, on libostrel. The same source builds for Qt 6 and Qt 5.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

namespace ostrel::qt {

class CompactHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

    // True when `device` starts with the 5-byte header of a compact file of either kind, with a
    // width and height of at least 1; nothing is consumed.
    static bool canRead(QIODevice* device);
};

class CompactPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "ostrel.json")
public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace ostrel::qt
