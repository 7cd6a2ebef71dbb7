// Any bytes handed to libostrel's C API give a status, never a crash: a file it decodes has the
// header's size and channels and a buffer to match, and a failure comes with a message.
#include "lib/ostrel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel_decode_options options;
    ostrel_decode_options_init(&options);
    options.max_pixels = OSTREL_DEFAULT_MAX_PIXELS;  // the library's default: large frames included
    ostrel_header read;
    read.struct_size = sizeof read;
    char* message = nullptr;
    const ostrel_status headerStatus = ostrel_read_header(data, size, &read, &message);
    if ((headerStatus == OSTREL_OK) != (message == nullptr)) std::abort();
    ostrel_free(message);

    ostrel_header decoded;
    decoded.struct_size = sizeof decoded;
    std::uint8_t* pixels = nullptr;
    const ostrel_status status = ostrel_decode(data, size, &options, &pixels, &decoded, &message);
    if (status == OSTREL_OK) {
        if (!pixels || message || headerStatus != OSTREL_OK) std::abort();
        if (decoded.kind != read.kind || decoded.width != read.width || decoded.height != read.height ||
            decoded.channels != read.channels)
            std::abort();
        // Every byte handed out is the caller's to read.
        const std::size_t bytes = std::size_t{decoded.width} * decoded.height * decoded.channels;
        volatile std::uint8_t sum = 0;
        for (std::size_t i = 0; i < bytes; ++i) sum = static_cast<std::uint8_t>(sum + pixels[i]);
    } else if (pixels || !message || std::strlen(message) == 0) {
        std::abort();
    }
    ostrel_free(pixels);
    ostrel_free(message);
    return 0;
}
