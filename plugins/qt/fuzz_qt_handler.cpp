// The Qt handler on any bytes, as QImageReader drives it: the plugin's capabilities by content,
// the size from the header, then read. A picture read has the announced size; the device is
// never read past its end; nothing crashes. The library's pixel cap stays the default, as in the
// installed plugin.
#include "plugins/qt/ostrel_image_plugin.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    ostrel::qt::CompactPlugin plugin;
    const bool claimed = plugin.capabilities(&device, QByteArray()) & QImageIOPlugin::CanRead;
    if (device.pos() != 0) std::abort();  // canRead only peeks
    QImageIOHandler* handler = plugin.create(&device, "ostrel");
    const QSize announced = handler->option(QImageIOHandler::Size).toSize();
    if (claimed != announced.isValid()) std::abort();
    QImage image;
    if (handler->read(&image)) {
        if (image.isNull() || image.size() != announced) std::abort();
    }
    delete handler;
    return 0;
}
