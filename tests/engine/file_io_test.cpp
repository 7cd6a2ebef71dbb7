// Outputs: temporary names a user recognises, stale ones of ours removed and nothing else, device
// and FIFO targets written through; heads of files read without the rest.
#include "engine/error.h"
#include "engine/file_io.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace ostrel {
namespace {

using test::ScratchDir;
namespace fs = std::filesystem;

void Touch(const std::string& path, time_t age) {
    std::ofstream(path) << "x";
    const time_t when = ::time(nullptr) - age;
    const utimbuf times{when, when};
    ::utime(path.c_str(), &times);
}

pid_t DeadProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(AtomicFile, TemporaryNameIsRecognisableAndFitsLongNames) {
    ScratchDir dir;
    for (const std::string& name : {std::string("picture.bmp"), std::string(250, 'n')}) {
        AtomicFile file(dir.path(name));
        file.write(Bytes{1, 2, 3});
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path(""))) names.push_back(entry.path().filename());
        ASSERT_EQ(names.size(), 1u);
        const std::string prefix = "." + name.substr(0, 200) + ".ostrel-tmp-" + std::to_string(::getpid()) + "-";
        EXPECT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
        EXPECT_EQ(names[0].size(), prefix.size() + 6);
        file.commit();
        EXPECT_EQ(ReadWholeFile(dir.path(name)), (Bytes{1, 2, 3}));
        fs::remove(dir.path(name));
    }
}

TEST(AtomicFile, RemovesOnlyStaleTemporariesOfOurs) {
    ScratchDir dir;
    const std::string dead = std::to_string(DeadProcess());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        time_t age;
        bool removed;
    };
    const Case cases[] = {
        {".a.bmp.ostrel-tmp-" + dead + "-Ab3dEf", 120, true},             // its process is gone
        {".b.bmp.ostrel-tmp-" + dead + "-Ab3dEf", 5, false},              // too recent: maybe another machine's
        {".c.bmp.ostrel-tmp-1-Ab3dEf", 120, false},                       // its process runs
        {".d.bmp.ostrel-tmp-1-Ab3dEf", 3 * 24 * 3600, true},              // a day old whatever runs
        {".e.bmp.ostrel-tmp-" + self + "-Ab3dEf", 3 * 24 * 3600, false},  // this process's own
        {"f.bmp.ostrel-tmp-" + dead + "-Ab3dEf", 3 * 24 * 3600, false},   // not hidden
        {".g.bmp.ostrel-tmp-" + dead + "-Ab3dE", 3 * 24 * 3600, false},   // five letters
        {".h.bmp.ostrel-tmp-" + dead + "-Ab3dEf.bak", 3 * 24 * 3600, false},
        {".i.bmp.ostrel-tmp--Ab3dEf", 3 * 24 * 3600, false},
        {".j.bmp.XXXXXX", 3 * 24 * 3600, false},
        {".k.bmp.ostrel-tmp-" + dead + "-Ab_dEf", 3 * 24 * 3600, false},
    };
    for (const Case& c : cases) Touch(dir.path(c.name), c.age);
    // Right names that are no regular files: a link (to a file of the user's) and a folder.
    const std::string link = dir.path(".l.bmp.ostrel-tmp-" + dead + "-Ab3dEf");
    const std::string folder = dir.path(".m.bmp.ostrel-tmp-" + dead + "-Ab3dEf");
    fs::create_symlink(dir.path(cases[5].name), link);
    fs::create_directory(folder);
    const timespec old[2] = {{::time(nullptr) - 3 * 24 * 3600, 0}, {::time(nullptr) - 3 * 24 * 3600, 0}};
    ::utimensat(AT_FDCWD, link.c_str(), old, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, folder.c_str(), old, 0);

    EXPECT_EQ(RemoveStaleTemporaries(dir.path("")), 2u);
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.path(c.name)), c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(RemoveStaleTemporaries(dir.path("missing")), 0u);

    // Writing into the folder removes them too.
    Touch(dir.path(cases[0].name), 120);
    WriteFileAtomically(dir.path("out.bmp"), Bytes{7});
    EXPECT_FALSE(fs::exists(dir.path(cases[0].name)));
}

// The folder is scanned once per process, on the first file written there (under any name of the
// folder), not for every file: a stale temporary that appears later stays until the next run.
TEST(AtomicFile, CleansEachFolderOnce) {
    ScratchDir dir;
    fs::create_directory(dir.path("a"));
    fs::create_directory(dir.path("b"));
    const std::string stale = ".x.bmp.ostrel-tmp-" + std::to_string(DeadProcess()) + "-Ab3dEf";
    for (const char* folder : {"a", "b"}) Touch(dir.path(folder) + "/" + stale, 120);
    WriteFileAtomically(dir.path("a/1.bmp"), Bytes{1});
    EXPECT_FALSE(fs::exists(dir.path("a/" + stale)));
    EXPECT_TRUE(fs::exists(dir.path("b/" + stale))) << "only the folder written into";
    Touch(dir.path("a/" + stale), 120);
    WriteFileAtomically(dir.path("a/2.bmp"), Bytes{2});
    WriteFileAtomically(dir.path("b/../a/3.bmp"), Bytes{3});
    EXPECT_TRUE(fs::exists(dir.path("a/" + stale))) << "the folder was scanned again";
    WriteFileAtomically(dir.path("b/1.bmp"), Bytes{1});
    EXPECT_FALSE(fs::exists(dir.path("b/" + stale)));
    EXPECT_EQ(RemoveStaleTemporaries(dir.path("a")), 1u);
}

TEST(AtomicFile, WritesThroughDevicesAndFifosAndNeverReplacesThem) {
    ScratchDir dir;
    const Bytes data(100000, 0x5A);

    const std::string fifo = dir.path("pipe.jpc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = ReadWholeFile(fifo); });
    WriteFileAtomically(fifo, data);
    reader.join();
    EXPECT_EQ(received, data);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // As root, device nodes made here; never the system's own, which old code replaced.
    std::string null = "/dev/null", full = "/dev/full";
    if (::geteuid() == 0) {
        null = dir.path("null");
        full = dir.path("full");
        if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0 ||
            ::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
            GTEST_SKIP() << "cannot make device nodes here";
    }
    {
        AtomicFile out(null);
        EXPECT_TRUE(out.writesThrough());
        out.write(data);
        out.commit();
    }
    try {
        WriteFileAtomically(full, data);
        ADD_FAILURE() << "a full device accepted the data";
    } catch (const Error& e) {
        EXPECT_EQ(e.file(), full);
        EXPECT_NE(e.reason().find("No space left"), std::string::npos) << e.reason();
    }
    for (const std::string& device : {null, full}) {
        ASSERT_EQ(::lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }
    EXPECT_EQ(dir.fileCount(), ::geteuid() == 0 ? 3u : 1u) << "no temporary file beside them";
    EXPECT_THROW(WriteFileAtomically(dir.path(""), data), Error);
    EXPECT_THROW(AtomicFile{dir.path(".")}, Error);
}

TEST(BoundedRead, HeadFirstThenAtMostWhatTheHeadAllows) {
    ScratchDir dir;
    const std::string file = dir.path("f");
    WriteFileAtomically(file, Bytes(1000, 9));
    auto allow = [](std::uint64_t n) { return [n](ByteView) { return n; }; };
    EXPECT_EQ(ReadWholeFile(file, 1000, 5, allow(1000)).size(), 1000u);
    for (const auto& [max, fromHead] : {std::pair<std::uint64_t, std::uint64_t>{999, UINT64_MAX}, {UINT64_MAX, 999}}) {
        try {
            ReadWholeFile(file, max, 5, allow(fromHead));
            ADD_FAILURE() << max << " " << fromHead;
        } catch (const Error& e) { EXPECT_EQ(e.kind(), ErrorKind::TooLarge) << e.reason(); }
    }
    std::size_t seen = 0;
    EXPECT_THROW(ReadWholeFile(file, UINT64_MAX, 5,
                               [&](ByteView head) -> std::uint64_t {
                                   seen = head.size();
                                   throw Error(file, "refused");
                               }),
                 Error);
    EXPECT_EQ(seen, 5u);
    // Endless input stops at its limit or at its head.
    EXPECT_THROW(ReadWholeFile("/dev/zero", 1u << 20), Error);
    EXPECT_THROW(ReadWholeFile("/dev/zero", UINT64_MAX, 2, [](ByteView) -> std::uint64_t { throw Error("z", "no"); }),
                 Error);
}

TEST(FileHead, ReadsTheHeadAndTheSize) {
    ScratchDir dir;
    const std::string sparse = dir.path("big");
    { std::ofstream(sparse) << "HEADER"; }
    fs::resize_file(sparse, 3ull << 30);
    const FileHead head = ReadFileHead(sparse, 4);
    EXPECT_EQ(head.head, (Bytes{'H', 'E', 'A', 'D'}));
    EXPECT_EQ(head.size, 3ull << 30);
    EXPECT_EQ(ReadFileHead(sparse, 100).head.size(), 100u);

    // Endless input: the check stops it after the head.
    EXPECT_THROW(ReadFileHead("/dev/zero", 5, [](ByteView) -> std::uint64_t { throw Error("/dev/zero", "refused"); }),
                 Error);
    // ... or, taken, at the largest size its head allows.
    try {
        ReadFileHead("/dev/zero", 5, [](ByteView) -> std::uint64_t { return 1000000; });
        ADD_FAILURE() << "an endless device was counted to its end";
    } catch (const Error& e) { EXPECT_EQ(e.kind(), ErrorKind::TooLarge) << e.what(); }
    // A FIFO is counted to its end.
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteFileAtomically(fifo, Bytes(300000, 1)); });
    const FileHead piped = ReadFileHead(fifo, 5);
    writer.join();
    EXPECT_EQ(piped.size, 300000u);
    EXPECT_EQ(piped.head.size(), 5u);
    EXPECT_THROW(ReadFileHead(dir.path("missing"), 5), Error);
}

TEST(AtomicFile, FollowsSymbolicLinksAndKeepsThem) {
    ScratchDir dir;
    fs::create_directory(dir.path("real"));
    const std::string target = dir.path("real/picture.jpc");
    WriteFileAtomically(target, Bytes{1, 2, 3});
    const std::string link = dir.path("link.jpc");
    fs::create_symlink("real/picture.jpc", link);

    WriteFileAtomically(link, Bytes{9, 9});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(target), (Bytes{9, 9}));
    // The temporary lived beside the file the link names, and is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path("real")), fs::directory_iterator()), 1);

    // A dangling link has no file to follow: the link itself becomes the file.
    const std::string dangling = dir.path("dangling.jpc");
    fs::create_symlink("missing/nowhere.jpc", dangling);
    WriteFileAtomically(dangling, Bytes{4});
    EXPECT_FALSE(fs::is_symlink(dangling));
    EXPECT_EQ(ReadWholeFile(dangling), (Bytes{4}));
}

// One file under two names is the same file however it is named; a name with no file behind it
// is nobody's twin, not even its own.
TEST(SameFile, ComparesFilesNotNames) {
    ScratchDir dir;
    const std::string file = dir.path("a.bmp");
    WriteFileAtomically(file, Bytes{1});
    WriteFileAtomically(dir.path("b.bmp"), Bytes{1});
    fs::create_hard_link(file, dir.path("hard.bmp"));
    fs::create_symlink("a.bmp", dir.path("soft.bmp"));
    fs::create_symlink("none.bmp", dir.path("dangling.bmp"));
    const std::string dotted = dir.path("") + "./a.bmp";
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {file, file, true},
        {file, dotted, true},
        {file, dir.path("hard.bmp"), true},
        {dir.path("soft.bmp"), file, true},
        {file, dir.path("b.bmp"), false},
        {dir.path("none.bmp"), dir.path("none.bmp"), false},
        {dir.path("dangling.bmp"), dir.path("none.bmp"), false},
        {file, dir.path("none.bmp"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
}

}  // namespace
}  // namespace ostrel
