#include "handheld/commands.h"

#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/transcode.h"
#include "pipeline/naming.h"
#include "pipeline/client.h"

namespace ostrel {

void CompressBitmapToCompact(const std::string& bitmapPath, const std::string& compactPath, double rate) {
    if (bitmapPath == compactPath || SameFile(bitmapPath, compactPath))
        throw Error(compactPath, "the compact file would replace the picture it is made from", ErrorKind::BadName);
    // The rate reaches the encoder as the option text prints it, with six decimals, as it always has.
    const client::CompactEncoding encoded =
        client::EncodeBitmapFile(bitmapPath, client::RateOptions(PrintedRate(rate)));
    WriteFileAtomically(compactPath, encoded.compact);
}

std::string CompressImageCommand(const std::string& bitmapPath) {
    const std::optional<std::string> compactPath = CompactPathForBitmap(bitmapPath);
    if (!compactPath) throw Error(bitmapPath, NameTooShortReason(bitmapPath, kCompactRuleReplaces), ErrorKind::BadName);
    NamingOutOfMemory(bitmapPath, [&] { CompressBitmapToCompact(bitmapPath, *compactPath, kHandheldRate); });
    return *compactPath;
}

std::string DecompressImageCommand(const std::string& compactPath) {
    const std::optional<std::string> bitmapPath = BitmapPathForCompact(compactPath);
    if (!bitmapPath) throw Error(compactPath, NameTooShortReason(compactPath, kBitmapRuleReplaces), ErrorKind::BadName);
    NamingOutOfMemory(compactPath, [&] { client::DecodeCompactToBitmap(compactPath, *bitmapPath); });
    return *bitmapPath;
}

}  // namespace ostrel
