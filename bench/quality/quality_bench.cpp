// The quality benchmark: pictures from Debian's wallpaper packages, fitted by the product's own fit
// into the desktop's default box and a handheld-sized one, coded by ours and by its peers, each
// given its best file no larger than the target, and scored by PSNR and SSIM. The pictures are
// split once by name into a tuning half and a report half (see SplitHalf); both are reported.
//
//   build/bin/quality_bench [--manifest FILE] [--out DIR] [--codecs a,b] [--pictures a,b] [--boxes 137x100,320x240]
//                           [--half tuning|report|both] [--reference CODEC] [--dump DIR] [-j N]
//                           [--avif-speeds S1,S2] [--merge] [--summary-only] [--add-rows CSV]
//
// Writes DIR/rows.csv (one row per picture, box, target, mode and codec) and DIR/summary.md;
// bench/quality/plot.py draws the plots from the CSV. With --merge the rows of DIR/rows.csv that
// this run does not make again are kept, and the summary is written from all of them: a codec can
// be added to a full run without running the slow peers again; --summary-only writes the summary
// from DIR/rows.csv alone, and --add-rows CSV with the rows of CSV joined to them (bench/quality/run.sh
// --baseline adds a baseline revision's rows of ours that way). See bench/quality/README.md.
#include "bench/quality/codecs.h"
#include "bench/quality/metrics.h"
#include "picture/picture.h"
#include "pipeline/pipeline.h"
#include "engine/compact_format.h"
#include "engine/error.h"

#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::quality;
namespace fs = std::filesystem;

namespace {

struct Box {
    std::string label;
    int maxHeight, maxWidth;  // as the desktop dialog names them: height first
    std::vector<int> targets;
};

const std::vector<Box> kBoxes = {
    {"137x100", 137, 100, {300, 600, 1200, 2400}},
    {"320x240", 320, 240, {3000, 8000}},
};

struct Entry {
    std::string name, kind, half, package, path, licence;
};

// The split, fixed once: the 32-bit FNV-1a hash of the picture's name, even for the tuning half
// and odd for the report half. The manifest states each picture's half, and the benchmark refuses
// a manifest that disagrees, so no picture changes sides quietly.
std::string SplitHalf(const std::string& name) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash % 2 == 0 ? "tuning" : "report";
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

std::vector<Entry> ReadManifest(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Error(path, "cannot read the manifest");
    std::vector<Entry> entries;
    std::set<std::string> names;
    int line = 0;
    for (std::string text; std::getline(in, text);) {
        ++line;
        if (text.empty() || text[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream fields(text);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() != 6)
            throw Error(path, "line " + std::to_string(line) + " has " + std::to_string(f.size()) + " fields, not 6");
        Entry e{f[0], f[1], f[2], f[3], f[4], f[5]};
        if (e.half != SplitHalf(e.name))
            throw Error(path, "line " + std::to_string(line) + ": " + e.name + " belongs to the " + SplitHalf(e.name) +
                                  " half by its name, not the " + e.half + " half");
        if (!names.insert(e.name).second) throw Error(path, "line " + std::to_string(line) + ": " + e.name + " twice");
        entries.push_back(e);
    }
    return entries;
}

// The product reads BMP, JPEG and PNG only; a WebP wallpaper is handed to it as the PNG of its
// pixels, transparency over white as the product's own readers composite it.
std::string ReadablePath(const Entry& entry, const fs::path& scratch) {
    if (fs::path(entry.path).extension() != ".webp") return entry.path;
    const Bytes data = ReadWholeFile(entry.path);
    int w = 0, h = 0;
    std::uint8_t* rgba = WebPDecodeRGBA(data.data(), data.size(), &w, &h);
    if (!rgba) throw Error(entry.path, "libwebp cannot decode it");
    PictureData picture;
    picture.width = w;
    picture.height = h;
    picture.bitsPerPixel = 24;
    picture.pixels.resize(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c) picture.pixels[i * 3 + c] = OverWhite(rgba[i * 4 + c], rgba[i * 4 + 3]);
    WebPFree(rgba);
    const fs::path png = scratch / (entry.name + ".png");
    Picture(std::move(picture)).Save(png.string(), PictureFormat::Png);
    return png.string();
}

Subject Fit(const std::string& path, const Box& box, bool gray) {
    Picture picture;
    picture.LoadFitted(path, RequireKnownExtension(path),
                       [&](PictureSize size) { return FitIntoBox(size, box.maxHeight, box.maxWidth); });
    if (gray) picture.GrayScale();
    else picture.IncreaseBpp(24);
    Subject s;
    s.sourcePath = path;
    s.maxHeight = box.maxHeight;
    s.maxWidth = box.maxWidth;
    s.gray = gray;
    s.fitted = gray ? picture.ToImage() : picture.ToRgbImage();
    if (s.fitted.components != (gray ? 1 : 3)) throw Error(path, "the fitted picture has the wrong components");
    return s;
}

struct Row {
    const Entry* picture;
    const Box* box;
    int width = 0, height = 0;
    bool gray = false;
    int target = 0;
    std::string codec;
    bool fits = false;
    std::uint64_t bytes = 0;
    double psnr = 0, ssim = 0, encodeMs = 0, decodeMs = 0;
    std::string setting;
    std::uint64_t headerBytes = 0, packetBytes = 0;  // JPEG-2000 codestreams only, else 0
};

void WritePnm(const fs::path& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    out << (image.components == 1 ? "P5" : "P6") << "\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.samples.data()), std::streamsize(image.samples.size()));
}

std::string Fixed(double v, int decimals, bool sign = false) {
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, v);
    return text;
}

// SSIM as ".853": the scale never passes 1 here.
std::string Ssim3(double v, bool sign = false) {
    std::string s = Fixed(v, 3, sign);
    const std::size_t zero = s.find("0.");
    if (zero != std::string::npos && (zero == 0 || s[zero - 1] == '-' || s[zero - 1] == '+')) s.erase(zero, 1);
    return s;
}

// The CSV's first 16 columns; rows.csv adds header_bytes and packet_bytes, which the rows of an
// earlier version (a baseline revision's) lack.
const std::string kCsvHeader =
    "picture,half,kind,box,width,height,mode,target,codec,fits,bytes,psnr,ssim,encode_ms,decode_ms,setting";

void WriteCsv(const fs::path& path, const std::vector<Row>& rows) {
    std::ofstream out(path);
    out << kCsvHeader << ",header_bytes,packet_bytes\n";
    for (const Row& r : rows) {
        out << r.picture->name << ',' << r.picture->half << ',' << r.picture->kind << ',' << r.box->label << ','
            << r.width << ',' << r.height << ',' << (r.gray ? "gray" : "colour") << ',' << r.target << ',' << r.codec
            << ',' << (r.fits ? 1 : 0) << ',';
        if (r.fits)
            out << r.bytes << ',' << Fixed(r.psnr, 4) << ',' << Fixed(r.ssim, 5) << ',' << Fixed(r.encodeMs, 3) << ','
                << Fixed(r.decodeMs, 3) << ',' << r.setting << ','
                << (r.headerBytes ? std::to_string(r.headerBytes) + "," + std::to_string(r.packetBytes) : ",");
        else out << ",,,,,,,";
        out << '\n';
    }
}

std::vector<std::string> SplitCsvLine(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    if (!line.empty() && line.back() == ',') f.emplace_back();
    return f;
}

// The rows of an earlier run, for --merge. Their pictures and boxes must still be in the manifest
// and the program: a row of a picture that has left the manifest would be judged on nothing.
std::vector<Row> ReadCsv(const fs::path& path, const std::vector<Entry>& manifest) {
    std::ifstream in(path);
    if (!in) throw Error(path.string(), "cannot read the rows to merge with");
    std::vector<Row> rows;
    std::string line;
    std::getline(in, line);
    const bool withParts = line == kCsvHeader + ",header_bytes,packet_bytes";
    if (!withParts && line != kCsvHeader) throw Error(path.string(), "not the benchmark's CSV");
    for (int number = 2; std::getline(in, line); ++number) {
        const std::vector<std::string> f = SplitCsvLine(line);
        const auto bad = [&](const std::string& why) {
            return Error(path.string(), "line " + std::to_string(number) + ": " + why);
        };
        if (f.size() != (withParts ? 18u : 16u)) throw bad(withParts ? "not 18 fields" : "not 16 fields");
        Row r;
        const auto entry =
            std::find_if(manifest.begin(), manifest.end(), [&](const Entry& e) { return e.name == f[0]; });
        if (entry == manifest.end() || entry->half != f[1])
            throw bad(f[0] + " is not in the manifest, or in another half");
        const auto box = std::find_if(kBoxes.begin(), kBoxes.end(), [&](const Box& b) { return b.label == f[3]; });
        if (box == kBoxes.end()) throw bad("no box is called " + f[3]);
        r.picture = &*entry;
        r.box = &*box;
        r.width = std::stoi(f[4]), r.height = std::stoi(f[5]);
        r.gray = f[6] == "gray";
        r.target = std::stoi(f[7]);
        r.codec = f[8];
        r.fits = f[9] == "1";
        if (r.fits) {
            r.bytes = std::stoull(f[10]);
            r.psnr = std::stod(f[11]), r.ssim = std::stod(f[12]);
            r.encodeMs = std::stod(f[13]), r.decodeMs = std::stod(f[14]);
            r.setting = f[15];
            if (withParts && !f[16].empty()) r.headerBytes = std::stoull(f[16]), r.packetBytes = std::stoull(f[17]);
        }
        rows.push_back(r);
    }
    return rows;
}

struct Options {
    std::string manifest = OSTREL_QUALITY_DIR "/manifest.tsv";
    std::string out = OSTREL_QUALITY_DIR "/results";
    std::vector<std::string> codecs, pictures, boxes;
    std::string half = "both";
    std::vector<std::string> references;
    std::string dump;
    bool merge = false;
    bool summaryOnly = false;
    std::string addRows;  // a CSV whose rows join (and replace) those of --out (a baseline's)
    int threads = 1;
    std::vector<int> avifSpeeds = {0, 0};  // per box
};

// Rows by box, half, mode, target and codec, then by picture.
using RowKey = std::tuple<std::string, std::string, bool, int, std::string>;
using RowIndex = std::map<RowKey, std::map<std::string, const Row*>>;

RowIndex IndexRows(const std::vector<Row>& rows) {
    RowIndex index;
    for (const Row& r : rows) index[{r.box->label, r.picture->half, r.gray, r.target, r.codec}][r.picture->name] = &r;
    return index;
}

// Codec a against codec b over the pictures both fit, at one box, half, mode and target.
struct Pairing {
    int n = 0, wins = 0, losses = 0;
    double psnr = 0, ssim = 0, least = 0;  // mean differences a − b, and the smallest PSNR one
    double encodeA = 0, encodeB = 0;       // mean encode times
    double encodeMostA = 0;                // the longest of a
    double fillA = 0, fillB = 0;           // mean bytes / target
    int farther = 0;                       // pictures more than 0.05 dB worse in a
};

Pairing Pair(const RowIndex& index, const Box& box, const std::string& half, bool gray, int target,
             const std::string& a, const std::string& b) {
    Pairing p;
    const auto mine = index.find({box.label, half, gray, target, a});
    const auto theirs = index.find({box.label, half, gray, target, b});
    if (mine == index.end() || theirs == index.end()) return p;
    for (const auto& [name, x] : mine->second) {
        const auto y = theirs->second.find(name);
        if (!x->fits || y == theirs->second.end() || !y->second->fits) continue;
        const double d = x->psnr - y->second->psnr;
        p.least = p.n ? std::min(p.least, d) : d;
        p.psnr += d, p.ssim += x->ssim - y->second->ssim, ++p.n;
        p.wins += d > 0, p.losses += d < 0;
        p.encodeA += x->encodeMs, p.encodeB += y->second->encodeMs;
        p.encodeMostA = std::max(p.encodeMostA, x->encodeMs);
        p.fillA += double(x->bytes) / target, p.fillB += double(y->second->bytes) / target;
        p.farther += d < -0.05;
    }
    if (p.n) p.psnr /= p.n, p.ssim /= p.n, p.encodeA /= p.n, p.encodeB /= p.n, p.fillA /= p.n, p.fillB /= p.n;
    return p;
}

// The header and packet bytes of one codec's files at one box, half, mode and target: the
// smallest and largest header, and the mean packet bytes.
struct Parts {
    int n = 0;
    std::uint64_t headerLeast = 0, headerMost = 0;
    double packets = 0;
};

Parts PartsOf(const RowIndex& index, const Box& box, const std::string& half, bool gray, int target,
              const std::string& codec) {
    Parts p;
    const auto it = index.find({box.label, half, gray, target, codec});
    if (it == index.end()) return p;
    for (const auto& [name, r] : it->second) {
        if (!r->fits || !r->headerBytes) continue;
        p.headerLeast = p.n ? std::min(p.headerLeast, r->headerBytes) : r->headerBytes;
        p.headerMost = std::max(p.headerMost, r->headerBytes);
        p.packets += double(r->packetBytes), ++p.n;
    }
    if (p.n) p.packets /= p.n;
    return p;
}

std::string HeaderText(const Parts& p) {
    if (!p.n) return "—";
    return std::to_string(p.headerLeast) + (p.headerMost != p.headerLeast ? "–" + std::to_string(p.headerMost) : "");
}

std::string PairText(const Pairing& p, std::size_t pictures) {
    if (!p.n) return "—";
    return Fixed(p.psnr, 2, true) + " dB, " + Ssim3(p.ssim, true) + ", " + std::to_string(p.wins) + ":" +
           std::to_string(p.losses) + (std::size_t(p.n) < pictures ? " (n=" + std::to_string(p.n) + ")" : "");
}

// Ours against OpenJPEG two ways: at equal total bytes (both files within the target, what the
// user sends) and at equal packet bytes (OpenJPEG given the packet bytes of our file, what the
// encoder controls; its file is then smaller or larger by the difference of the headers). In gray
// the one-component kind is the one matched, as OpenJPEG codes gray as one component. The header
// cost is the header as the target counts it (codestream header − 120) and its share of the target.
void WritePacketComparison(std::ostream& out, const RowIndex& index, const Box& box) {
    bool any = false;
    for (const auto& [key, group] : index)
        any = any || (std::get<0>(key) == box.label && std::get<4>(key) == "openjpeg-pkt");
    if (!any) return;
    out << "\n### " << box.label << ", ours against OpenJPEG at equal total bytes and at equal packet bytes\n\n"
        << "Header: main header and tile-part header up to SOD, codestream bytes (min–max over the pictures). "
           "In the target: header − 120, as the target counts the codestream, and its share of the target. "
           "Packets: mean packet bytes. `-pkt`: OpenJPEG's rate searched for packet bytes ≤ ours at that target. "
           "Gray: ours is `ours-1c` (one component, like OpenJPEG's gray).\n\n"
        << "| half, mode | target | header: ours / openjpeg / 9/7 | in the target: ours / openjpeg | packets: ours / "
           "openjpeg / openjpeg-pkt | ours − openjpeg (equal total) | ours − openjpeg-pkt (equal packets) | ours − "
           "openjpeg-9/7 (equal total) | ours − openjpeg-9/7-pkt (equal packets) |\n|---|---|---|---|---|---|---|---|---|\n";
    for (const std::string half : {"report", "tuning"})
        for (const bool gray : {false, true}) {
            const std::string ours = gray ? "ours-1c" : "ours";
            for (int t : box.targets) {
                const auto it = index.find({box.label, half, gray, t, ours});
                if (it == index.end()) continue;
                const std::size_t m = it->second.size();
                const Parts mine = PartsOf(index, box, half, gray, t, ours);
                const Parts theirs = PartsOf(index, box, half, gray, t, "openjpeg");
                const Parts irreversible = PartsOf(index, box, half, gray, t, "openjpeg-9/7");
                const Parts matched = PartsOf(index, box, half, gray, t, "openjpeg-pkt");
                const auto cost = [&](const Parts& p) {
                    if (!p.n) return std::string("—");
                    const double counted = double(p.headerMost) - double(kShrinkSavings);
                    return Fixed(counted, 0) + " B (" + Fixed(100 * counted / t, 1) + " %)";
                };
                const auto packets = [](const Parts& p) { return p.n ? Fixed(p.packets, 0) : std::string("—"); };
                out << "| " << half << ", " << (gray ? "gray" : "colour") << " | " << t << " B | " << HeaderText(mine)
                    << " / " << HeaderText(theirs) << " / " << HeaderText(irreversible) << " | " << cost(mine) << " / "
                    << cost(theirs) << " | " << packets(mine) << " / " << packets(theirs) << " / " << packets(matched)
                    << " | " << PairText(Pair(index, box, half, gray, t, ours, "openjpeg"), m) << " | "
                    << PairText(Pair(index, box, half, gray, t, ours, "openjpeg-pkt"), m) << " | "
                    << PairText(Pair(index, box, half, gray, t, ours, "openjpeg-9/7"), m) << " | "
                    << PairText(Pair(index, box, half, gray, t, ours, "openjpeg-9/7-pkt"), m) << " |\n";
            }
        }
}

// A codec beside the same codec of a baseline revision (`NAME@REV`, rows from
// `run.sh --baseline`): new − baseline per picture, the mean, the smallest, how many pictures got
// worse, and the ratio of the mean encode times.
void WriteBaselineComparison(std::ostream& out, const RowIndex& index, const Box& box,
                             const std::vector<std::string>& codecs) {
    for (const std::string& old : codecs) {
        const std::size_t at = old.find('@');
        if (at == std::string::npos) continue;
        const std::string now = old.substr(0, at);
        if (std::find(codecs.begin(), codecs.end(), now) == codecs.end()) continue;
        std::ostringstream table;
        for (const std::string half : {"report", "tuning"})
            for (const bool gray : {false, true})
                for (int t : box.targets) {
                    const Pairing p = Pair(index, box, half, gray, t, now, old);
                    if (!p.n) continue;
                    table << "| " << half << ", " << (gray ? "gray" : "colour") << " | " << t << " B | " << p.n << " | "
                          << Fixed(p.psnr, 3, true) << " dB | " << Fixed(p.least, 3, true) << " dB | " << p.losses
                          << " | " << Fixed(p.ssim, 4, true) << " | "
                          << (p.encodeB > 0 ? Fixed(p.encodeA / p.encodeB, 2) + "×" : std::string("—")) << " |\n";
                }
        if (table.str().empty()) continue;
        out << "\n### " << box.label << ", `" << now << "` − `" << old << "` (the baseline revision)\n\n"
            << "| half, mode | target | pictures | mean PSNR | smallest | worse | mean SSIM | encode time, new / "
               "baseline |\n|---|---|---|---|---|---|---|---|\n"
            << table.str();
    }
}

// The AV1 encoder's effort levels beside effort 1 (`av1-e1`, the search before the levels), and
// the best beside the default: per picture a − b, the mean, the smallest, how many pictures lost
// more than 0.05 dB, the mean fill of both and the encode time of a (mean and longest).
void WriteEffortComparison(std::ostream& out, const RowIndex& index, const Box& box,
                           const std::vector<std::string>& codecs) {
    const auto has = [&](const char* c) { return std::find(codecs.begin(), codecs.end(), c) != codecs.end(); };
    for (const auto& [a, b] : {std::pair{"av1", "av1-e1"}, {"av1-e3", "av1-e1"}, {"av1-e3", "av1"}}) {
        if (!has(a) || !has(b)) continue;
        std::ostringstream table;
        for (const std::string half : {"report", "tuning"})
            for (const bool gray : {false, true})
                for (int t : box.targets) {
                    const Pairing p = Pair(index, box, half, gray, t, a, b);
                    if (!p.n) continue;
                    table << "| " << half << ", " << (gray ? "gray" : "colour") << " | " << t << " B | " << p.n << " | "
                          << Fixed(p.psnr, 3, true) << " dB | " << Fixed(p.least, 3, true) << " dB | " << p.farther
                          << " | " << Fixed(p.ssim, 4, true) << " | " << Fixed(100 * p.fillA, 2) << " / "
                          << Fixed(100 * p.fillB, 2) << " % | " << Fixed(p.encodeA / 1000, 2) << " / "
                          << Fixed(p.encodeMostA / 1000, 2) << " s |\n";
                }
        if (table.str().empty()) continue;
        out << "\n### " << box.label << ", `" << a << "` − `" << b << "` (AV1 effort levels)\n\n"
            << "| half, mode | target | pictures | mean PSNR | smallest | worse by > 0.05 dB | mean SSIM | fill, `" << a
            << "` / `" << b << "` | encode of `" << a << "`, mean / longest |\n|---|---|---|---|---|---|---|---|---|\n"
            << table.str();
    }
}

// The Markdown summary: per box, half and mode, the mean PSNR and SSIM of each codec over the
// pictures it fits, and the reference codec paired with each peer over the pictures both fit.
void WriteSummary(const fs::path& path, const std::vector<Row>& rows, const std::vector<std::string>& codecs,
                  const std::vector<std::string>& ran, const Options& options, double seconds) {
    std::ofstream out(path);
    std::set<std::string> pictures, halves;
    for (const Row& r : rows) pictures.insert(r.picture->name), halves.insert(r.picture->half);
    out << "# Quality benchmark\n\n";
    out << "Pictures: " << pictures.size()
        << " (manifest `bench/quality/manifest.tsv`), half: " << (halves.size() > 1 ? "both" : *halves.begin())
        << "; codecs: ";
    for (std::size_t i = 0; i < codecs.size(); ++i) out << (i ? ", " : "") << "`" << codecs[i] << "`";
    // The AVIF speed as the rows record it: merged rows may come from a run with other options.
    bool firstSpeed = true;
    for (const Box& box : kBoxes) {
        std::set<std::string> speeds;
        for (const Row& r : rows)
            if (r.box == &box && r.fits && r.codec.rfind("avif", 0) == 0)
                speeds.insert(r.setting.substr(r.setting.find("speed=") + 6));
        if (speeds.empty()) continue;
        out << (firstSpeed ? "; AVIF speed " : ", ");
        firstSpeed = false;
        for (const std::string& v : speeds) out << (v == *speeds.begin() ? "" : "/") << v;
        out << " at " << box.label;
    }
    if (ran.empty())
        out << "; written from the rows in this folder (`--summary-only`, or `--add-rows` for a baseline's)";
    else out << "; run time " << Fixed(seconds / 60, 1) << " min with -j " << options.threads;
    if (!ran.empty() && ran.size() < codecs.size()) {
        out << " for ";
        for (std::size_t i = 0; i < ran.size(); ++i) out << (i ? ", " : "") << "`" << ran[i] << "`";
        out << ", the other codecs' rows kept from the earlier run in the same folder (`--merge`)";
    }
    out << ".\n\n";
    out << "Every codec gives its best file of at most the target (JPEG-2000 counted as the compact file: "
           "codestream − 120 bytes; `av1` is the AV1 compact file, 5-byte header included). Cells: mean PSNR dB / "
           "mean SSIM over the pictures the codec fits, with \"n of M fit\" when not all do. Paired: the product's "
           "kind − peer over the pictures both fit: PSNR dB, SSIM, and wins by PSNR (kind : peer). Fill: file bytes "
           "/ target, mean over the pictures the codec fits, the smallest, and how many fill less than 97 %.\n";

    using Key = std::tuple<std::string, std::string, bool, int, std::string>;  // box, half, gray, target, codec
    std::map<Key, std::map<std::string, const Row*>> byPicture;
    for (const Row& r : rows)
        byPicture[{r.box->label, r.picture->half, r.gray, r.target, r.codec}][r.picture->name] = &r;

    for (const Box& box : kBoxes) {
        std::set<std::pair<int, int>> sizes;
        for (const Row& r : rows)
            if (r.box == &box) sizes.insert({r.width, r.height});
        if (sizes.empty()) continue;
        out << "\n## Box " << box.label << " (height x width; fitted sizes " << sizes.begin()->first << "x"
            << sizes.begin()->second << " to " << sizes.rbegin()->first << "x" << sizes.rbegin()->second << ")\n";
        for (const std::string half : {"report", "tuning"}) {
            for (const bool gray : {false, true}) {
                std::vector<std::string> present;
                for (const std::string& c : codecs)
                    for (int t : box.targets)
                        if (byPicture.count({box.label, half, gray, t, c}) &&
                            std::find(present.begin(), present.end(), c) == present.end())
                            present.push_back(c);
                if (present.empty()) continue;
                // The rest of a table's header row, one column per codec, and its rule.
                const auto codecColumns = [&] {
                    for (const std::string& c : present) out << ' ' << c << " |";
                    out << "\n|---|";
                    for (std::size_t i = 0; i < present.size(); ++i) out << "---|";
                    out << '\n';
                };
                std::size_t m = 0;
                for (const auto& [key, group] : byPicture)
                    if (std::get<0>(key) == box.label && std::get<1>(key) == half && std::get<2>(key) == gray)
                        m = std::max(m, group.size());
                out << "\n### " << box.label << ", " << half << " half, " << (gray ? "gray" : "colour") << " (" << m
                    << " pictures)\n\n| target |";
                codecColumns();
                for (int t : box.targets) {
                    out << "| " << t << " B |";
                    for (const std::string& c : present) {
                        const auto it = byPicture.find({box.label, half, gray, t, c});
                        if (it == byPicture.end()) {
                            out << " — |";
                            continue;
                        }
                        double psnr = 0, ssim = 0;
                        std::size_t fit = 0;
                        for (const auto& [name, r] : it->second)
                            if (r->fits) psnr += r->psnr, ssim += r->ssim, ++fit;
                        if (fit == 0) out << " none fits |";
                        else {
                            out << ' ' << Fixed(psnr / double(fit), 2) << " / " << Ssim3(ssim / double(fit));
                            if (fit < it->second.size()) out << " (" << fit << " of " << it->second.size() << " fit)";
                            out << " |";
                        }
                    }
                    out << '\n';
                }
                out << "\n| fill |";
                codecColumns();
                for (int t : box.targets) {
                    out << "| " << t << " B |";
                    for (const std::string& c : present) {
                        const auto it = byPicture.find({box.label, half, gray, t, c});
                        double sum = 0, least = 2;
                        int fit = 0, short97 = 0;
                        if (it != byPicture.end())
                            for (const auto& [name, r] : it->second)
                                if (r->fits) {
                                    const double fill = double(r->bytes) / t;
                                    sum += fill, least = std::min(least, fill), ++fit;
                                    short97 += r->bytes * 100 < std::uint64_t(t) * 97;
                                }
                        if (fit == 0) out << " — |";
                        else
                            out << ' ' << Fixed(100 * sum / fit, 1) << " % (min " << Fixed(100 * least, 1) << " %"
                                << (short97 ? ", " + std::to_string(short97) + " < 97 %" : "") << ") |";
                    }
                    out << '\n';
                }
                for (const std::string& ref : options.references) {
                    if (std::find(present.begin(), present.end(), ref) == present.end() || present.size() < 2) continue;
                    out << "\n| paired | ";
                    for (const std::string& c : present)
                        if (c != ref) out << ref << " − " << c << " | ";
                    out << "\n|---|";
                    for (std::size_t i = 1; i < present.size(); ++i) out << "---|";
                    out << '\n';
                    for (int t : box.targets) {
                        out << "| " << t << " B |";
                        const auto mine = byPicture.find({box.label, half, gray, t, ref});
                        for (const std::string& c : present) {
                            if (c == ref) continue;
                            const auto theirs = byPicture.find({box.label, half, gray, t, c});
                            double dp = 0, ds = 0;
                            int n = 0, wins = 0, losses = 0;
                            if (mine != byPicture.end() && theirs != byPicture.end())
                                for (const auto& [name, a] : mine->second) {
                                    const auto b = theirs->second.find(name);
                                    if (!a->fits || b == theirs->second.end() || !b->second->fits) continue;
                                    dp += a->psnr - b->second->psnr, ds += a->ssim - b->second->ssim, ++n;
                                    wins += a->psnr > b->second->psnr, losses += a->psnr < b->second->psnr;
                                }
                            if (n == 0) out << " — |";
                            else
                                out << ' ' << Fixed(dp / n, 2, true) << " dB, " << Ssim3(ds / n, true) << ", " << wins
                                    << ":" << losses << (n < int(m) ? " (n=" + std::to_string(n) + ")" : "") << " |";
                        }
                        out << '\n';
                    }
                }
            }
        }
        {
            const RowIndex index = IndexRows(rows);
            WritePacketComparison(out, index, box);
            WriteBaselineComparison(out, index, box, codecs);
            WriteEffortComparison(out, index, box, codecs);
        }
        // Times over both halves and modes: the processor time of one encode and one decode; the
        // largest too, as the product's promises are bounds. The desktop defaults (the first box,
        // 1200 B, colour) get columns of their own.
        const bool defaults = &box == &kBoxes[0];
        out << "\n### " << box.label
            << ", time per picture (ms, processor time of one encode at the chosen "
               "setting and one decode; the search's other tries not counted, except for "
               "`av1`, whose encode is the product's whole quantizer search)\n\n"
            << "| codec | encode mean | encode max | decode mean | decode max |"
            << (defaults ? " encode at 1200 B colour: mean / max | decode at 1200 B colour: mean / max |" : "")
            << "\n|---|---|---|---|---|" << (defaults ? "---|---|" : "") << "\n";
        for (const std::string& c : codecs) {
            double e = 0, d = 0, eMax = 0, dMax = 0, e1 = 0, d1 = 0, e1Max = 0, d1Max = 0;
            int n = 0, n1 = 0;
            for (const Row& r : rows)
                if (r.box == &box && r.codec == c && r.fits) {
                    e += r.encodeMs, d += r.decodeMs, ++n;
                    eMax = std::max(eMax, r.encodeMs), dMax = std::max(dMax, r.decodeMs);
                    if (r.target == 1200 && !r.gray) {
                        e1 += r.encodeMs, d1 += r.decodeMs, ++n1;
                        e1Max = std::max(e1Max, r.encodeMs), d1Max = std::max(d1Max, r.decodeMs);
                    }
                }
            if (!n) continue;
            out << "| " << c << " | " << Fixed(e / n, 2) << " | " << Fixed(eMax, 2) << " | " << Fixed(d / n, 2) << " | "
                << Fixed(dMax, 2) << " |";
            if (defaults) {
                if (n1)
                    out << ' ' << Fixed(e1 / n1, 2) << " / " << Fixed(e1Max, 2) << " | " << Fixed(d1 / n1, 2) << " / "
                        << Fixed(d1Max, 2) << " |";
                else out << " — | — |";
            }
            out << '\n';
        }
    }
}

int Usage(const std::string& message) {
    std::fprintf(
        stderr,
        "quality_bench: %s\nusage: quality_bench [--manifest FILE] [--out DIR] [--codecs a,b] "
        "[--pictures a,b] [--boxes 137x100,320x240] [--half tuning|report|both] [--reference CODEC] [--dump DIR] [-j N] "
        "[--avif-speeds S1,S2] [--merge] [--summary-only] [--add-rows CSV]\n",
        message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::set<std::string> known;
    for (const Codec& c : Codecs()) known.insert(c.name);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        try {
            if (arg == "--manifest") options.manifest = value();
            else if (arg == "--out") options.out = value();
            else if (arg == "--codecs") options.codecs = SplitList(value());
            else if (arg == "--pictures") options.pictures = SplitList(value());
            else if (arg == "--boxes") options.boxes = SplitList(value());
            else if (arg == "--half") options.half = value();
            else if (arg == "--reference") options.references = SplitList(value());
            else if (arg == "--merge") options.merge = true;
            else if (arg == "--summary-only") options.merge = options.summaryOnly = true;
            else if (arg == "--add-rows") options.addRows = value(), options.merge = options.summaryOnly = true;
            else if (arg == "--dump") options.dump = value();
            else if (arg == "-j") options.threads = std::stoi(value());
            else if (arg == "--avif-speeds") {
                options.avifSpeeds.clear();
                for (const std::string& v : SplitList(value())) options.avifSpeeds.push_back(std::stoi(v));
                if (options.avifSpeeds.size() != kBoxes.size()) return Usage("--avif-speeds takes one speed per box");
            } else return Usage("unknown option " + arg);
        } catch (const std::exception& e) { return Usage(e.what()); }
    }
    if (options.half != "both" && options.half != "tuning" && options.half != "report")
        return Usage("--half takes tuning, report or both, not " + options.half);
    if (options.threads < 1) return Usage("-j takes a count of 1 or more");
    for (const std::string& c : options.codecs)
        if (!known.count(c)) return Usage("no codec is called " + c);
    for (const std::string& b : options.boxes)
        if (std::none_of(kBoxes.begin(), kBoxes.end(), [&](const Box& box) { return box.label == b; }))
            return Usage("no box is called " + b + "; the boxes are 137x100 and 320x240");
    std::vector<std::string> codecs;
    for (const Codec& c : Codecs())
        if (options.codecs.empty() || std::count(options.codecs.begin(), options.codecs.end(), c.name))
            codecs.push_back(c.name);
    for (const std::string& r : options.references)
        if (!known.count(r)) return Usage("no codec is called " + r);

    try {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<Entry> manifest = ReadManifest(options.manifest);
        std::vector<const Entry*> entries;
        for (const Entry& e : manifest) {
            const bool named = options.pictures.empty() ||
                               std::any_of(options.pictures.begin(), options.pictures.end(),
                                           [&](const std::string& p) { return e.name.find(p) != std::string::npos; });
            if (named && (options.half == "both" || options.half == e.half)) entries.push_back(&e);
        }
        if (entries.empty()) throw Error(options.manifest, "no picture is left after the filters");
        for (const Entry* e : entries)
            if (!fs::exists(e->path))
                throw Error(e->path, "missing; install " + e->package + " (bench/quality/run.sh does)");
        // Read before the run, so that a bad file stops it before the hour is spent.
        std::vector<Row> kept;
        if (options.merge) kept = ReadCsv(fs::path(options.out) / "rows.csv", manifest);

        const fs::path scratch = fs::temp_directory_path() / ("ostrel-quality-" + std::to_string(getpid()));
        fs::create_directories(scratch);
        if (!options.dump.empty()) fs::create_directories(options.dump);

        // One job per picture, box, mode, target and codec, the slow ones first so that the
        // threads finish together.
        struct Job {
            std::size_t subject;
            int target;
            const Codec* codec;
        };
        std::vector<std::pair<const Entry*, const Box*>> subjectOf;
        std::vector<Subject> subjects;
        std::vector<Job> jobs;
        for (const Entry* entry : entries) {
            if (options.summaryOnly) break;
            const Entry& e = *entry;
            const std::string path = ReadablePath(e, scratch);
            for (const Box& box : kBoxes)
                for (bool gray : {false, true}) {
                    if (!options.boxes.empty() && !std::count(options.boxes.begin(), options.boxes.end(), box.label))
                        continue;
                    subjects.push_back(Fit(path, box, gray));
                    subjects.back().avifSpeed = options.avifSpeeds[std::size_t(&box - kBoxes.data())];
                    subjectOf.push_back({&e, &box});
                    for (int t : box.targets)
                        for (const Codec& c : Codecs())
                            if (std::count(codecs.begin(), codecs.end(), c.name) && (gray ? c.gray : c.colour))
                                jobs.push_back({subjects.size() - 1, t, &c});
                }
        }
        std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
            return (a.codec->name.rfind("avif", 0) == 0) > (b.codec->name.rfind("avif", 0) == 0);
        });

        std::vector<Row> rows(jobs.size());
        std::atomic<std::size_t> next{0}, done{0};
        std::mutex failureLock;
        std::string failure;
        const auto work = [&] {
            for (std::size_t i; (i = next++) < jobs.size();) {
                const Job& job = jobs[i];
                const Subject& s = subjects[job.subject];
                Row& r = rows[i];
                r.picture = subjectOf[job.subject].first;
                r.box = subjectOf[job.subject].second;
                r.width = s.fitted.width, r.height = s.fitted.height, r.gray = s.gray;
                r.target = job.target;
                r.codec = job.codec->name;
                try {
                    const std::optional<Encoded> e = job.codec->encode(s, std::uint64_t(job.target));
                    if (e) {
                        if (job.codec->withinTarget && e->bytes > std::uint64_t(job.target))
                            throw Error("", "the file is larger than the target");
                        r.fits = true, r.bytes = e->bytes, r.setting = e->setting;
                        r.headerBytes = e->headerBytes, r.packetBytes = e->packetBytes;
                        r.psnr = Psnr(s.fitted, e->decoded), r.ssim = Ssim(s.fitted, e->decoded);
                        r.encodeMs = e->encodeMs, r.decodeMs = e->decodeMs;
                        if (!options.dump.empty()) {
                            std::string stem = r.picture->name + "_" + r.box->label + "_" +
                                               (s.gray ? "gray" : "colour") + "_" + std::to_string(r.target) + "_" +
                                               r.codec;
                            std::replace(stem.begin(), stem.end(), '/', '-');
                            const char* ext = s.gray ? ".pgm" : ".ppm";
                            WritePnm(fs::path(options.dump) / (stem + "_reference" + ext), s.fitted);
                            WritePnm(fs::path(options.dump) / (stem + "_decoded" + ext), e->decoded);
                            std::ofstream(fs::path(options.dump) / (stem + ".ssim")) << Fixed(r.ssim, 8) << '\n';
                        }
                    }
                } catch (const std::exception& e) {
                    const std::lock_guard<std::mutex> lock(failureLock);
                    if (failure.empty())
                        failure = r.picture->name + " " + r.box->label + " " + r.codec + " " +
                                  std::to_string(r.target) + " B: " + e.what();
                    next = jobs.size();
                }
                const std::size_t n = ++done;
                if (n % 100 == 0 || n == jobs.size()) std::fprintf(stderr, "\r%zu of %zu", n, jobs.size());
            }
        };
        std::vector<std::thread> threads;
        for (int t = 1; t < options.threads; ++t) threads.emplace_back(work);
        work();
        for (std::thread& t : threads) t.join();
        std::fprintf(stderr, "\n");
        fs::remove_all(scratch);
        if (!failure.empty()) throw Error("", failure);

        // Merged: an earlier row gives way to this run's row of the same picture, box, mode, target
        // and codec; the rest are kept as they were.
        if (!options.addRows.empty())
            for (const Row& r : ReadCsv(options.addRows, manifest)) rows.push_back(r);
        const std::size_t made = rows.size();
        {
            using Key = std::tuple<const Entry*, const Box*, bool, int, std::string>;
            std::set<Key> now;
            for (const Row& r : rows) now.insert({r.picture, r.box, r.gray, r.target, r.codec});
            for (const Row& r : kept)
                if (!now.count({r.picture, r.box, r.gray, r.target, r.codec})) rows.push_back(r);
        }
        const std::vector<std::string> ran = options.summaryOnly ? std::vector<std::string>{} : codecs;
        std::vector<std::string> all;
        for (const Codec& c : Codecs())
            if (std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.codec == c.name; }))
                all.push_back(c.name);
        for (const Row& r : rows)
            if (std::find(all.begin(), all.end(), r.codec) == all.end()) all.push_back(r.codec);
        codecs = all;
        // The product's two kinds, and ours on one component in gray, are each paired with every peer
        // unless --reference names others.
        if (options.references.empty()) {
            for (const std::string k : {"ours", "ours-1c", "av1"})
                if (std::count(codecs.begin(), codecs.end(), k)) options.references.push_back(k);
            if (options.references.empty()) options.references.push_back(codecs.front());
        }

        std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            const auto order = [&](const Row& r) {
                return std::make_tuple(r.picture - manifest.data(), r.box - kBoxes.data(), r.gray, r.target,
                                       std::find(codecs.begin(), codecs.end(), r.codec) - codecs.begin());
            };
            return order(a) < order(b);
        });
        fs::create_directories(options.out);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        WriteCsv(fs::path(options.out) / "rows.csv", rows);
        WriteSummary(fs::path(options.out) / "summary.md", rows, codecs, ran, options, seconds);
        std::printf("%zu rows made, %zu in all, in %.1f min: %s\n", made, rows.size(), seconds / 60,
                    (fs::path(options.out) / "summary.md").string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quality_bench: %s\n", e.what());
        return 1;
    }
}
