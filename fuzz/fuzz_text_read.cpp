// Any text handed to the text-form reader gives bytes or an Error; bytes it gives write back to a
// text that reads to the same bytes, and go on to the compact checks and the decoder.
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/text_form.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ostrel::Bytes bytes;
    try {
        bytes = ostrel::FromText(text, "fuzz");
    } catch (const ostrel::Error&) { return 0; }
    if (ostrel::FromText(ostrel::ToText(bytes)) != bytes) std::abort();
    if (!ostrel::LooksLikeText({data, size}) && text.size() < 4096) std::abort();  // what reads looks like text
    ostrel::Limits limits;
    limits.maxPixels = 1u << 20;
    try {
        ostrel::CodecOfCompact(bytes).decode(bytes, "fuzz", limits);
    } catch (const ostrel::Error&) {}
    return 0;
}
