// Compact files written by another encoder (tests/data/vectors) decode sample for sample to what
// that encoder's own decoder produced, and to what OpenJPEG makes of them.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/engine/test_support.h"
#include "tests/oracle/openjpeg_decode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ostrel {
namespace {

using test::DataFile;
using test::Sha256Hex;

TEST(Sha256, KnownDigests) {
    auto digest = [](const std::string& text) {
        return Sha256Hex(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digest(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

struct Vector {
    std::string file;
    int kind = 0;
    int width = 0;
    int height = 0;
    std::string sha256;
};

std::vector<Vector> ReadManifest() {
    std::ifstream in(DataFile("vectors/MANIFEST.tsv"));
    std::vector<Vector> rows;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        Vector v;
        std::string rate, bytes;
        std::getline(fields, v.file, '\t');
        fields >> v.kind >> v.width >> v.height >> rate >> bytes >> v.sha256;
        rows.push_back(v);
    }
    return rows;
}

TEST(OtherEncoderFiles, EveryFileDecodesToTheManifestSamples) {
    const std::vector<Vector> rows = ReadManifest();
    ASSERT_EQ(rows.size(), 110u);
    std::set<std::string> listed;
    for (const Vector& v : rows) {
        SCOPED_TRACE(v.file);
        listed.insert(v.file);
        const Bytes compact = ReadWholeFile(DataFile("vectors/" + v.file));
        Image image;
        ASSERT_NO_THROW(image = DecodeCompact(compact, v.file)) << v.file;
        EXPECT_EQ(image.width, v.width);
        EXPECT_EQ(image.height, v.height);
        EXPECT_EQ(image.components, v.kind == kKindGray ? 1 : 3);
        EXPECT_EQ(Sha256Hex(image.samples), v.sha256);
        EXPECT_EQ(image.samples, oracle::OpenJpegDecodeCompact(compact, v.file).samples)
            << "our decoder and OpenJPEG differ";
    }
    for (const auto& entry : std::filesystem::directory_iterator(DataFile("vectors"))) {
        if (entry.path().extension() == ".jpc") {
            EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " is not in the manifest";
        }
    }
}

}  // namespace
}  // namespace ostrel
