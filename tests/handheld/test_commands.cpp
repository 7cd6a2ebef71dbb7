// The handheld commands on real pictures, through the real engine.
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/transcode.h"
#include "handheld/commands.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;

namespace {

QString dataFile(const char* name) { return QStringLiteral(OSTREL_TEST_DATA "/") + QLatin1String(name); }

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies a test picture into `dir` under `name` and returns its path.
QString place(const QTemporaryDir& dir, const char* source, const QString& name) {
    const QString path = dir.filePath(name);
    QFile::remove(path);
    if (!QFile::copy(dataFile(source), path)) qFatal("cannot copy %s", source);
    return path;
}

struct FileStamp {
    ino_t inode = 0;
    timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Bytes alone would not show a file that was rewritten with the same bytes; a rewrite (atomic or
// in place) changes the inode or the modification time.
FileStamp stamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_ino, st.st_mtim};
}

CompactHeader headerOf(const QString& compactPath) {
    const Bytes bytes = ReadWholeFile(local(compactPath));
    return ReadCompactHeader(bytes, local(compactPath));
}

}  // namespace

class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void rateOption_data();
    void rateOption();
    void compressKeepsKindAndSize_data();
    void compressKeepsKindAndSize();
    void compressStaysWithinBudget();
    void compressRefusesBadNames_data();
    void compressRefusesBadNames();
    void failedCompressionLeavesNothing_data();
    void failedCompressionLeavesNothing();
    void unwritableCompactFileIsNamed();
    void decompressLeavesCompactFileAlone_data();
    void decompressLeavesCompactFileAlone();
    void decompressRefusesShortNames();
    void namesStayInTheirFolder_data();
    void namesStayInTheirFolder();
    void compressIsTranscodeAndShrink();
    void outOfMemoryNamesTheFile();
};

void TestCommands::rateOption_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("handheld") << kHandheldRate << "rate=0.023000";
    QTest::newRow("rounded to six places") << 0.1234567 << "rate=0.123457";
    QTest::newRow("whole") << 1.0 << "rate=1.000000";
}

void TestCommands::rateOption() {
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(RateOption(rate)), text);
}

void TestCommands::compressKeepsKindAndSize_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chosenName");
    QTest::addColumn<QString>("compactName");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("24-bit") << "imagemagick-rose-rgb24.bmp"
                            << "photo.bmp"
                            << "photo.jpc" << 47 << 70 << 46;
    QTest::newRow("8-bit gray") << "imagemagick-rose-gray8.bmp"
                                << "gray.bmp"
                                << "gray.jpc" << 41 << 70 << 46;
    QTest::newRow("upper-case extension") << "skimage-coins-gray8.bmp"
                                          << "A.BMP"
                                          << "A.jpc" << 41 << 384 << 303;
    QTest::newRow("odd width, non-ASCII name") << "skimage-chelsea-rgb24.bmp"
                                               << "猫 照片.bmp"
                                               << "猫 照片.jpc" << 47 << 451 << 300;
}

void TestCommands::compressKeepsKindAndSize() {
    QFETCH(QString, source);
    QFETCH(QString, chosenName);
    QFETCH(QString, compactName);
    QFETCH(int, kind);
    QFETCH(int, width);
    QFETCH(int, height);

    QTemporaryDir dir;
    const QString bitmap = place(dir, source.toLatin1().constData(), chosenName);
    const QByteArray original = contents(bitmap);

    const std::string written = CompressImageCommand(local(bitmap));

    QCOMPARE(QFile::decodeName(written.c_str()), dir.filePath(compactName));
    const CompactHeader header = headerOf(dir.filePath(compactName));
    QCOMPARE(int(header.kind), kind);
    QCOMPARE(int(header.width), width);
    QCOMPARE(int(header.height), height);
    QCOMPARE(contents(bitmap), original);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // no scratch file stays behind

    // Decoding it back gives a bitmap beside it of the picture's own size.
    const std::string decoded = DecompressImageCommand(written);
    QCOMPARE(QFile::decodeName(decoded.c_str()), dir.filePath(compactName.chopped(4) + QStringLiteral("1.bmp")));
    const QImage back(QFile::decodeName(decoded.c_str()));
    QCOMPARE(back.size(), QSize(width, height));
    QCOMPARE(back.isGrayscale(), kind == kKindGray);
    QCOMPARE(contents(bitmap), original);
}

void TestCommands::compressStaysWithinBudget() {
    // A 240 x 320 colour picture: raw size 230,400 bytes, budget floor(0.023 * raw) = 5,299 bytes
    // of codestream, 120 of which the compact header saves.
    QTemporaryDir dir;
    const QImage picture =
        QImage(dataFile("skimage-coffee.png")).copy(180, 40, 240, 320).convertToFormat(QImage::Format_RGB888);
    QCOMPARE(picture.size(), QSize(240, 320));
    const QString bitmap = dir.filePath(QStringLiteral("photo.bmp"));
    QVERIFY(picture.save(bitmap, "BMP"));

    const QString compact = QFile::decodeName(CompressImageCommand(local(bitmap)).c_str());

    const qint64 size = QFileInfo(compact).size();
    QVERIFY2(size <= 5179, qPrintable(QString::number(size)));
    // Well above what an empty layer needs: the rate reached the encoder and was used.
    QVERIFY2(size > 4000, qPrintable(QString::number(size)));
    QCOMPARE(int(headerOf(compact).kind), int(kKindColor));
}

void TestCommands::compressRefusesBadNames_data() {
    QTest::addColumn<QString>("name");
    // A BMP whose name ends in "jpc" would be replaced by its own compact file.
    QTest::newRow("ends in jpc") << "picture.jpc";
    QTest::newRow("no extension, ends in jpc") << "xjpc";
}

void TestCommands::compressRefusesBadNames() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString bitmap = place(dir, "imagemagick-rose-rgb24.bmp", name);
    const QByteArray original = contents(bitmap);

    QVERIFY_THROWS_EXCEPTION(Error, CompressImageCommand(local(bitmap)));

    QCOMPARE(contents(bitmap), original);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});

    // Too short for the rule at all.
    QVERIFY_THROWS_EXCEPTION(Error, CompressImageCommand("ab"));
}

void TestCommands::failedCompressionLeavesNothing_data() {
    QTest::addColumn<QByteArray>("bitmapBytes");
    QByteArray pngBytes = contents(dataFile("imagemagick-rose.png"));
    QTest::newRow("not a bitmap") << pngBytes;

    // A picture the encoder takes but whose width no compact header can hold: the codestream is
    // made and the shrink refuses it.
    QImage wide(65536, 1, QImage::Format_RGB888);
    wide.fill(Qt::darkCyan);
    QByteArray wideBytes;
    {
        QBuffer buffer(&wideBytes);
        buffer.open(QIODevice::WriteOnly);
        wide.save(&buffer, "BMP");
    }
    QTest::newRow("too wide for the compact header") << wideBytes;

    // JPEG-2000 in a file named .bmp is no way to OpenJPEG: refused from its first bytes as any
    // other file that is not a BMP.
    Image picture;
    picture.width = 20;
    picture.height = 10;
    picture.components = 3;
    picture.samples.assign(20 * 10 * 3, 90);
    const Bytes codestream = EncodeCodestream(picture, EncodeOptions{0.5});
    QTest::newRow("JPEG-2000 codestream")
        << QByteArray(reinterpret_cast<const char*>(codestream.data()), static_cast<qsizetype>(codestream.size()));
    QTemporaryDir dir;
    const std::string jp2 = local(dir.filePath(QStringLiteral("x.jp2")));
    WriteFileAtomically(local(dir.filePath(QStringLiteral("x.bmp"))), EncodeBmp(picture));
    TranscodeFile(local(dir.filePath(QStringLiteral("x.bmp"))), jp2, kFormatJp2, "");
    QTest::newRow("JP2 file") << contents(QFile::decodeName(jp2.c_str()));
}

void TestCommands::failedCompressionLeavesNothing() {
    QFETCH(QByteArray, bitmapBytes);
    QTemporaryDir dir;
    const QString bitmap = dir.filePath(QStringLiteral("photo.bmp"));
    {
        QFile f(bitmap);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bitmapBytes);
    }
    // The compact file of an earlier run must survive a failed one.
    const QString compact = place(dir, "imagemagick-rose-rgb24.bmp", QStringLiteral("photo.jpc"));
    CompressBitmapToCompact(local(dataFile("imagemagick-rose-rgb24.bmp")), local(compact), kHandheldRate);
    const QByteArray earlier = contents(compact);

    try {
        CompressImageCommand(local(bitmap));
        QFAIL("no error");
    } catch (const Error& e) {
        QVERIFY(!e.reason().empty());
        // The picture is at fault: the message names the BMP the user chose, never a file of ours.
        QCOMPARE(QFile::decodeName(e.file().c_str()), bitmap);
        if (!bitmapBytes.startsWith("BM")) QCOMPARE(int(e.kind()), int(ErrorKind::NotAPicture));
        QVERIFY2(!QString::fromStdString(e.what()).contains(QLatin1String(".tmp")), e.what());
    }
    QCOMPARE(contents(compact), earlier);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"photo.bmp", "photo.jpc"}));
}

// A compact file that cannot be written (here its folder is a regular file, which holds for root
// too) is named as the user knows it, not as the scratch file it is first written under.
void TestCommands::unwritableCompactFileIsNamed() {
    QTemporaryDir dir;
    const QString bitmap = place(dir, "imagemagick-rose-rgb24.bmp", QStringLiteral("photo.bmp"));
    const QString compact = dir.filePath(QStringLiteral("photo.bmp/photo.jpc"));
    try {
        CompressBitmapToCompact(local(bitmap), local(compact), kHandheldRate);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(QFile::decodeName(e.file().c_str()), compact);
        QVERIFY2(!QString::fromStdString(e.what()).contains(QLatin1String(".tmp")), e.what());
        QCOMPARE(int(e.kind()), int(ErrorKind::CannotWrite));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("photo.bmp")});
}

void TestCommands::decompressLeavesCompactFileAlone_data() {
    QTest::addColumn<QString>("compactName");
    QTest::addColumn<QString>("bitmapName");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("handheld jpc") << "photo.jpc"
                                  << "photo1.bmp" << false;
    QTest::newRow("desktop comp.img") << "comp.img"
                                      << "comp1.bmp" << false;
    QTest::newRow("read-only") << "locked.jpc"
                               << "locked1.bmp" << true;
}

void TestCommands::decompressLeavesCompactFileAlone() {
    QFETCH(QString, compactName);
    QFETCH(QString, bitmapName);
    QFETCH(bool, readOnly);
    QTemporaryDir dir;
    const QString compact = dir.filePath(compactName);
    // The desktop program aims at a size rather than a rate; any rate gives the same format.
    CompressBitmapToCompact(local(dataFile("skimage-chelsea-rgb24.bmp")), local(compact),
                            compactName.endsWith(QLatin1String(".img")) ? 0.01 : kHandheldRate);
    if (readOnly) QVERIFY(QFile::setPermissions(compact, QFile::ReadOwner | QFile::ReadGroup));
    const QByteArray before = contents(compact);
    const FileStamp stampBefore = stamp(compact);

    QTest::qSleep(20);  // so that a rewrite would show in the modification time
    const std::string written = DecompressImageCommand(local(compact));

    QCOMPARE(QFile::decodeName(written.c_str()), dir.filePath(bitmapName));
    QCOMPARE(QImage(dir.filePath(bitmapName)).size(), QSize(451, 300));
    QCOMPARE(contents(compact), before);
    QVERIFY(stamp(compact) == stampBefore);
}

void TestCommands::decompressRefusesShortNames() { QVERIFY_THROWS_EXCEPTION(Error, DecompressImageCommand("abc")); }

void TestCommands::namesStayInTheirFolder_data() {
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QString>("chosen");   // relative to a fresh folder
    QTest::addColumn<QString>("written");  // empty: refused
    QTest::newRow("sub/x would give sujpc") << true << "sub/x"
                                            << "";
    QTest::newRow("sub/ab would give sjpc") << true << "sub/ab"
                                            << "";
    QTest::newRow("sub/abc gives sub/jpc") << true << "sub/abc"
                                           << "sub/jpc";
    QTest::newRow("d2/abc would give d21.bmp") << false << "d2/abc"
                                               << "";
    QTest::newRow("d2/x would give 1.bmp") << false << "d2/x"
                                           << "";
    QTest::newRow("d2/abcd gives d2/1.bmp") << false << "d2/abcd"
                                            << "d2/1.bmp";
}

// The naming rules replace the last bytes of the path; where the file's own name is shorter than
// that, they would write into (and replace a file of) the folder above.
void TestCommands::namesStayInTheirFolder() {
    QFETCH(bool, compress);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(chosen);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (compress) {
        QVERIFY(QFile::copy(dataFile("imagemagick-rose-rgb24.bmp"), path));
    } else {
        CompressBitmapToCompact(local(dataFile("imagemagick-rose-rgb24.bmp")), local(path), kHandheldRate);
    }
    const auto command = compress ? &CompressImageCommand : &DecompressImageCommand;
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    if (written.isEmpty()) {
        try {
            command(local(path));
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(int(e.kind()), int(ErrorKind::BadName));
            QCOMPARE(QFile::decodeName(e.file().c_str()), path);
            QVERIFY2(QString::fromStdString(e.reason()).contains(QLatin1String("reach into the folder")), e.what());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    } else {
        QCOMPARE(QFile::decodeName(command(local(path)).c_str()), dir.filePath(written));
        QVERIFY(QFileInfo(dir.filePath(written)).size() > 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
}

// The compress command makes in memory the bytes that the road through files made: TranscodeFile
// to a codestream at "rate=0.023000", then ShrinkCodestreamFile.
void TestCommands::compressIsTranscodeAndShrink() {
    QTemporaryDir dir;
    for (const char* source : {"imagemagick-rose-rgb24.bmp", "skimage-coins-gray8.bmp", "skimage-chelsea-rgb24.bmp"}) {
        const std::string bitmap = local(dataFile(source));
        const std::string viaFiles = local(dir.filePath(QStringLiteral("files.jpc")));
        const std::string inMemory = local(dir.filePath(QStringLiteral("memory.jpc")));
        TranscodeFile(bitmap, viaFiles, kFormatCodestream, RateOption(kHandheldRate));
        ShrinkCodestreamFile(viaFiles);
        CompressBitmapToCompact(bitmap, inMemory, kHandheldRate);
        QVERIFY2(ReadWholeFile(inMemory) == ReadWholeFile(viaFiles), source);
    }
}

// Out of memory is an error that names the chosen file, never a bare std::bad_alloc. A child
// process under an address-space limit compresses a picture too large for it.
void TestCommands::outOfMemoryNamesTheFile() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limit allows");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
#endif
    QTemporaryDir dir;
    // A valid 24-bit BMP of 6000 x 6000 pixels (108 MB, sparse on disk): reading it alone needs more
    // than the child may have.
    const QString bitmap = dir.filePath(QStringLiteral("large.bmp"));
    {
        Image header;
        header.width = 1;
        header.height = 1;
        header.components = 3;
        header.samples.assign(3, 0);
        Bytes bytes = EncodeBmp(header);
        const std::uint32_t width = 6000, height = 6000, row = width * 3, size = 54 + row * height;
        for (int i = 0; i < 4; ++i) {
            bytes[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
            bytes[18 + i] = static_cast<std::uint8_t>(width >> (8 * i));
            bytes[22 + i] = static_cast<std::uint8_t>(height >> (8 * i));
            bytes[34 + i] = static_cast<std::uint8_t>((row * height) >> (8 * i));
        }
        bytes.resize(54);
        QFile f(bitmap);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), 54);
        QVERIFY(f.resize(size));
    }
    const std::string path = local(bitmap);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 96u << 20;  // far below the file, above what the process holds
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) limit.rlim_cur += std::stoull(line.substr(7)) * 1024;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(9);
        // Emulators such as qemu-user ignore an address-space limit: nothing can run out there.
        char* probe = new (std::nothrow) char[std::size_t{512} << 20];
        if (probe != nullptr) {
            delete[] probe;
            ::_exit(5);
        }
        int code = 4;
        try {
            CompressImageCommand(path);
            code = 0;
        } catch (const Error& e) {
            code = e.kind() == ErrorKind::OutOfMemory && e.file() == path ? 1 : 2;
        } catch (const std::bad_alloc&) { code = 3; } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 5) QSKIP("the address-space limit is not enforced here (an emulator)");
    QCOMPARE(WEXITSTATUS(status), 1);  // 0 compressed, 2 another error, 3 a bare std::bad_alloc
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("large.bmp")});
}

QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
