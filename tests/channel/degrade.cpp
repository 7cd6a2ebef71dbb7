/*
 * Resamples a clean gray picture into a scaled, rotated and tilted copy, then damages it. Degrade
 * works backwards: it maps a result pixel to a place in the code and reads the level there with
 * Bilinear, so the result has no holes. Levels stay doubles through the mapping and BlurredRows,
 * and Clamp rounds them to bytes once noise is added. JPEG comes last, on the finished bytes. The
 * profile functions only fill in the settings Degrade reads.
 */
#include "tests/channel/degrade.h"

#include "picture/codecs.h"
#include "picture/picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace ostrel::test {
namespace {

// Rounds to the nearest level before narrowing, so noise that pushes a level to -3.2 gives 0
// instead of wrapping round to 253.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

double Bilinear(const Image& image, double x, double y, double outside) {
    // Past the middle of an edge pixel there is nothing to blend with, so the caller's `outside`
    // value comes back unblended.
    if (x < 0 || y < 0 || x > image.width - 1 || y > image.height - 1) return outside;
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // At x = width - 1 the right neighbour would lie past the row; it becomes the pixel itself,
    // and fx is 0 there.
    const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - x0, fy = y - y0;
    const auto at = [&](int xx, int yy) { return static_cast<double>(image.row(yy)[xx]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// One pass of a separable Gaussian, along rows or, with `vertical`, along columns. `sigma` must be
// above 0, since the kernel divides by it.
std::vector<double> BlurredRows(const std::vector<double>& in, int width, int height, double sigma, bool vertical) {
    // Three sigmas to each side hold nearly the whole curve: sigma 0.8 gives radius 3 and 7
    // weights, 1.2 gives radius 4 and 9.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    // Weights that sum to 1 leave a flat area at its own level.
    for (double& k : kernel) k /= sum;
    std::vector<double> out(in.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i) {
                // Beyond the border the edge pixel is repeated, so the borders do not darken.
                const int xx = vertical ? x : std::clamp(x + i, 0, width - 1);
                const int yy = vertical ? std::clamp(y + i, 0, height - 1) : y;
                v += kernel[i + radius] * in[static_cast<std::size_t>(yy) * width + xx];
            }
            out[static_cast<std::size_t>(y) * width + x] = v;
        }
    }
    return out;
}

}  // namespace

Degradation PhotoProfile(int width, std::uint32_t seed) {
    std::mt19937 random(seed);
    Degradation d;
    d.width = width;
    // Turns by 4 to 5 degrees either way, never close to upright.
    d.degrees = (random() % 2 ? 1 : -1) * std::uniform_real_distribution<double>(4, 5)(random);
    d.tilt = 0.04;
    d.blurSigma = 0.8;
    d.noiseSigma = 6;
    d.jpegQuality = 60;
    d.seed = seed;
    return d;
}

Degradation HarshPhotoProfile(int width, std::uint32_t seed) {
    // Rotation, tilt, width and JPEG quality stay those of PhotoProfile.
    Degradation d = PhotoProfile(width, seed);
    d.low = 60;
    d.high = 190;
    d.gradient = 40;
    d.noiseSigma = 12;
    d.blurSigma = 1.2;
    return d;
}

Degradation ScreenshotProfile(int width) {
    Degradation d;
    d.width = width;
    return d;
}

Image Degrade(const Image& code, const Degradation& how) {
    const int width = how.width;
    const int height = static_cast<int>(std::lround(static_cast<double>(width) * code.height / code.width));
    // The code fills 85 % of the width when it is neither rotated nor tilted.
    const double scale = code.width / (0.85 * width);
    const double angle = how.degrees * std::numbers::pi / 180;
    const double c = std::cos(angle), s = std::sin(angle);
    // The background lies halfway between the two code levels: 125 for 60 and 190.
    const double grey = (how.low + how.high) / 2.0;
    std::vector<double> picture(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // From the middle of the result, undo the rotation, then the tilt (the top is narrower).
            const double u = x - width / 2.0, v = y - height / 2.0;
            double ru = c * u + s * v, rv = -s * u + c * v;
            // The divisor runs from 1 - tilt / 2 at the top to 1 + tilt / 2 at the bottom: 0.98 to
            // 1.02 for a tilt of 0.04. Dividing by less than 1 reaches the code's side sooner,
            // which makes the top narrower.
            ru /= 1 - how.tilt * (0.5 - (rv / height + 0.5));
            // Samples are 0 to 255, so -1 can only mean a place outside the code.
            const double sample = Bilinear(code, ru * scale + code.width / 2.0, rv * scale + code.height / 2.0, -1);
            // With low 60, high 190 and gradient 40, white in the middle column becomes 60 + 130 -
            // 20 = 170.
            picture[static_cast<std::size_t>(y) * width + x] =
                sample < 0 ? grey : how.low + (how.high - how.low) * sample / 255.0 - how.gradient * x / width;
        }
    }
    // Blurring precedes the noise, which would otherwise be smoothed away with it.
    if (how.blurSigma > 0) {
        picture = BlurredRows(picture, width, height, how.blurSigma, false);
        picture = BlurredRows(picture, width, height, how.blurSigma, true);
    }
    // The multiplication wraps at 32 bits; the seed it gives always differs from the plain one
    // PhotoProfile draws the rotation from.
    std::mt19937 random(how.seed * 7919u + 13u);
    // The distribution needs a deviation above 0; the 1 is a filler, as nothing is drawn when
    // noiseSigma is 0.
    std::normal_distribution<double> noise(0, how.noiseSigma > 0 ? how.noiseSigma : 1);
    Image out;
    out.width = width;
    out.height = height;
    out.components = 1;
    out.samples.resize(picture.size());
    for (std::size_t i = 0; i < picture.size(); ++i)
        out.samples[i] = Clamp(picture[i] + (how.noiseSigma > 0 ? noise(random) : 0));
    if (how.jpegQuality > 0) {
        PictureData data;
        data.width = width;
        data.height = height;
        data.bitsPerPixel = 8;
        data.palette = picture_codecs::GrayRampPalette();
        data.pixels = out.samples;
        const Bytes jpeg = picture_codecs::EncodeJpegPicture(data, "degraded", how.jpegQuality);
        Picture back;
        back.Decode(jpeg, PictureFormat::Jpeg, "degraded");
        back.GrayScale();
        out = back.ToImage();
    }
    return out;
}

}  // namespace ostrel::test
