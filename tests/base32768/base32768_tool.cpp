// The engine's Base32768 text form as a filter for oracle_test.mjs:
//   base32768_tool encode   standard input's bytes -> their text form on standard output
//   base32768_tool decode   a text form on standard input -> its bytes on standard output
// A refused text exits 1 with the reason on standard error.
#include "engine/error.h"
#include "engine/text_form.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
        std::fputs("usage: base32768_tool encode|decode <in >out\n", stderr);
        return 2;
    }
    const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string out;
    try {
        if (std::strcmp(argv[1], "encode") == 0) {
            out = ostrel::ToText(ostrel::ByteView(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()),
                                 ostrel::TextForm::Base32768);
        } else {
            const ostrel::Bytes bytes = ostrel::FromText(in, "(standard input)");
            out.assign(bytes.begin(), bytes.end());
        }
    } catch (const ostrel::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
