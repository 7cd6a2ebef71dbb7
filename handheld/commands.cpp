#include "handheld/commands.h"

#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "handheld/naming.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The codestream is built and shrunk under a name of its own beside the target: a shrink that
// fails must not leave a full codestream, or half a command, under the name of a compact file.
std::string ScratchPathBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".ostrel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

// The scratch file is ours, not the user's: an error about it names the file the user knows.
// Reading or writing it fails for the reasons the compact file's folder would (no room, no
// permission), so such errors name the compact file; anything else about its content (a
// codestream the compact header cannot describe) comes from the picture, so they name the BMP.
Error NamingTheUsersFiles(const Error& e, const std::string& scratch, const std::string& bitmapPath,
                          const std::string& compactPath) {
    if (e.file() != scratch && !e.file().empty()) return e;
    const bool aboutTheFolder = e.kind() == ErrorKind::CannotWrite || e.kind() == ErrorKind::CannotRead;
    const std::string& file = e.file().empty() || !aboutTheFolder ? bitmapPath : compactPath;
    std::string reason = e.reason();
    for (std::size_t at; (at = reason.find(scratch)) != std::string::npos;) reason.replace(at, scratch.size(), compactPath);
    return Error(file, reason, e.kind());
}

}  // namespace

void CompressBitmapToCompact(const std::string& bitmapPath, const std::string& compactPath,
                             double rate) {
    if (bitmapPath == compactPath || SameFile(bitmapPath, compactPath))
        throw Error(compactPath, "the compact file would replace the picture it is made from", ErrorKind::BadName);

    const std::string scratch = ScratchPathBeside(compactPath);
    try {
        TranscodeFile(bitmapPath, scratch, kFormatCodestream, RateOption(rate));
        ShrinkCodestreamFile(scratch);
        std::error_code ec;
        fs::rename(scratch, compactPath, ec);
        if (ec) throw Error(compactPath, "cannot be written: " + ec.message(), ErrorKind::CannotWrite);
    } catch (const Error& e) {
        std::error_code ignored;
        fs::remove(scratch, ignored);
        throw NamingTheUsersFiles(e, scratch, bitmapPath, compactPath);
    } catch (...) {
        std::error_code ignored;
        fs::remove(scratch, ignored);
        throw;
    }
}

std::string CompressImageCommand(const std::string& bitmapPath) {
    const std::optional<std::string> compactPath = CompactPathForBitmap(bitmapPath);
    if (!compactPath)
        throw Error(bitmapPath, "the name is too short to make a compact file name from", ErrorKind::BadName);
    CompressBitmapToCompact(bitmapPath, *compactPath, kHandheldRate);
    return *compactPath;
}

std::string DecompressImageCommand(const std::string& compactPath) {
    const std::optional<std::string> bitmapPath = BitmapPathForCompact(compactPath);
    if (!bitmapPath)
        throw Error(compactPath, "the name is too short to make a bitmap name from", ErrorKind::BadName);
    DecodeCompactToBitmap(compactPath, *bitmapPath);
    return *bitmapPath;
}

}  // namespace ostrel
