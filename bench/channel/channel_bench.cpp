// The channel's figures: for random payloads of 300 to 2,400 bytes at each error-correction level,
// the QR version and symbol count; for each reader (zxing-cpp, zbar) and each degradation
// (a screenshot, the tests' phone-photo profile, the harsher photo profile), the smallest picture
// width from which it reads every try back byte for byte, and any wrong byte it ever returned; the
// characters and text-message segments of the text forms; the time of qr and of scanning a
// 12-megapixel photo.
//
//   channel_bench [OUT.md]      (bench/channel/run.sh also draws the table as a PNG)
#include "channel/qr_code.h"
#include "channel/qr_scan.h"
#include "engine/error.h"
#include "engine/text_form.h"
#include "tests/channel/degrade.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr int kWidths[] = {200, 250, 300, 350, 400, 500, 600, 700, 800, 1000, 1200, 1600, 2000};
constexpr int kTries = 3;

struct Reader {
    const char* name;
    std::vector<qr::FoundSymbol> (*read)(const Image&);
};
constexpr Reader kReaders[] = {{"zxing", qr::ReadWithZxing}, {"zbar", qr::ReadWithZbar}};

struct Profile {
    const char* name;
    std::function<test::Degradation(int width, std::uint32_t seed)> make;
    int tries;
};

int wrongBytes = 0;

// True when the reader gives back exactly `payload` from the picture.
bool ReadsBack(const Reader& reader, const Image& picture, const Bytes& payload) {
    try {
        const std::vector<Bytes> files = qr::JoinSymbols(reader.read(picture), "bench");
        if (files.size() != 1) return false;
        if (files[0] != payload) {
            ++wrongBytes;
            return false;
        }
        return true;
    } catch (const Error&) { return false; }
}

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string outPath = argc > 1 ? argv[1] : "channel.md";
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    if (!out) {
        std::perror(outPath.c_str());
        return 1;
    }
    const auto both = [&](const char* format, auto... args) {
        std::printf(format, args...);
        std::fprintf(out, format, args...);
    };
    const std::vector<Profile> profiles = {
        {"screenshot", [](int w, std::uint32_t) { return test::ScreenshotProfile(w); }, 1},
        {"photo", test::PhotoProfile, kTries},
        {"harsh photo", test::HarshPhotoProfile, kTries},
    };
    std::mt19937 random(24);
    both("# QR codes and text forms of compact files\n\n");
    both(
        "Random payloads (the worst case: compact files are as dense). Smallest width: the narrowest picture "
        "(of %d to %d px tried) from which the reader read every one of its tries back byte for byte; "
        "\"-\": none up to %d px. The code fills 85 %% of the width.\n\n",
        kWidths[0], kWidths[std::size(kWidths) - 1], kWidths[std::size(kWidths) - 1]);
    both(
        "| bytes | level | version | symbols | zxing screenshot | zxing photo | zxing harsh | zbar screenshot | zbar photo | zbar harsh |\n");
    both("|---:|:-:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::size_t size : {300u, 600u, 1200u, 2400u}) {
        Bytes payload(size);
        for (auto& b : payload) b = static_cast<std::uint8_t>(random());
        for (const qr::Level level : {qr::Level::L, qr::Level::M, qr::Level::Q, qr::Level::H}) {
            std::vector<qr::Symbol> symbols;
            try {
                symbols = qr::Encode(payload, level);
            } catch (const Error& e) {
                both("| %zu | %c | - | - | %s |||||\n", size, qr::LevelLetter(level), e.reason().c_str());
                continue;
            }
            int version = 0;
            for (const qr::Symbol& s : symbols) version = std::max(version, s.version);
            const Image clean = qr::Render(symbols, qr::ModulePixelsFor(symbols, 1200));
            both("| %zu | %c | %d | %zu |", size, qr::LevelLetter(level), version, symbols.size());
            for (const Reader& reader : kReaders) {
                for (const Profile& profile : profiles) {
                    int found = 0;
                    for (const int width : kWidths) {
                        bool all = true;
                        for (int t = 0; t < profile.tries && all; ++t)
                            all = ReadsBack(
                                reader, test::Degrade(clean, profile.make(width, static_cast<std::uint32_t>(t + 1))),
                                payload);
                        if (all) {
                            found = width;
                            break;
                        }
                    }
                    if (found) both(" %d |", found);
                    else both(" - |");
                    std::fflush(stdout);
                }
            }
            both("\n");
        }
    }
    both("\nWrong bytes returned by any reader in all of the above: %d\n\n", wrongBytes);

    // The target: scan (zxing, then zbar) gives back every single-symbol file of up to 1,200 bytes
    // at M from the photo profile at 800 px or more in at least 95 % of tries.
    both(
        "## scan from photos (the tests' profile), single symbols at M\n\n| bytes | tries | read back | wrong |\n|---:|---:|---:|---:|\n");
    for (const std::size_t size : {300u, 600u, 1200u}) {
        Bytes payload(size);
        for (auto& b : payload) b = static_cast<std::uint8_t>(random());
        const Image clean = qr::Render(qr::Encode(payload, qr::Level::M), 4);
        int tries = 0, read = 0, wrong = 0;
        for (const int width : {800, 900, 1000, 1100, 1200}) {
            for (std::uint32_t seed = 1; seed <= 8; ++seed, ++tries) {
                try {
                    const Image photo =
                        test::Degrade(clean, test::PhotoProfile(width, seed * 31 + static_cast<std::uint32_t>(width)));
                    const std::vector<Bytes> files = qr::JoinSymbols(qr::ReadSymbols(photo, "photo"), "photo");
                    if (files.size() == 1 && files[0] == payload) ++read;
                    else if (!files.empty()) ++wrong;  // bytes given back that are not the file's
                } catch (const Error&) {}
            }
        }
        both("| %zu | %d | %d (%.0f %%) | %d |\n", size, tries, read, 100.0 * read / tries, wrong);
    }
    both("\n");

    both(
        "## Text forms\n\n| bytes | base64url characters | GSM-7 segments | Base32768 UTF-16 units (computed, not offered) | UCS-2 segments |\n|---:|---:|---:|---:|---:|\n");
    for (const std::size_t size : {300u, 600u, 1200u, 2400u}) {
        const MessageSize text = MessageSizeOf(ToText(Bytes(size, 0x41)));
        const std::size_t units = 7 + (size * 8 + 14) / 15;
        const std::size_t segments = units <= 70 ? 1 : (units + 66) / 67;
        both("| %zu | %zu | %zu | %zu | %zu |\n", size, text.characters, text.segments, units, segments);
    }

    both("\n## Times\n\n");
    Bytes big(2400);
    for (auto& b : big) b = static_cast<std::uint8_t>(random());
    std::vector<double> encode;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        const std::vector<qr::Symbol> symbols = qr::Encode(big, qr::Level::M);
        const Image picture = qr::Render(symbols, qr::ModulePixelsFor(symbols));
        encode.push_back(Milliseconds(start));
        if (picture.samples.empty()) return 1;
    }
    std::sort(encode.begin(), encode.end());
    both("- qr of 2,400 bytes at M (symbols and picture, no PNG): median %.1f ms\n", encode[encode.size() / 2]);
    Bytes file(1200);
    for (auto& b : file) b = static_cast<std::uint8_t>(random());
    const std::vector<qr::Symbol> one = qr::Encode(file, qr::Level::M);
    // A square photo 4000 wide whose middle 3000 rows make the 12 MP frame; the code, 85 % of the
    // width before it is tilted and turned, is 3,400 px tall, so its corners lie outside the frame.
    // Hence a narrower code: rendered at 5 px a module into a 3000-wide photo, put in the middle.
    const Image code = test::Degrade(qr::Render(one, 5), test::PhotoProfile(3000, 9));
    Image twelve;
    twelve.width = 4000;
    twelve.height = 3000;
    twelve.components = 1;
    twelve.samples.assign(4000u * 3000u, 128);
    for (int y = 0; y < std::min(code.height, 3000); ++y) std::copy_n(code.row(y), code.width, twelve.row(y) + 500);
    for (const auto& [name, read] :
         {std::pair<const char*, std::function<std::vector<qr::FoundSymbol>(const Image&)>>{
              "scan (zxing, zbar only where needed)", [](const Image& g) { return qr::ReadSymbols(g, "photo"); }},
          {"zxing alone", qr::ReadWithZxing},
          {"zbar alone (on a copy of at most 4 MP)", qr::ReadWithZbar}}) {
        const auto start = Clock::now();
        const std::vector<qr::FoundSymbol> found = read(twelve);
        const double ms = Milliseconds(start);
        bool exact = false;
        try {
            const std::vector<Bytes> files = qr::JoinSymbols(found, "photo");
            exact = files.size() == 1 && files[0] == file;
        } catch (const Error&) {}
        both("- %s of a 12 MP photo (4000 x 3000, 1,200 bytes at M): %.0f ms, %s\n", name, ms,
             exact ? "read back" : "not read");
    }
    std::fclose(out);
    return 0;
}
