// Scanning as ostrel-cli scan does it: picture bytes through the picture layer and its caps, both
// QR readers, the structured-append join and the compact checks. Any bytes give files or an Error.
#include "channel/qr_scan.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "picture/picture.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::Limits limits;
    limits.maxPixels = 1u << 20;  // the readers see only pictures within the cap
    try {
        ostrel::Picture picture;
        picture.Decode({data, size}, ostrel::PictureFormat::Unknown, "fuzz", limits);
        picture.GrayScale();
        const ostrel::Image gray = picture.ToImage();
        for (const ostrel::Bytes& file : ostrel::qr::JoinSymbols(ostrel::qr::ReadSymbols(gray, "fuzz"), "fuzz"))
            ostrel::CodecOfCompact(file).decode(file, "fuzz", limits);
    } catch (const ostrel::Error&) {}
    return 0;
}
