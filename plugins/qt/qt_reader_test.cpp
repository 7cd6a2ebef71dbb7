// The image-format plugin as Qt programs meet it, the plugin found through QT_PLUGIN_PATH and the
// file type through the MIME database (XDG_DATA_DIRS):
//   qt_reader_test read FILE...     QImageReader finds the "ostrel" format by the content, gives
//                                   the header's size before reading, then ostrel_decode's pixels
//   qt_reader_test refuse FILE...   QImageReader with the "ostrel" format reads no picture
//   qt_reader_test survive FILE...  each reads or not, by the content and as "ostrel"
//   qt_reader_test type FILE...     prints "FILE TYPE" for each, the type QMimeDatabase gives
// Exit status 0 when every file behaves so, 1 otherwise. Built for Qt 6 and for Qt 5.
#include <ostrel.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QTextStream>

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void Fail(const QString& file, const QString& what) {
    std::fprintf(stderr, "FAIL: %s: %s\n", qPrintable(file), qPrintable(what));
    ++failures;
}

void Read(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return Fail(file, in.errorString());
    const QByteArray data = in.readAll();
    ostrel_header header{};
    header.struct_size = sizeof header;
    uint8_t* pixels = nullptr;
    char* message = nullptr;
    const ostrel_status status = ostrel_decode(reinterpret_cast<const uint8_t*>(data.constData()),
                                               static_cast<size_t>(data.size()), nullptr, &pixels, &header, &message);
    const QString reason = QString::fromUtf8(message != nullptr ? message : "");
    ostrel_free(message);
    if (status != OSTREL_OK) return Fail(file, reason);

    QImageReader reader(file);
    const QSize announced = reader.size();  // from the header, before anything is read
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    if (format != "ostrel") {
        Fail(file, "format \"" + QString::fromLatin1(format) + "\"");
    } else if (announced != QSize(width, height)) {
        Fail(file, QString("size %1 x %2 before reading").arg(announced.width()).arg(announced.height()));
    } else if (image.isNull()) {
        Fail(file, "not read: " + reader.errorString());
    } else {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        bool same = rgb.size() == QSize(width, height) &&
                    (image.format() == QImage::Format_Grayscale8) == (header.channels == 1);
        for (int y = 0; same && y < height; ++y)
            for (int x = 0; same && x < width; ++x)
                for (int c = 0; same && c < 3; ++c) {
                    const size_t at = header.channels == 3 ? (static_cast<size_t>(y) * header.width + x) * 3 + c
                                                           : static_cast<size_t>(y) * header.width + x;
                    same = rgb.constScanLine(y)[x * 3 + c] == pixels[at];
                }
        if (!same) Fail(file, "pixels other than ostrel_decode's");
        else
            std::printf("%s: %d x %d, %s, as ostrel_decode\n", qPrintable(file), width, height,
                        header.channels == 1 ? "gray" : "colour");
    }
    ostrel_free(pixels);
}

void Refuse(const QString& file) {
    QImageReader reader(file, "ostrel");
    const QImage image = reader.read();
    if (!image.isNull()) Fail(file, "read");
    else std::printf("%s: refused (%s)\n", qPrintable(file), qPrintable(reader.errorString()));
}

void Survive(const QString& file) {
    for (const QByteArray& format : {QByteArray(), QByteArray("ostrel")}) {
        QImageReader reader(file, format);
        const QSize announced = reader.size();
        const bool ours = reader.format() == "ostrel";
        const QImage image = reader.read();
        if (ours && !image.isNull() && image.size() != announced)
            Fail(file, "a picture of another size than announced");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: qt_reader_test read|refuse|survive|type FILE...\n");
        return 2;
    }
    const QString mode = args[1];
    if (mode == "type" && !QImageReader::imageFormatsForMimeType("image/x-ostrel-compact").contains("ostrel"))
        Fail("QImageReader", "no format for image/x-ostrel-compact");
    for (int i = 2; i < args.size(); ++i) {
        if (mode == "read") Read(args[i]);
        else if (mode == "refuse") Refuse(args[i]);
        else if (mode == "survive") Survive(args[i]);
        else if (mode == "type")
            std::printf("%s %s\n", qPrintable(args[i]), qPrintable(QMimeDatabase().mimeTypeForFile(args[i]).name()));
        else return 2;
    }
    return failures == 0 ? 0 : 1;
}
