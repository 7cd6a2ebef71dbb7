// Placeholder sizes (16 to 200 bytes): the AV1 kind's files with the box chosen for the target
// (ChoosePlaceholderBox, as "ostrel-cli compress --kind av1 --auto-box" chooses it) beside
// ThumbHash and BlurHash, on the quality benchmark's pictures, every picture shown at its fit into
// the desktop box (137 x 100) by area averaging. Run by bench/placeholders/run.sh in three steps:
//
//   placeholder_bench prepare --out DIR [-j N] [--pictures a,b]   the shown references, ThumbHash's
//                                                                input and our files, as PPM
//   node hashes.mjs DIR                                           ThumbHash and BlurHash
//   placeholder_bench score --out DIR                             rows.csv, summary.md, sheet.png
#include "bench/quality/metrics.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "picture/picture.h"
#include "pipeline/client.h"
#include "pipeline/pipeline.h"

#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace ostrel;

namespace {

// Each target becomes part of a file name in the work folder. The contact sheet asks for 24, 32
// and 64 by name, so taking one of these out leaves its cells white.
const std::vector<int> kTargets = {16, 20, 24, 32, 48, 64, 100, 150, 200};
// FitIntoBox is given the height limit before the width limit. kShowWidth is also the column width
// of the contact sheet, which is why a picture fitted into this box can always be pasted into a
// column.
constexpr std::int32_t kShowHeight = 137, kShowWidth = 100;

// The three manifest fields that are kept: the first, third and fifth. The name begins every file
// name written for the picture, so it has to be unique in the manifest.
struct Entry {
    std::string name, half, path;
};

// 32-bit FNV-1a over the name's bytes, relying on unsigned wraparound; an even hash means tuning.
// The name "a" hashes to E40C292C, which is even, so it belongs to tuning. As only the name
// counts, adding or removing pictures never moves another one to the other half. Reading the bytes
// as unsigned char gives non-ASCII names the same half on every platform.
std::string SplitHalf(const std::string& name) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash % 2 == 0 ? "tuning" : "report";
}

// Blank lines and lines starting with # are skipped; one bad line rejects the whole manifest, so a
// run never works on part of it.
std::vector<Entry> ReadManifest(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Error(path, "cannot read the manifest");
    std::vector<Entry> entries;
    for (std::string text; std::getline(in, text);) {
        if (text.empty() || text[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream fields(text);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        // The stored half must agree with the computed one, so a picture cannot be moved between
        // halves by editing the manifest. getline yields no field after a final tab, so an empty
        // sixth column counts as five fields and is refused.
        if (f.size() != 6 || f[2] != SplitHalf(f[0])) throw Error(path, "a line that is not the manifest's: " + text);
        entries.push_back({f[0], f[2], f[4]});
    }
    return entries;
}

// Expects three samples a pixel, as P6 requires; the header is built from the width and height
// alone. ReadPpm relies on this exact layout, with a single newline between 255 and the samples.
void WritePpm(const fs::path& path, const Image& image) {
    std::ostringstream head;
    head << "P6\n" << image.width << " " << image.height << "\n255\n";
    const std::string h = head.str();
    Bytes bytes(h.begin(), h.end());
    bytes.insert(bytes.end(), image.samples.begin(), image.samples.end());
    WriteFileAtomically(path.string(), bytes);
}

Image ReadPpm(const fs::path& path) {
    const Bytes bytes = ReadWholeFile(path.string());
    // The header is parsed from the first 64 bytes only, which is ample for what WritePpm puts
    // there and avoids turning the whole picture into text.
    std::string text(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    std::istringstream in(text);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    if (magic != "P6" || w < 1 || h < 1 || max != 255) throw Error(path.string(), "not a PPM of ours");
    // tellg stands just behind the digits of 255, and one separator byte follows. For a 100 x 75
    // picture the header is 3 + 7 + 4 = 14 bytes: tellg gives 13 and the samples start at 14. The
    // newline also stops the number from running on into samples that happen to look like digits.
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    Image image{w, h, 3, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end())};
    // The size has to match exactly, so surplus bytes are refused as well as missing ones.
    if (image.samples.size() != std::size_t(w) * h * 3) throw Error(path.string(), "cut short");
    return image;
}

// The whole picture in colour, read by the product's own reader (a WebP wallpaper through libwebp,
// transparency over white as the product's readers composite it).
Image ReadWhole(const Entry& entry) {
    if (fs::path(entry.path).extension() == ".webp") {
        const Bytes data = ReadWholeFile(entry.path);
        int w = 0, h = 0;
        std::uint8_t* rgba = WebPDecodeRGBA(data.data(), data.size(), &w, &h);
        if (!rgba) throw Error(entry.path, "libwebp cannot decode it");
        Image image{w, h, 3, Bytes(std::size_t(w) * h * 3)};
        // Four bytes a pixel go in and three come out; each colour is blended with the pixel's own
        // alpha, the fourth byte.
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
            for (int c = 0; c < 3; ++c) image.samples[i * 3 + c] = OverWhite(rgba[i * 4 + c], rgba[i * 4 + 3]);
        // The buffer was allocated by libwebp and has to go back through its own function; the
        // image holds its own samples by now.
        WebPFree(rgba);
        return image;
    }
    Picture picture;
    picture.Load(entry.path, PictureFormat::Unknown);
    return picture.ToRgbImage();
}

// Each comma-separated item is a prefix of a name, not a full name, so "mate" selects every
// picture whose name starts with it. The result keeps the manifest's order, whatever order the
// filter has.
std::vector<Entry> Chosen(const std::vector<Entry>& all, const std::string& filter) {
    if (filter.empty()) return all;
    std::vector<Entry> out;
    std::stringstream in(filter);
    std::set<std::string> wanted;
    for (std::string item; std::getline(in, item, ',');) wanted.insert(item);
    for (const Entry& e : all)
        for (const std::string& w : wanted)
            if (e.name.rfind(w, 0) == 0) {
                // Leaving the inner loop at the first match keeps a picture that fits two
                // prefixes, such as "ma,mate", from being added twice.
                out.push_back(e);
                break;
            }
    return out;
}

// Worker threads share the list of pictures, and each picture is handled from start to finish by
// one thread. The three TSV files are opened afresh on every call, so after a run with a filter
// ScoreAll sees only the filtered pictures. A picture that fails is reported and left out of the
// tables while the others go on; the return value is then 1.
int Prepare(const std::vector<Entry>& entries, const fs::path& work, unsigned jobs) {
    fs::create_directories(work);
    std::mutex mutex;
    std::ofstream ours(work / "ours.tsv");
    std::ofstream pictures(work / "pictures.tsv");
    std::ofstream smallestFile(work / "smallest.tsv");
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    auto run = [&] {
        // The atomic increment gives every index to exactly one thread, both at the start and at
        // each step, so no lock is needed to hand out work.
        for (std::size_t i = next++; i < entries.size(); i = next++) {
            const Entry& e = entries[i];
            try {
                const Image whole = ReadWhole(e);
                const PictureSize shown = FitIntoBox({whole.width, whole.height}, kShowHeight, kShowWidth);
                const Image reference = AreaAverage(whole, shown.width, shown.height);
                WritePpm(work / (e.name + ".ref.ppm"), reference);
                // ThumbHash takes at most 100 x 100 pixels.
                const PictureSize square = FitIntoBox({whole.width, whole.height}, 100, 100);
                WritePpm(work / (e.name + ".thumbin.ppm"), AreaAverage(whole, square.width, square.height));
                // Rows are collected here and written only when the whole picture is done. A
                // picture that fails halfway therefore leaves no row in the tables, and rows of
                // different threads do not mix.
                std::ostringstream lines;
                // The smallest file there is of the picture: its 1 x 1 box at the coarsest quantizer.
                const Image dot = AreaAverage(whole, 1, 1);
                int smallest = 0;
                // Raises the byte limit one at a time until the encoder accepts it, so the first
                // accepted limit is the smallest size. If 64 bytes are still too few, 0 is
                // recorded.
                for (int bytes = 1; bytes <= 64 && !smallest; ++bytes) {
                    ostrel_encode_options options = client::RateOptions(0.0);
                    options.flags = OSTREL_ENCODE_AV1;
                    options.max_bytes = static_cast<std::uint64_t>(bytes);
                    try {
                        client::EncodePixels(dot, options);
                        smallest = bytes;
                    } catch (const Error& error) {
                        // Only a refusal for size means that the next limit is worth trying;
                        // another error fails the picture.
                        if (error.kind() != ErrorKind::TargetTooSmall) throw;
                    }
                }
                for (const int target : kTargets) {
                    EncodeSettings settings;
                    settings.targetBytes = target;
                    settings.kind = CompactKind::Av1;
                    settings.autoBox = true;
                    EncodeReport report;
                    // The clock covers the choice of the box with its encodes, but not reading the
                    // picture, averaging the reference, decoding or writing files.
                    const auto start = std::chrono::steady_clock::now();
                    try {
                        ChoosePlaceholderBox(whole, shown, reference, settings, report);
                    } catch (const Error& error) {
                        if (error.kind() != ErrorKind::TargetTooSmall) throw;
                        // Zero bytes mark a target that no file meets. The row is still written,
                        // and ScoreAll drops it by that zero.
                        lines << e.name << '\t' << target << "\t0\t0x0\t0\n";
                        continue;
                    }
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    // The picture to be scored is decoded from the finished file, then enlarged to
                    // the shown size so that it can be compared with the reference pixel by pixel.
                    const Image decoded = client::DecodePixels(report.compact, e.name);
                    WritePpm(work / (e.name + ".ours." + std::to_string(target) + ".ppm"),
                             SmoothResize(decoded, shown.width, shown.height));
                    lines << e.name << '\t' << target << '\t' << report.compact.size() << '\t' << report.fitted.width
                          << 'x' << report.fitted.height << '\t' << seconds << '\n';
                }
                // One lock guards all three tables and the progress output. Flushing after each
                // picture keeps finished rows on disk if a long run is interrupted. Rows land in
                // the order in which threads finish, which is why ScoreAll sorts the names.
                std::lock_guard lock(mutex);
                ours << lines.str() << std::flush;
                smallestFile << e.name << '\t' << smallest << '\n' << std::flush;
                pictures << e.name << '\t' << e.half << '\t' << shown.width << '\t' << shown.height << '\n'
                         << std::flush;
                std::cerr << e.name << " done\n";
            } catch (const std::exception& error) {
                // An exception that left a thread's function would end the whole program, so it is
                // caught here for each picture.
                std::lock_guard lock(mutex);
                std::cerr << e.name << ": " << error.what() << '\n';
                ++failures;
            }
        }
    };
    std::vector<std::thread> threads;
    // The count starts at 1 because the calling thread works too: with 6 jobs, five threads are
    // started. All are joined before the return, as they use the local streams, the lock and the
    // counters by reference.
    for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(run);
    run();
    for (std::thread& t : threads) t.join();
    return failures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Scoring.

struct Row {
    // ScoreAll fills the first six fields by position, so their order must not change without
    // changing those initialisers. For our own files `setting` holds the box as width x height and
    // is parsed again for the summary.
    std::string picture, half, codec;
    int target = 0;  // 0: the codec's own size (ThumbHash)
    std::size_t bytes = 0;
    std::string setting;
    double psnr = 0, ssim = 0, psnr32 = 0, ssim32 = 0;
};

// Returns the fields as text without checking how many there are. Callers index them directly, so
// the column order of each writer and its reader must be changed together.
std::vector<std::vector<std::string>> ReadTsv(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw Error(path.string(), "cannot read it (did the previous step run?)");
    std::vector<std::vector<std::string>> rows;
    for (std::string text; std::getline(in, text);) {
        if (text.empty()) continue;
        std::vector<std::string> f;
        std::stringstream fields(text);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        rows.push_back(f);
    }
    return rows;
}

// Both pictures must already be at the shown size. The second pair of figures squeezes both to 32
// x 32 whatever their proportions, so the same areas still face each other.
void Score(Row& row, const Image& reference, const Image& shown) {
    row.psnr = quality::Psnr(reference, shown);
    row.ssim = quality::Ssim(reference, shown);
    const Image a = AreaAverage(reference, 32, 32), b = AreaAverage(shown, 32, 32);
    row.psnr32 = quality::Psnr(a, b);
    row.ssim32 = quality::Ssim(a, b);
}

std::string Fixed(double value, int decimals) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

// A cell of the contact sheet: the picture centred across a 100-pixel column, at the row's top.
void Paste(std::vector<std::uint8_t>& sheet, int sheetWidth, int left, int top, const Image& picture) {
    // A picture 75 pixels wide is moved in by (100 - 75) / 2 = 12 pixels. Nothing is clipped, so
    // the caller has to keep the picture within the column and the sheet.
    const int x0 = left + (kShowWidth - picture.width) / 2, y0 = top;
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(picture.row(y), std::size_t(picture.width) * 3,
                    sheet.begin() + (std::ptrdiff_t(y0 + y) * sheetWidth + x0) * 3);
}

// Loads the tables and pictures of the earlier steps, scores every placeholder against its
// reference, and derives the CSV, the summary and the contact sheet from the one list of rows. It
// only reads PPM files and encodes no placeholder itself.
int ScoreAll(const fs::path& out) {
    const fs::path work = out / "work";
    std::map<std::string, std::pair<std::string, PictureSize>> pictures;  // name -> half, shown size
    std::vector<std::string> order;
    for (const auto& f : ReadTsv(work / "pictures.tsv")) {
        pictures[f[0]] = {f[1], {std::stoi(f[2]), std::stoi(f[3])}};
        order.push_back(f[0]);
    }
    // Sorting makes the choice of sheet pictures independent of the order in which the threads
    // finished.
    std::sort(order.begin(), order.end());
    std::map<std::string, Image> references;
    for (const std::string& name : order) references[name] = ReadPpm(work / (name + ".ref.ppm"));

    std::vector<Row> rows;
    for (const auto& f : ReadTsv(work / "ours.tsv")) {
        Row row{f[0], pictures.at(f[0]).first, "ours", std::stoi(f[1]), std::stoul(f[2]), f[3]};
        // This has to come before the scoring, because a refused target has no PPM to read.
        if (row.bytes == 0) continue;  // no file fits
        Score(row, references.at(row.picture), ReadPpm(work / (row.picture + ".ours." + f[1] + ".ppm")));
        rows.push_back(row);
    }
    for (const auto& f : ReadTsv(work / "thumbhash.tsv")) {
        // Target 0 is the key under which the summary looks these rows up, and it prints as "own".
        Row row{f[0], pictures.at(f[0]).first, "thumbhash", 0, std::stoul(f[1]), f[2]};
        const PictureSize shown = pictures.at(f[0]).second;
        // ThumbHash decodes to at most 32 pixels a side; the viewer enlarges it as it does ours.
        Score(row, references.at(row.picture),
              SmoothResize(ReadPpm(work / (row.picture + ".thumbhash.ppm")), shown.width, shown.height));
        rows.push_back(row);
    }
    for (const auto& f : ReadTsv(work / "blurhash.tsv")) {
        Row row{f[0], pictures.at(f[0]).first, "blurhash", std::stoi(f[1]), std::stoul(f[2]), f[3]};
        // BlurHash decodes at any size: straight to the shown size, its best.
        Score(row, references.at(row.picture), ReadPpm(work / (row.picture + ".blurhash." + f[1] + ".ppm")));
        rows.push_back(row);
    }
    // Within a picture the codecs come alphabetically, blurhash, ours, thumbhash, and each codec's
    // targets rise.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.picture, a.codec, a.target) < std::tie(b.picture, b.codec, b.target);
    });
    {
        std::ofstream csv(out / "rows.csv");
        csv << "picture,half,codec,target,bytes,setting,psnr,ssim,psnr32,ssim32\n";
        for (const Row& r : rows)
            csv << r.picture << ',' << r.half << ',' << r.codec << ',' << r.target << ',' << r.bytes << ',' << r.setting
                << ',' << Fixed(r.psnr, 4) << ',' << Fixed(r.ssim, 5) << ',' << Fixed(r.psnr32, 4) << ','
                << Fixed(r.ssim32, 5) << '\n';
    }

    // summary.md
    std::ostringstream md;
    md << "# Placeholders: the AV1 kind with a chosen box, ThumbHash, BlurHash\n\n"
       << "Written by `bench/placeholders/run.sh` (see its README). Every picture of the quality benchmark's "
          "manifest, in colour, fitted by area averaging into the desktop box (137 x 100) as the reference; "
          "each placeholder is shown at that size (ours and ThumbHash enlarged by the product's bicubic "
          "`SmoothResize`, BlurHash decoded at that size) and scored against it (PSNR in dB, SSIM), and "
          "both again reduced to 32 x 32 by area averaging. Bytes: ours the whole compact file, ThumbHash its "
          "binary hash, BlurHash its text (one byte a character); BlurHash takes, per picture, the component "
          "count that scores best among those that fit the target. ThumbHash has one size per picture (its "
          "own, in the row `own`).\n\n";
    // Averages one figure, picked by a pointer to the Row member, over the rows of a half, codec
    // and target. With no rows it gives NaN, which `cell` prints as a dash; `count` tells the
    // caller how many rows took part.
    const auto mean = [&](const std::string& half, const std::string& codec, int target, double Row::*field,
                          std::size_t* count = nullptr) {
        double sum = 0;
        std::size_t n = 0;
        for (const Row& r : rows)
            if (r.half == half && r.codec == codec && r.target == target) sum += r.*field, ++n;
        if (count) *count = n;
        return n ? sum / double(n) : NAN;
    };
    const auto cell = [](double v, int d) { return std::isnan(v) ? std::string("–") : Fixed(v, d); };
    for (const std::string half : {"tuning", "report"}) {
        std::size_t total = 0;
        for (const auto& [name, p] : pictures) total += p.first == half;
        md << "## " << (half == "tuning" ? "Tuning" : "Report") << " half (" << total << " pictures)\n\n"
           << "| codec | target (B) | fit | mean bytes | PSNR | SSIM | PSNR 32x32 | SSIM 32x32 |\n"
           << "|---|---|---|---|---|---|---|---|\n";
        std::size_t n = 0;
        // The call also sets `n`, the number of ThumbHash rows in this half, which guards the
        // division further down.
        const double thumbPsnr = mean(half, "thumbhash", 0, &Row::psnr, &n);
        const auto line = [&](const std::string& codec, int target) {
            std::size_t count = 0;
            const double p = mean(half, codec, target, &Row::psnr, &count);
            double bytes = 0;
            for (const Row& r : rows)
                if (r.half == half && r.codec == codec && r.target == target) bytes += double(r.bytes);
            md << "| " << codec << " | " << (target ? std::to_string(target) : std::string("own")) << " | " << count
               << " of " << total << " | " << (count ? Fixed(bytes / double(count), 1) : "–") << " | " << cell(p, 2)
               << " | " << cell(mean(half, codec, target, &Row::ssim), 4) << " | "
               << cell(mean(half, codec, target, &Row::psnr32), 2) << " | "
               << cell(mean(half, codec, target, &Row::ssim32), 4) << " |\n";
        };
        line("thumbhash", 0);
        for (int t : kTargets) line("blurhash", t);
        for (int t : kTargets) line("ours", t);
        md << "\nOurs − ThumbHash, paired over the pictures where both have a file (PSNR at the fit, dB; SSIM; "
              "PSNR at 32 x 32). A picture that a file codes exactly scores the 100 dB cap, which swamps a mean "
              "of placeholders: the column `mean, not exact` leaves out the pictures where ours or ThumbHash "
              "reaches 60 dB.\n\n| target (B) | pictures | mean ΔPSNR | mean, not exact (n) | median ΔPSNR | "
              "smallest ΔPSNR | pictures worse | ΔSSIM | ΔPSNR 32x32 |\n|---|---|---|---|---|---|---|---|---|\n";
        for (int t : kTargets) {
            double d = 0, ds = 0, d32 = 0, least = INFINITY, inexact = 0;
            int pairs = 0, worse = 0, inexactPairs = 0;
            std::vector<double> diffs;
            for (const Row& o : rows) {
                if (o.half != half || o.codec != "ours" || o.target != t) continue;
                // Finds the ThumbHash row of the same picture. This counts on one such row per
                // picture; a second one would enter the pair twice.
                for (const Row& h : rows)
                    if (h.picture == o.picture && h.codec == "thumbhash") {
                        const double diff = o.psnr - h.psnr;
                        d += diff, ds += o.ssim - h.ssim, d32 += o.psnr32 - h.psnr32, ++pairs;
                        diffs.push_back(diff);
                        // One exact picture can hide the rest: nine pairs at +1 dB and one at 100
                        // - 25 = +75 dB average 8.4 dB, while the nine alone average 1. A pair is
                        // left out as soon as either side reaches 60 dB.
                        if (o.psnr < 60 && h.psnr < 60) inexact += diff, ++inexactPairs;
                        least = std::min(least, diff);
                        // Adds 1 for a negative difference; a tie does not count as worse.
                        worse += diff < 0;
                    }
            }
            if (!pairs) continue;
            std::sort(diffs.begin(), diffs.end());
            // An even count takes the mean of the two middle values: -1, 0, 2 and 5 give 1. The
            // list must be sorted first.
            const double median = diffs.size() % 2 ? diffs[diffs.size() / 2]
                                                   : (diffs[diffs.size() / 2 - 1] + diffs[diffs.size() / 2]) / 2;
            md << "| " << t << " | " << pairs << " | " << Fixed(d / pairs, 2) << " | "
               << (inexactPairs ? Fixed(inexact / inexactPairs, 2) : "–") << " (" << inexactPairs << ") | "
               << Fixed(median, 2) << " | " << Fixed(least, 2) << " | " << worse << " | " << Fixed(ds / pairs, 4)
               << " | " << Fixed(d32 / pairs, 2) << " |\n";
        }
        double thumbBytes = 0;
        std::size_t smallest = SIZE_MAX, largest = 0;
        for (const Row& r : rows)
            if (r.half == half && r.codec == "thumbhash") {
                thumbBytes += double(r.bytes);
                smallest = std::min(smallest, r.bytes), largest = std::max(largest, r.bytes);
            }
        if (n)
            md << "\nThumbHash here: " << Fixed(thumbBytes / double(n), 1) << " B on average (" << smallest << "–"
               << largest << "), mean PSNR " << cell(thumbPsnr, 2) << " dB.\n\n";
    }
    // The smallest file of each picture (the 1 x 1 box at the coarsest quantizer) and the boxes chosen.
    std::map<int, int> smallestCount;
    // Counts pictures by smallest size; the map's ordering makes the sizes come out rising. A 0
    // here means that no limit up to 64 bytes was enough.
    for (const auto& f : ReadTsv(work / "smallest.tsv")) ++smallestCount[std::stoi(f[1])];
    md << "## Smallest files and the boxes chosen\n\nThe smallest file of each picture, that of the 1 x 1 box "
          "(one colour), is where `--auto-box` starts; below it the command names that size in its refusal. "
          "Over the "
       << pictures.size() << " pictures:";
    for (const auto& [bytes, count] : smallestCount) md << " " << bytes << " B (" << count << ")";
    md << ".\n\n| target (B) | pictures with a file | 1 x 1 box | median long side of the box |\n|---|---|---|---|\n";
    for (int t : kTargets) {
        std::vector<int> sides;
        int single = 0;
        for (const Row& r : rows)
            if (r.codec == "ours" && r.target == t) {
                // stoi stops at the x, so "12x16" gives 12 and then, from the character after the
                // x, 16; the long side is 16.
                const int w = std::stoi(r.setting), h = std::stoi(r.setting.substr(r.setting.find('x') + 1));
                sides.push_back(std::max(w, h));
                single += w == 1 && h == 1;
            }
        std::sort(sides.begin(), sides.end());
        // An even count takes the upper of the two middle values, so the figure is a side that
        // really occurs: 8, 10, 12 and 16 give 12.
        md << "| " << t << " | " << sides.size() << " | " << single << " | "
           << (sides.empty() ? std::string("–") : std::to_string(sides[sides.size() / 2])) << " |\n";
    }
    md << "\n";
    {
        std::ofstream summary(out / "summary.md");
        summary << md.str();
    }

    // The contact sheet: every sixth picture, columns original, ThumbHash, BlurHash at 32 B, ours at
    // 24, 32 and 64 B.
    std::vector<std::string> sheetPictures;
    for (std::size_t i = 0; i < order.size(); i += 6) sheetPictures.push_back(order[i]);
    constexpr int kGap = 4, kColumns = 6;
    // Gaps stand between the columns and at both edges: 6 x 100 + 7 x 4 = 628 pixels. The height
    // follows the same rule, but each row is only as tall as its own picture.
    const int width = kColumns * kShowWidth + (kColumns + 1) * kGap;
    int height = kGap;
    for (const std::string& name : sheetPictures) height += pictures.at(name).second.height + kGap;
    // Starting from white makes gaps, narrow pictures and missing cells need no drawing of their
    // own.
    std::vector<std::uint8_t> sheet(std::size_t(width) * height * 3, 255);
    int top = kGap;
    for (std::size_t r = 0; r < sheetPictures.size(); ++r) {
        const std::string& name = sheetPictures[r];
        const PictureSize shown = pictures.at(name).second;
        const std::vector<fs::path> cells = {work / (name + ".ref.ppm"),         work / (name + ".thumbhash.ppm"),
                                             work / (name + ".blurhash.32.ppm"), work / (name + ".ours.24.ppm"),
                                             work / (name + ".ours.32.ppm"),     work / (name + ".ours.64.ppm")};
        for (int c = 0; c < kColumns; ++c) {
            // A target that was refused has no file, and its cell stays blank so the other columns
            // keep their places.
            if (!fs::exists(cells[std::size_t(c)])) continue;
            Image picture = ReadPpm(cells[std::size_t(c)]);
            // ThumbHash's picture is stored at its own small size and is enlarged here, in the
            // same way as for scoring.
            if (picture.width != shown.width || picture.height != shown.height)
                picture = SmoothResize(picture, shown.width, shown.height);
            Paste(sheet, width, kGap + c * (kShowWidth + kGap), top, picture);
        }
        top += shown.height + kGap;
    }
    // The pixels are moved out of `sheet`, so nothing may use it after this.
    PictureData data{width, height, 24, {}, std::move(sheet)};
    Picture(std::move(data)).Save((out / "sheet.png").string(), PictureFormat::Png);
    std::cout << md.str();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.empty() || (args[0] != "prepare" && args[0] != "score")) {
            std::cerr << "usage: placeholder_bench prepare|score --out DIR [--manifest FILE] [-j N] [--pictures a,b]\n";
            return 2;
        }
        std::string manifest = std::string(OSTREL_QUALITY_DIR) + "/manifest.tsv", filter;
        fs::path out = OSTREL_PLACEHOLDERS_DIR "/results";
        unsigned jobs = 6;
        // Options come as a name and a value, hence the step of two. A last argument without a
        // partner is not looked at.
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            if (args[i] == "--out") out = args[i + 1];
            else if (args[i] == "--manifest") manifest = args[i + 1];
            else if (args[i] == "-j") jobs = static_cast<unsigned>(std::stoul(args[i + 1]));
            else if (args[i] == "--pictures") filter = args[i + 1];
            else throw std::runtime_error("unknown option " + args[i]);
        }
        // Applies to both commands, so scoring also stops in a build without the encoder, although
        // it only reads decoded pictures.
        if (!CodecOf(CompactKind::Av1).available) throw std::runtime_error("this build has no AV1 encoder");
        // Prepare is given the work folder itself, while ScoreAll gets its parent and adds "work"
        // on its own; the two must keep naming the same place. A job count of 0 is raised to 1.
        if (args[0] == "prepare")
            return Prepare(Chosen(ReadManifest(manifest), filter), out / "work", std::max(1u, jobs));
        return ScoreAll(out);
    } catch (const std::exception& e) {
        std::cerr << "placeholder_bench: " << e.what() << '\n';
        return 1;
    }
}
