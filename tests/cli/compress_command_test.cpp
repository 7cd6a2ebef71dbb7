/*
 * Runs the compress command inside the test process and judges it as a shell user would: by exit
 * status, printed text and the files left behind. Compress passes the arguments to
 * cli::RunCompressCommand and collects what goes to std::cout and std::cerr. Tests that use
 * relative names first make a TempDir the working folder, so default output names land there and
 * dir.Entries() shows exactly what was written. Status 0 stands for success, 1 for a picture that
 * failed and 2 for wrong usage.
 */
#include "cli/compress_command.h"

#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/file_io.h"
#include "pipeline/pipeline.h"
#include "tests/picture/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace ostrel {
namespace {

using testing::DataPath;
using testing::TempDir;

struct CommandRun {
    // -1 is none of the statuses the tests expect, so a run that never set it cannot pass.
    int status = -1;
    std::string out, err;
};

// Swaps the stream buffers for the length of the call. They must be put back before `out` and
// `err` go out of scope, or std::cout and std::cerr would write into destroyed buffers. Text
// written through C stdio is not captured.
CommandRun Compress(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    CommandRun run;
    run.status = cli::RunCompressCommand(args);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    run.out = out.str();
    run.err = err.str();
    return run;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CompressCommand, OnePictureWithDefaultsInTheWorkingFolder) {
    TempDir dir;
    testing::WorkingDirectory cwd(dir.path());
    const CommandRun run = Compress({DataPath("skimage-coffee.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole listing is compared, so a leftover temporary file would fail the test too.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"comp.img", "compress.bmp"}));
    const std::size_t compactSize = ReadWholeFile(dir / "comp.img").size();
    // The width of 100 decides: 400 * 100 / 600 = 66.7, cut down to 66.
    EXPECT_TRUE(Contains(run.err, "600x400 fitted to 100x66")) << run.err;
    EXPECT_TRUE(Contains(run.err, "rate=0.066532")) << run.err;
    EXPECT_TRUE(Contains(run.err, "comp.img " + std::to_string(compactSize) + " bytes")) << run.err;
    EXPECT_TRUE(Contains(run.err, "PSNR ")) << run.err;

    // Covers both spellings of an option's value, `--target=600` and `--height 50`, and a value
    // that itself starts with a dash, the -1 of --width.
    EXPECT_EQ(Compress({"-q", "--gray", "--target=600", "--height", "50", "--width", "-1", "-o", "g.img", "--decoded",
                        "g.bmp", DataPath("skimage-coffee.png")})
                  .status,
              0);
    const CompactHeader gray = ReadCompactHeader(ReadWholeFile(dir / "g.img"));
    // --gray leaves the kind in the header as it is; the file is still of kKindColor.
    EXPECT_EQ(gray.kind, kKindColor);
    EXPECT_EQ(gray.height, 50);
    // Follows from the height alone: 600 * 50 / 400 = 75.
    EXPECT_EQ(gray.width, 75);
    EXPECT_LE(ReadWholeFile(dir / "g.img").size(), 600u);

    // The smallest box there is still holds: one pixel, not the picture at its own size.
    EXPECT_EQ(Compress({"-q", "--height", "1", "--width", "1", "-o", "p.img", "--decoded", "p.bmp",
                        DataPath("skimage-coffee.png")})
                  .status,
              0);
    const CompactHeader pixel = ReadCompactHeader(ReadWholeFile(dir / "p.img"));
    EXPECT_EQ(pixel.width, 1);
    // One pixel of width scales the height to 400 / 600 = 0.67, which has to come out as 1 and not
    // be cut to 0.
    EXPECT_EQ(pixel.height, 1);
}

TEST(CompressCommand, UsageErrorsExitWithTwoAndWriteNothing) {
    TempDir dir;
    testing::WorkingDirectory cwd(dir.path());
    const std::string picture = DataPath("imagemagick-rose.png");
    // Each entry is a complete command line. The pair a/x.png and b/x.jpg does not exist in the
    // folder, yet status 2 is expected rather than the 1 of a missing file, so the name clash has
    // to be found before any picture is opened.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {picture, "--target"},
        {picture, "--target", "12x"},
        {picture, "--target", "0"},  // ostrel-cli's own rule: 1 byte or more
        {picture, "--target=-5"},
        {picture, "--decoded", "-"},  // only the compact file goes to standard output
        {"-", "--out-dir", "out"},    // standard input gives no name for out/
        {picture, "--height", "99999999999"},
        {picture, "--frobnicate"},
        {picture, picture},                            // several pictures need --out-dir
        {picture, "--out-dir", "out", "-o", "x.img"},  // -o names one picture's file
        {picture, "-j", "2"},                          // -j needs --out-dir
        {picture, "--out-dir", "out", "-j", "0"},
        {picture, "--max-pixels", "-5"},
        {picture, "--gray=yes"},
        {picture, "--effort", "0"},  // 1 to 3
        {picture, "--effort", "4"},
        {picture, "--effort", "best"},
        {"a/x.png", "b/x.jpg", "--out-dir", "out"},        // both would be out/x.img
        {picture, "-o", "x.img", "--decoded", "./x.img"},  // both outputs one file
        {picture, "-o", "compress.bmp"},                   // the decoded picture's default name
        {picture, "--decoded", "sub/../comp.img"},         // the compact file's default name
    };
    for (const auto& args : cases) {
        const CommandRun run = Compress(args);
        // The arguments are printed because all cases share this line, and the status alone would
        // not tell which one failed.
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << run.err;
        EXPECT_TRUE(Contains(run.err, "ostrel-cli compress: ")) << run.err;
    }
    // Checked once after the loop: a file written by any of the cases would still be here.
    EXPECT_TRUE(dir.Entries().empty());
    // Help that was asked for is no error: it exits with 0, and its text goes to standard output.
    const CommandRun help = Compress({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.out, "--out-dir"));
}

TEST(CompressCommand, FailuresExitWithOneNamingTheFile) {
    TempDir dir;
    testing::WorkingDirectory cwd(dir.path());
    const CommandRun missing = Compress({"missing.png"});
    EXPECT_EQ(missing.status, 1);
    // A failing picture is reported as "ostrel-cli: FILE: ", while usage errors start with
    // "ostrel-cli compress: ".
    EXPECT_TRUE(Contains(missing.err, "ostrel-cli: missing.png: ")) << missing.err;

    const CommandRun capped = Compress({"--max-pixels", "1000", DataPath("imagemagick-rose.png")});
    EXPECT_EQ(capped.status, 1);
    EXPECT_TRUE(Contains(capped.err, "exceeds the limit of 1000 pixels")) << capped.err;
    EXPECT_TRUE(dir.Entries().empty());
}

// An output never replaces a picture, under whatever name: exit 1 naming both files, the picture
// untouched, nothing written.
TEST(CompressCommand, OutputsThatAreThePictureAreRefused) {
    TempDir dir;
    testing::WorkingDirectory cwd(dir.path());
    // The originals are kept in memory for the byte comparison at the end. The command works on
    // copies in the temporary folder, so a failure here cannot damage the shared test data.
    const Bytes bmp = ReadWholeFile(DataPath("imagemagick-rose-rgb24.bmp"));
    const Bytes jpg = ReadWholeFile(DataPath("mate-FreshFlower.jpg"));
    testing::WriteFile(dir / "photo.bmp", bmp);
    testing::WriteFile(dir / "flower.jpg", jpg);
    // Covers both outputs, the compact file and the decoded picture, each with the picture's path
    // repeated exactly and with the same file spelled differently.
    const struct {
        std::vector<std::string> args;
        std::string named, other;  // the output the line names, and the picture it also names
    } cases[] = {
        {{"photo.bmp", "--decoded", "photo.bmp"}, "photo.bmp", ""},
        {{"flower.jpg", "-o", "flower.jpg"}, "flower.jpg", ""},
        {{"--gray", "photo.bmp", "--decoded", dir / "photo.bmp"}, dir / "photo.bmp", "photo.bmp"},
        {{"flower.jpg", "-o", "./flower.jpg", "--decoded", "x.bmp"}, "./flower.jpg", "flower.jpg"},
    };
    for (const auto& c : cases) {
        const CommandRun run = Compress(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "ostrel-cli: " + c.named + ": ")) << run.err;
        EXPECT_TRUE(Contains(run.err, "would replace the picture")) << run.err;
        // `other` is empty where output and picture are spelled alike; otherwise the message must
        // also give the picture's own spelling, set between commas.
        if (!c.other.empty()) { EXPECT_TRUE(Contains(run.err, ", " + c.other + ",")) << run.err; }
    }
    // --out-dir set to the pictures' own folder: each NAME.bmp original stays; the JPEG, whose
    // outputs are other files, is compressed.
    const CommandRun batch = Compress({"--out-dir", ".", "photo.bmp", "flower.jpg"});
    // One refused picture is enough for status 1, although the other one was compressed.
    EXPECT_EQ(batch.status, 1);
    EXPECT_TRUE(Contains(batch.err, "ostrel-cli: ./photo.bmp: the decoded picture would replace")) << batch.err;
    EXPECT_TRUE(Contains(batch.err, "2 pictures: 1 compressed, 1 failed")) << batch.err;
    EXPECT_TRUE(ReadWholeFile(dir / "photo.bmp") == bmp);
    EXPECT_TRUE(ReadWholeFile(dir / "flower.jpg") == jpg);
    // This listing also covers the loop above: no x.bmp means that refusing one output held back
    // the other. Likewise there is no photo.img, so the refused picture's compact file was not
    // written either.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"flower.bmp", "flower.img", "flower.jpg", "photo.bmp"}));
}

TEST(CompressCommand, ManyPicturesGoOnPastAFailure) {
    TempDir dir;
    // Four bytes, just the start of a PNG signature, so the file exists but cannot be decoded.
    testing::WriteFile(dir / "broken.png", Bytes{0x89, 'P', 'N', 'G'});
    // The broken picture stands between two good ones, so the run has to carry on after it. The
    // test does not create the out folder; the command has to.
    const CommandRun run = Compress({"-j", "2", "--out-dir", dir / "out", "--fit", DataPath("jpegdec-tower.jpg"),
                                     dir / "broken.png", DataPath("imagemagick-rose-rgb24.bmp")});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
    // directory_iterator gives entries in no fixed order.
    std::sort(names.begin(), names.end());
    // Output names swap the picture's extension for .img and .bmp; the broken picture leaves
    // neither.
    EXPECT_EQ(names, (std::vector<std::string>{"imagemagick-rose-rgb24.bmp", "imagemagick-rose-rgb24.img",
                                               "jpegdec-tower.bmp", "jpegdec-tower.img"}));
    // `/` binds tighter than `+`, so the path is joined first and the text is added round it.
    EXPECT_TRUE(Contains(run.err, "ostrel-cli: " + dir / "broken.png" + ": ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "3 pictures: 2 compressed, 1 failed")) << run.err;
    // Results come in the order the pictures were given.
    EXPECT_LT(run.err.find("jpegdec-tower.jpg:"), run.err.find("broken.png"));
    // With two workers a later picture may finish first, so the order of the reports is compared
    // by their positions in the text.
    EXPECT_LT(run.err.find("broken.png"), run.err.find("imagemagick-rose-rgb24.bmp:"));
    // No --target is given here, and the file is still expected to stay within 1,200 bytes.
    EXPECT_LE(ReadWholeFile(dir / "out/jpegdec-tower.img").size(), 1200u);
}

// Placeholder sizes: the box is chosen, its file fits the target and decodes at that box, and the
// shown picture has the size of the picture's fit into the shown box.
TEST(CompressCommand, AutoBoxChoosesABoxOfThePicturesAspectWhoseFileFits) {
    if (!CodecOf(CompactKind::Av1).available) GTEST_SKIP() << "no AV1 encoder in this build";
    TempDir dir;
    testing::WorkingDirectory cwd(dir.path());
    const std::string picture = DataPath("skimage-coffee.png");  // 600 x 400
    // `show` holds extra arguments that bound the shown picture, and `shown` is the size expected
    // from them.
    struct Case {
        std::int32_t target;
        bool gray;
        std::vector<std::string> show;
        PictureSize shown;
    };
    // The shown sizes are the 600 x 400 picture fitted and cut to whole pixels. For 40 high and 50
    // wide the width decides, as 40 high would need 60 wide: 400 * 50 / 600 = 33.3, so 50 x 33. In
    // the last case a height of 137 gives 137 * 600 / 400 = 205.5, so 205.
    const std::vector<Case> cases = {
        {20, false, {}, {100, 66}},
        {48, false, {"--show-height", "40", "--show-width=50"}, {50, 33}},
        {48, true, {"--show-width", "300"}, {205, 137}},  // the default height still bounds it
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--kind",  "av1",       "--auto-box", "--target", std::to_string(c.target),
                                         "--shown", "shown.bmp", picture};
        if (c.gray) args.push_back("--gray");
        args.insert(args.end(), c.show.begin(), c.show.end());
        const CommandRun run = Compress(args);
        // Stops the test on failure, because the checks below read the files this run should have
        // written.
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes compact = ReadWholeFile(dir / "comp.img");
        EXPECT_LE(compact.size(), static_cast<std::size_t>(c.target));
        const CompactHeader header = ReadAnyCompactHeader(compact);
        const PictureSize box{header.width, header.height};
        // The test does not fix which box is chosen, only its shape: fitting the picture into a
        // square of the box's longer side must give the box back. A box of 30 x 20 passes; 30 x 25
        // would not, since the fit gives 30 x 20.
        EXPECT_EQ(FitIntoBox({600, 400}, std::max(box.width, box.height), std::max(box.width, box.height)), box)
            << "the box keeps the picture's aspect";
        EXPECT_LE(box.width, c.shown.width);
        const Image decoded = DecodeBmp(ReadWholeFile(dir / "compress.bmp"), "compress.bmp");
        // compress.bmp keeps the size of the box; only shown.bmp is enlarged to the shown size.
        EXPECT_EQ((PictureSize{decoded.width, decoded.height}), box);
        const Image shown = DecodeBmp(ReadWholeFile(dir / "shown.bmp"), "shown.bmp");
        EXPECT_EQ((PictureSize{shown.width, shown.height}), c.shown);
        EXPECT_EQ(shown.components, c.gray ? 1 : 3);
        const std::string boxText = std::to_string(box.width) + "x" + std::to_string(box.height);
        const std::string shownText = std::to_string(c.shown.width) + "x" + std::to_string(c.shown.height);
        EXPECT_TRUE(Contains(run.err, "fitted to " + boxText + " (box chosen by area averaging, shown at " + shownText))
            << run.err;
    }
}

TEST(CompressCommand, AutoBoxRefusesABoxGivenAnotherKindAndTargetsBelowTheSmallestFile) {
    TempDir dir;
    testing::WorkingDirectory cwd(dir.path());
    const std::string picture = DataPath("imagemagick-rose.png");
    // Every entry has at least three arguments, which the failure message below relies on when it
    // prints args[2].
    const std::vector<std::vector<std::string>> usage = {
        {"--kind", "av1", "--auto-box", "--height", "50"},
        {"--kind", "av1", "--auto-box", "--width=50"},
        {"--auto-box", "--target", "64"},  // the JPEG-2000 kind
        {"--kind", "av1", "--shown", "s.bmp"},
        {"--kind", "av1", "--show-height", "50"},
        {"--kind", "av1", "--auto-box", "--show-width", "0"},
        {"--kind", "av1", "--auto-box", "--shown", "-"},
    };
    // Taken by value, so that the picture can be appended to each case.
    for (std::vector<std::string> args : usage) {
        args.push_back(picture);
        const CommandRun run = Compress(args);
        EXPECT_EQ(run.status, 2) << args[2] << ": " << run.err;
        EXPECT_TRUE(dir.Entries().empty());
    }
    // The refusal of --height has to point to the option that does work together with --auto-box.
    EXPECT_TRUE(Contains(Compress({"--kind", "av1", "--auto-box", "--height", "9", picture}).err, "--show-height"));
    // The usage errors above are expected even without an AV1 encoder; from here on one is needed.
    // A plain return keeps the checks already made as a pass instead of marking the test skipped.
    if (!CodecOf(CompactKind::Av1).available) return;
    // 10 bytes is a valid target, so this is not a usage error: it fails with status 1, once no
    // box, not even a single pixel, gives a file that small.
    const CommandRun tiny = Compress({"--kind", "av1", "--auto-box", "--target", "10", picture});
    EXPECT_EQ(tiny.status, 1);
    EXPECT_TRUE(Contains(tiny.err, "not even 1 x 1")) << tiny.err;
    EXPECT_TRUE(Contains(tiny.err, "the smallest is ")) << tiny.err;
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace ostrel
