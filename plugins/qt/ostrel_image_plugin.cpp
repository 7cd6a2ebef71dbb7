/*
 * Reads compact pictures for Qt through libostrel. Capability checks, canRead and option look at
 * the header by peeking, so they leave the device where it was and can be repeated; read takes the
 * device to its end, decodes everything at once and passes the pixel buffer on to the QImage. Size
 * and format therefore have to be asked before read, while the header is still ahead.
 */
#include "plugins/qt/ostrel_image_plugin.h"

#include <ostrel.h>

#include <QImage>
#include <QIODevice>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>

#include <cstring>
#include <memory>

namespace ostrel::qt {

namespace {

Q_LOGGING_CATEGORY(lcOstrel, "ostrel.imageformat", QtWarningMsg)

// No compact file that the library's pixel cap lets through comes near this.
constexpr qint64 kMaxFileBytes = 256ll * 1024 * 1024;
constexpr qint64 kHeaderBytes = 5;
constexpr qint64 kReadPiece = 64 * 1024;

// Memory from libostrel goes back through ostrel_free, not delete; unique_ptr skips the call for a
// null pointer.
struct Freed {
    void operator()(void* memory) const { ostrel_free(memory); }
};
template <typename T>
using Held = std::unique_ptr<T, Freed>;

// The header at the device's position, nothing consumed; false when there is none.
bool PeekHeader(QIODevice* device, ostrel_header& header) {
    if (device == nullptr) return false;
    const QByteArray head = device->peek(kHeaderBytes);
    // Callers pass the header uninitialised, so it is cleared and struct_size set before the
    // library sees it.
    header = {};
    header.struct_size = sizeof header;
    // A short peek passes its real length, so a file of 3 bytes is refused by the library, not
    // read past its end.
    if (ostrel_read_header(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()),
                           &header, nullptr) != OSTREL_OK)
        return false;
    // A header can parse and still have a zero side; 0 x 10 counts as unreadable.
    return header.width > 0 && header.height > 0;
}

}  // namespace

bool CompactHandler::canRead(QIODevice* device) {
    ostrel_header header;
    return PeekHeader(device, header);
}

bool CompactHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("ostrel");
    return true;
}

bool CompactHandler::read(QImage* image) {
    // In pieces: QIODevice::read(n) would set n bytes aside before reading any.
    QIODevice* in = device();
    QByteArray data;
    for (;;) {
        const QByteArray piece = in->read(kReadPiece);
        // Ends on a read error as well as at the end of the data; the decoder then judges whatever
        // was gathered.
        if (piece.isEmpty()) break;
        // Checked before appending: 4096 full pieces make exactly 256 MiB and pass, one byte more
        // is refused.
        if (data.size() + piece.size() > kMaxFileBytes) {
            qCWarning(lcOstrel, "compact file of more than %lld bytes refused", kMaxFileBytes);
            return false;
        }
        data += piece;
    }
    ostrel_header header{};
    header.struct_size = sizeof header;
    uint8_t* pixels = nullptr;
    char* message = nullptr;
    const ostrel_status status = ostrel_decode(reinterpret_cast<const uint8_t*>(data.constData()),
                                               static_cast<size_t>(data.size()), nullptr, &pixels, &header, &message);
    // Both buffers get owners before the status is looked at, so each return below frees them.
    Held<uint8_t> heldPixels(pixels);
    const Held<char> heldMessage(message);
    if (status != OSTREL_OK) {
        qCWarning(lcOstrel, "%s", message != nullptr ? message : ostrel_status_text(status));
        return false;
    }
    data.clear();
    // The library's buffer becomes the picture's (released by ostrel_free with the last copy of
    // it): no second copy of a picture that may be up to the pixel cap.
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    const QImage::Format format = header.channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    const int row = width * static_cast<int>(header.channels);  // at most 3 x 65,535
    // The row length is explicit because the samples are unpadded: an RGB row 5 wide has 15 bytes,
    // where Qt would assume 16.
    QImage decoded(
        pixels, width, height, row, format, [](void* memory) { ostrel_free(memory); }, pixels);
    if (decoded.isNull()) {
        qCWarning(lcOstrel, "no memory for a %d x %d picture", width, height);
        return false;
    }
    // Only now does the QImage own the buffer; releasing before the null check would leak it, and
    // not releasing would free it twice.
    heldPixels.release();
    *image = decoded;
    return true;
}

QVariant CompactHandler::option(ImageOption option) const {
    ostrel_header header;
    if (!PeekHeader(device(), header)) return {};
    if (option == Size) return QSize(static_cast<int>(header.width), static_cast<int>(header.height));
    if (option == ImageFormat)
        return static_cast<int>(header.channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    return {};
}

bool CompactHandler::supportsOption(ImageOption option) const { return option == Size || option == ImageFormat; }

QImageIOPlugin::Capabilities CompactPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
    // A named format is settled without touching the device; only an empty name leads to a look at
    // the content.
    if (format == "ostrel") return CanRead;
    if (!format.isEmpty()) return {};
    return device != nullptr && device->isReadable() && CompactHandler::canRead(device) ? CanRead : Capabilities{};
}

QImageIOHandler* CompactPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new CompactHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("ostrel") : format);
    return handler;
}

}  // namespace ostrel::qt
