#include "pipeline/pipeline.h"

#include "pipeline/output_group.h"
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "pipeline/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>

namespace ostrel {

PictureSize FitIntoBox(PictureSize size, std::int32_t maxHeight, std::int32_t maxWidth) {
    double scale = 1.0;
    if (maxHeight >= 0 && maxHeight < size.height) scale = static_cast<double>(maxHeight) / size.height;
    if (maxWidth >= 0 && maxWidth < size.width) {
        const double widthScale = static_cast<double>(maxWidth) / size.width;
        if (widthScale < scale) scale = widthScale;
    }
    // Truncation, not rounding: 161 x (100 / 161) is 99.99999999999999 and gives 99.
    PictureSize fitted{static_cast<int>(size.width * scale), static_cast<int>(size.height * scale)};
    // A box side of 0 asks for no fit at all (the picture keeps its size); any other box keeps a
    // thin picture's short side at one pixel rather than dropping the box (1000 x 1 in a 100-wide
    // box is 100 x 1, not 1000 x 1).
    if (scale > 0) {
        fitted.width = std::max(fitted.width, std::min(size.width, 1));
        fitted.height = std::max(fitted.height, std::min(size.height, 1));
    }
    return fitted;
}

double CompressionRate(std::int32_t targetBytes, std::uint64_t bitmapSize) {
    // Wide enough that a target near the 32-bit limit cannot wrap round to a negative rate.
    const std::int64_t allowance = static_cast<std::int64_t>(targetBytes) + static_cast<std::int64_t>(kShrinkSavings);
    if (allowance >= 0 && static_cast<std::uint64_t>(allowance) >= bitmapSize) return 1.0;
    return static_cast<double>(allowance) / static_cast<double>(bitmapSize);
}

std::uint64_t CappedBudget(std::int32_t targetBytes, std::uint64_t rateBudget, std::uint64_t rawSize) {
    const std::int64_t allowance = static_cast<std::int64_t>(targetBytes) + static_cast<std::int64_t>(kShrinkSavings);
    if (allowance <= 0) return 0;
    const auto cap = static_cast<std::uint64_t>(allowance);
    return cap > rawSize ? cap : std::min(rateBudget, cap);
}

PictureFormat RequireKnownExtension(const std::string& path) {
    const std::string_view extension = ExtensionOf(path);
    const PictureFormat format = FormatForExtension(extension);
    if (format != PictureFormat::Unknown) return format;
    const std::string what = extension.empty() ? std::string("the name has no extension")
                                               : "the extension \"" + std::string(extension) + "\" is not known";
    throw Error(path, what + "; use bmp, jpg, jpeg or png (extensions are case-sensitive)",
                ErrorKind::UnknownExtension);
}

namespace {

// The engine names no file when the picture itself is at fault; the source is that file.
template <typename F>
auto NamingSource(const std::string& srcPath, F&& step) {
    try {
        return step();
    } catch (const Error& e) {
        if (!e.file().empty()) throw;
        throw Error(srcPath, e.reason(), e.kind());
    }
}

// The compact file of `picture` within a codestream budget, through the library, which takes the
// largest compact file: the budget less the 120 bytes the header saves. A budget of 120 bytes or
// less holds no more than none: the rate below 0 asks for the smallest file, as budget 0 does.
Bytes EncodeCompactBytes(const Image& picture, std::uint64_t budget, const Limits& limits, const std::string& srcPath) {
    ostrel_encode_options options = client::RateOptions(-1.0, limits);
    options.flags = OSTREL_ENCODE_SMALLEST_IF_NONE_FITS;
    options.max_bytes = budget > kShrinkSavings ? budget - kShrinkSavings : 0;
    return NamingSource(srcPath, [&] { return client::EncodePixels(picture, options); });
}

std::uint64_t RawSize(const Image& picture) {
    return static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height) *
           static_cast<std::uint64_t>(picture.components);
}

// The compact file closest under the target that the coder reaches. The coder fills its budget to
// the byte wherever there is coded data to fill it with, so the target's own budget (target + 120
// for the codestream) nearly always lands within half a percent under the target, and the search
// ends after that one encode; so does it when the coded data runs out below the budget. Otherwise
// (a fill that falls a little short, or a target below what the headers alone take) the
// codestream still grows with the budget: the search gallops up from there and then halves the
// gap, and a target below the smallest file gives that file.
void SearchRate(const Image& picture, std::int32_t targetBytes, const Limits& limits, const std::string& srcPath,
                EncodeReport& report) {
    const std::uint64_t raw = RawSize(picture);
    const auto target = static_cast<std::int64_t>(targetBytes);
    bool found = false, done = false;
    const auto tryBudget = [&](std::uint64_t budget) {
        // The rate is only what the report prints; the budget is given as it is.
        const double rate = budget > raw ? 2.0 : (static_cast<double>(budget) + 0.5) / static_cast<double>(raw);
        Bytes compact = EncodeCompactBytes(picture, budget, limits, srcPath);
        const std::uint64_t used = compact.size() + kShrinkSavings;
        const bool fits = static_cast<std::int64_t>(compact.size()) <= target;
        const bool better = fits ? !found || compact.size() > report.compact.size()
                                 : !found && (report.compact.empty() || compact.size() < report.compact.size());
        if (better) {
            found = found || fits;
            report.compact = std::move(compact);
            report.rate = rate;
        }
        // Within 0.5 % of the target, another whole encode could gain at most a few bytes. A
        // codestream that leaves more than 0.5 % of its budget unused ran out of coded data
        // (lossless, or nearly): a larger budget gives the same file.
        done = done || (found && static_cast<std::int64_t>(report.compact.size()) * 200 >= target * 199) ||
               (fits && used * 200 < budget * 199);
        return fits;
    };

    const std::int64_t wanted = target + static_cast<std::int64_t>(kShrinkSavings);
    // Up to raw + 1, or the target's own budget where that is more (a tiny picture).
    const std::uint64_t start = wanted > 0 ? static_cast<std::uint64_t>(wanted) : 0;
    const std::uint64_t ceiling = std::max(start, raw + 1);
    std::uint64_t good = 0, bad = ceiling + 1;  // good fits (or is 0), bad does not
    if (tryBudget(start)) {
        good = start;
        for (std::uint64_t step = 16; good < ceiling && !done; step *= 2) {
            const std::uint64_t next = std::min(good + step, ceiling);
            if (!tryBudget(next)) {
                bad = next;
                break;
            }
            good = next;
        }
    } else {
        bad = start;
        if (start == 0 || !tryBudget(0)) return;  // nothing fits: the smallest file is kept
    }
    while (bad - good > 1 && good < ceiling && !done) {
        const std::uint64_t middle = good + (bad - good) / 2;
        if (tryBudget(middle)) good = middle;
        else bad = middle;
    }
}

}  // namespace

namespace {

// An output must never be the picture it is made from, under whatever name: the picture would be
// lost the moment the output is put in place.
void RequireNotThePicture(const std::string& output, const std::string& picture, const char* role) {
    if (!WouldBeOneFile(output, picture)) return;
    throw Error(output,
                std::string(role) + " would replace the picture it is made from" +
                    (output == picture ? std::string() : ", " + picture + ", which is the same file") +
                    "; give it another name",
                ErrorKind::BadName);
}

// The library's options for a coder that fills the target itself.
ostrel_encode_options FillingOptions(const EncodeSettings& settings, const CompactCodec& codec) {
    ostrel_encode_options options = client::RateOptions(kDefaultRate, settings.limits);
    options.flags = static_cast<std::uint32_t>(codec.id) == OSTREL_KIND_AV1 ? OSTREL_ENCODE_AV1 : 0u;
    options.max_bytes = static_cast<std::uint64_t>(settings.targetBytes);
    options.effort = static_cast<std::uint32_t>(settings.effort);
    return options;
}

// A coder that fills the target itself (AV1) is given the target as it is, through the library; it
// has a kind of its own for gray, so the gray copy goes to it with one component.
void EncodeFillingTarget(EncodeReport& report, const EncodeSettings& settings, const CompactCodec& codec, bool gray,
                         const std::string& srcPath) {
    if (!codec.available)
        throw Error(srcPath, std::string("this build has no ") + codec.name + " encoder", ErrorKind::Unsupported);
    if (gray) {
        Image one{report.picture.width, report.picture.height, 1, {}};
        one.samples.reserve(report.picture.samples.size() / 3);
        for (std::size_t i = 0; i < report.picture.samples.size(); i += 3)
            one.samples.push_back(report.picture.samples[i]);
        report.picture = std::move(one);
    }
    if (settings.targetBytes <= 0)
        throw Error(srcPath,
                    "a target of " + std::to_string(settings.targetBytes) + " bytes holds no " + codec.name + " file",
                    ErrorKind::TargetTooSmall);
    const ostrel_encode_options options = FillingOptions(settings, codec);
    report.compact =
        NamingSource(srcPath, [&] { return client::EncodePixels(report.picture, options, &report.rateOption); });
    report.rate = static_cast<double>(report.compact.size()) / static_cast<double>(report.bitmapSize);
}

// The placeholder's way (autoBox): the whole picture is read, converted to gray when asked, and
// fitted by area averaging, first into the box it is shown in (what every candidate is compared
// with) and then into each candidate box.
EncodeReport EncodePlaceholder(const std::string& srcPath, const EncodeSettings& settings, bool gray) {
    const CompactCodec& codec = CodecOf(settings.kind);
    if (!codec.fillsTargetItself)
        throw Error(srcPath,
                    std::string("a box chosen for the target needs a kind that fills its target itself; ") +
                        codec.name + " does not",
                    ErrorKind::Unsupported);
    if (!codec.available)
        throw Error(srcPath, std::string("this build has no ") + codec.name + " encoder", ErrorKind::Unsupported);
    const PictureFormat format =
        settings.contentDecides ? FormatForExtension(ExtensionOf(srcPath)) : RequireKnownExtension(srcPath);
    EncodeReport report;
    Picture picture;
    picture.Load(srcPath, format, settings.limits);
    report.original = PictureSize{picture.GetWidth(), picture.GetHeight()};
    if (gray) picture.GrayScale();
    const Image whole = gray ? picture.ToImage() : picture.ToRgbImage();
    report.shownSize = FitIntoBox(report.original, settings.maxHeight, settings.maxWidth);
    if (report.shownSize.width <= 0 || report.shownSize.height <= 0)
        throw Error(srcPath, "a box chosen for the target needs a box to show the picture in, of 1 x 1 or more",
                    ErrorKind::Unsupported);
    report.shownReference = AreaAverage(whole, report.shownSize.width, report.shownSize.height);
    NamingSource(srcPath,
                 [&] { ChoosePlaceholderBox(whole, report.shownSize, report.shownReference, settings, report); });
    // The bitmap the fitted picture would make, as the other way reports it (24 bits or 8 with the
    // gray ramp).
    const std::uint64_t rowBytes =
        (static_cast<std::uint64_t>(report.picture.components) * 8 * report.fitted.width + 31) / 32 * 4;
    report.bitmapSize = 40 + (report.picture.components == 1 ? 1024 : 0) + rowBytes * report.fitted.height;
    report.rate = static_cast<double>(report.compact.size()) / static_cast<double>(report.bitmapSize);
    return report;
}

// Reads the picture fitted into the box, in gray when asked, and encodes it; writes nothing.
// Gray comes after the fit: nearest-pixel fitting only picks pixels and the gray conversion works
// on each pixel (or palette entry) alone, so the two steps commute, and converting the fitted
// picture gives the samples that the full-size gray copy, fitted, would give.
EncodeReport EncodeFitted(const std::string& srcPath, const EncodeSettings& settings, bool gray) {
    if (settings.autoBox) return EncodePlaceholder(srcPath, settings, gray);
    const PictureFormat format =
        settings.contentDecides ? FormatForExtension(ExtensionOf(srcPath)) : RequireKnownExtension(srcPath);
    EncodeReport report;
    Picture picture;
    picture.LoadFitted(
        srcPath, format,
        [&](PictureSize size) {
            report.original = size;
            return FitIntoBox(size, settings.maxHeight, settings.maxWidth);
        },
        settings.limits);
    if (gray) picture.GrayScale();
    picture.IncreaseBpp(24);
    report.fitted = PictureSize{picture.GetWidth(), picture.GetHeight()};
    report.bitmapSize = picture.GetSize();
    report.picture = picture.ToRgbImage();
    report.shownSize = report.fitted;

    if (const CompactCodec& codec = CodecOf(settings.kind); codec.fillsTargetItself) {
        EncodeFillingTarget(report, settings, codec, gray, srcPath);
        return report;
    }
    // The picture goes to the coder in memory: the 24-bit bitmap a file round trip would give holds
    // exactly these samples, and the coder is handed the rate as the printed text says it.
    if (settings.searchRate) {
        SearchRate(report.picture, settings.targetBytes, settings.limits, srcPath, report);
    } else {
        report.rate = CompressionRate(settings.targetBytes, report.bitmapSize);
        const std::uint64_t budget = CappedBudget(
            settings.targetBytes, CodestreamBudget(report.picture, PrintedRate(report.rate)), RawSize(report.picture));
        report.compact = EncodeCompactBytes(report.picture, budget, settings.limits, srcPath);
    }
    report.rateOption = RateOption(report.rate);
    return report;
}

}  // namespace

void ChoosePlaceholderBox(const Image& picture, PictureSize shown, const Image& reference,
                          const EncodeSettings& settings, EncodeReport& report) {
    // The boxes are compared at the fastest effort; the chosen one is then coded at the effort asked.
    ostrel_encode_options options = FillingOptions(settings, CodecOf(settings.kind));
    options.effort = kFastestEffort;
    const PictureSize whole{picture.width, picture.height};
    const int longest = std::max(shown.width, shown.height);
    std::uint64_t bestError = UINT64_MAX;
    int bestSide = 0;
    std::set<std::pair<int, int>> tried;
    std::optional<Error> firstRefusal;
    // A box whose file does not fit is passed over, never taken as the end: a file's size follows
    // the AV1 blocks the box takes more than its pixels, so a larger box often fits where a smaller
    // one did not (stopping three sizes after the last that fitted lost 0.32 dB at 16 B on the
    // benchmark's tuning half).
    // The squared error of a file's picture once enlarged to the shown box.
    const auto shownError = [&](const Bytes& compact) {
        const Image seen = SmoothResize(client::DecodePixels(compact, "", settings.limits), shown.width, shown.height);
        std::uint64_t error = 0;
        for (std::size_t i = 0; i < seen.samples.size(); ++i) {
            const int d = static_cast<int>(seen.samples[i]) - static_cast<int>(reference.samples[i]);
            error += static_cast<std::uint64_t>(d * d);
        }
        return error;
    };
    const auto tryBox = [&](int side) {
        const PictureSize box = FitIntoBox(whole, side, side);
        if (!tried.insert({box.width, box.height}).second) return;
        Image fitted = AreaAverage(picture, box.width, box.height);
        std::string setting;
        Bytes compact;
        try {
            compact = client::EncodePixels(fitted, options, &setting);
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::TargetTooSmall) throw;
            if (!firstRefusal) firstRefusal = e;
            return;
        }
        const std::uint64_t error = shownError(compact);
        if (error < bestError) {
            bestError = error;
            bestSide = side;
            report.fitted = box;
            report.picture = std::move(fitted);
            report.compact = std::move(compact);
            report.rateOption = std::move(setting);
        }
    };
    // Every side up to 16, then steps of an eighth, each a whole search of the coder; then every
    // side between the best one's neighbours on that grid.
    const auto next = [](int side) { return side + std::max(1, side / 8); };
    for (int side = 1; side <= longest; side = next(side)) tryBox(side);
    if (const int gridBest = bestSide; gridBest > 0) {
        int below = gridBest;  // the grid's side before the best, or the best itself at 1
        for (int side = 1; side < gridBest; side = next(side)) below = side;
        for (int side = below + 1; side < std::min(next(gridBest), longest + 1); ++side) tryBox(side);
    }
    if (bestError == UINT64_MAX) {
        const std::string reason = firstRefusal ? firstRefusal->reason() : std::string("no file fits");
        throw Error(
            "", "no box holds a file of " + std::to_string(settings.targetBytes) + " bytes, not even 1 x 1: " + reason,
            ErrorKind::TargetTooSmall);
    }
    // A higher effort codes the chosen box again; its file is kept when it looks closer once shown.
    if (settings.effort > kFastestEffort) {
        ostrel_encode_options asked = options;
        asked.effort = static_cast<std::uint32_t>(settings.effort);
        std::string setting;
        Bytes compact = client::EncodePixels(report.picture, asked, &setting);
        if (compact.size() <= static_cast<std::size_t>(settings.targetBytes) && shownError(compact) < bestError) {
            report.compact = std::move(compact);
            report.rateOption = std::move(setting);
        }
    }
}

EncodeReport EncodeToCompact(const std::string& srcPath, const std::string& compactPath,
                             const EncodeSettings& settings) {
    RequireNotThePicture(compactPath, srcPath, "the compact file");
    return NamingOutOfMemory(srcPath, [&] {
        EncodeReport report = EncodeFitted(srcPath, settings, false);
        WriteFileAtomically(compactPath, report.compact);
        return report;
    });
}

void EncodeToCompact(const std::string& srcPath, const std::string& compactPath, std::int32_t targetBytes,
                     std::int32_t maxHeight, std::int32_t maxWidth) {
    EncodeToCompact(srcPath, compactPath, EncodeSettings{targetBytes, maxHeight, maxWidth, false, Limits{}});
}

void MakeGrayscaleCopy(const std::string& srcPath, const std::string& dstPath, const Limits& limits) {
    const PictureFormat sourceFormat = RequireKnownExtension(srcPath);
    const PictureFormat copyFormat = RequireKnownExtension(dstPath);
    RequireNotThePicture(dstPath, srcPath, "the gray copy");
    NamingOutOfMemory(srcPath, [&] {
        Picture picture;
        picture.Load(srcPath, sourceFormat, limits);
        picture.GrayScale();
        picture.Save(dstPath, copyFormat);
    });
}

void MakeGrayscaleCopy(const std::string& srcPath, const std::string& dstPath) {
    MakeGrayscaleCopy(srcPath, dstPath, Limits{});
}

void RequireDistinctFiles(const CompressionRequest& request) {
    RequireNotThePicture(request.resultPath, request.picturePath, "the decoded picture");
    if (!request.shownPath.empty()) {
        RequireNotThePicture(request.shownPath, request.picturePath, "the shown picture");
        for (const std::string* other : {&request.resultPath, &request.compactPath})
            if (!other->empty() && WouldBeOneFile(request.shownPath, *other) && !IsCharacterDevice(request.shownPath))
                throw Error(
                    request.shownPath,
                    "the shown picture " + request.shownPath + " and " + *other + " are one file; give them two names",
                    ErrorKind::BadName);
    }
    if (request.compactPath.empty()) return;
    RequireNotThePicture(request.compactPath, request.picturePath, "the compact file");
    if (WouldBeOneFile(request.compactPath, request.resultPath) && !IsCharacterDevice(request.resultPath))
        throw Error(request.resultPath,
                    "the compact file " + request.compactPath + " and the decoded picture " + request.resultPath +
                        " are one file; give them two names",
                    ErrorKind::BadName);
}

namespace {

EncodeSettings SettingsOf(const CompressionRequest& request) {
    return EncodeSettings{request.targetBytes,    request.maxHeight, request.maxWidth,
                          request.searchRate,     request.limits,    request.kind,
                          request.contentDecides, request.autoBox,   request.effort};
}

// Both sequences end the same way: the compact file of the fitted picture and its decoded picture,
// replaced together (see OutputGroup). The gray copy is never a file: it is the fitted picture
// converted in memory, so no other process can see or swap it between two steps, and a failure
// leaves no full-size gray copy where the earlier result was.
CompressionReport Compress(const CompressionRequest& request, bool gray) {
    RequireDistinctFiles(request);
    OutputGroup outputs;
    AtomicFile* compact = request.compactPath.empty() ? nullptr : &outputs.Open(request.compactPath);
    AtomicFile& result = outputs.Open(request.resultPath);
    AtomicFile* shown = request.shownPath.empty() ? nullptr : &outputs.Open(request.shownPath);

    CompressionReport report;
    report.encoding = EncodeFitted(request.picturePath, SettingsOf(request), gray);
    if (compact) compact->write(report.encoding.compact);
    // The decoded picture, from the bytes the compact file receives.
    report.decoded = client::DecodePixels(report.encoding.compact, compact ? request.compactPath : request.picturePath,
                                          request.limits);
    EncodeBmp(report.decoded, [&result](ByteView piece) { result.write(piece); });
    if (request.autoBox) {
        const PictureSize size = report.encoding.shownSize;
        report.shown = SmoothResize(report.decoded, size.width, size.height);
        if (shown) EncodeBmp(report.shown, [shown](ByteView piece) { shown->write(piece); });
    }
    outputs.Commit();
    return report;
}

}  // namespace

CompressionReport CompressInColor(const CompressionRequest& request) {
    return NamingOutOfMemory(request.picturePath, [&] { return Compress(request, false); });
}

CompressionReport CompressInGray(const CompressionRequest& request) {
    return NamingOutOfMemory(request.picturePath, [&] { return Compress(request, true); });
}

void RunColorCompression(const CompressionRequest& request) { CompressInColor(request); }

void RunGrayCompression(const CompressionRequest& request) { CompressInGray(request); }

std::string FormatPsnr(double psnr) {
    if (std::isinf(psnr)) return "PSNR inf (lossless)";
    char text[32];
    std::snprintf(text, sizeof text, "PSNR %.2f dB", psnr);
    return text;
}

std::string CompressionSummary(const CompressionRequest& request, const CompressionReport& report,
                               const std::string& compactName) {
    const EncodeReport& e = report.encoding;
    std::ostringstream line;
    line << e.original.width << "x" << e.original.height << " fitted to " << e.fitted.width << "x" << e.fitted.height;
    if (request.autoBox)
        line << " (box chosen by area averaging, shown at " << e.shownSize.width << "x" << e.shownSize.height << ")";
    line << ", " << e.rateOption
         << (request.searchRate && !CodecOf(request.kind).fillsTargetItself ? " (searched)" : "") << ", " << compactName
         << " " << e.compact.size() << " bytes (target " << request.targetBytes << "), "
         << FormatPsnr(PeakSignalToNoiseRatio(e.picture, report.decoded));
    if (request.autoBox) line << ", shown " << FormatPsnr(PeakSignalToNoiseRatio(e.shownReference, report.shown));
    return line.str();
}

}  // namespace ostrel
