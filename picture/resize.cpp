// Area averaging and smooth enlargement (see picture.h). Both are separable: a pass along the rows,
// then one down the columns, each output position taking a short list of (source index, weight).

#include "picture/picture.h"

#include "engine/error.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ostrel {
namespace {

void RequireSizes(const Image& image, int newWidth, int newHeight, const char* what) {
    if (image.empty() || (image.components != 1 && image.components != 3) ||
        image.samples.size() != static_cast<std::size_t>(image.width) * image.height * image.components)
        throw Error("", std::string(what) + ": there is no picture to resize");
    if (newWidth < 1 || newHeight < 1)
        throw Error("", std::string(what) + ": a size of " + std::to_string(newWidth) + "x" +
                            std::to_string(newHeight) + " has no pixels");
}

struct Tap {
    int source;
    std::int64_t weight;
};

// Output position i of `newSize` covers [i * oldSize, (i + 1) * oldSize) in units of 1/newSize of a
// source pixel, and source pixel j covers [j * newSize, (j + 1) * newSize): the overlaps are whole
// numbers, and the weights of each output position add up to oldSize.
std::vector<std::vector<Tap>> AreaTaps(int oldSize, int newSize) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(newSize));
    const std::int64_t o = oldSize, n = newSize;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t begin = i * o, end = (i + 1) * o;
        for (std::int64_t j = begin / n; j * n < end; ++j) {
            const std::int64_t overlap = std::min(end, (j + 1) * n) - std::max(begin, j * n);
            if (overlap > 0) taps[static_cast<std::size_t>(i)].push_back({static_cast<int>(j), overlap});
        }
    }
    return taps;
}

// Catmull-Rom weights in 1/kOne, four taps around each output position's centre (half-pixel
// centres on both sides), source indices clamped to the edges. The centre and its fraction t are
// exact fractions and the cubic's weights (a = -0.5) are polynomials in t with rational
// coefficients, so each weight is computed in integers and rounded once: no floating point, and
// so the same weights on every processor and compiler (a fused multiply-add cannot change one).
// The rounding error goes to the largest weight, so every list adds up to kOne.
constexpr std::int64_t kOne = 1 << 14;

// The products below pass 64 bits for large sizes (n^3 of a side of 65,535 is about 2^51, times
// kOne); GCC and Clang have 128-bit integers on every target we build for.
__extension__ using Wide = __int128;

// a / b rounded to the nearest whole number, halves away from zero; b > 0.
std::int64_t RoundedQuotient(Wide a, Wide b) {
    const Wide q = (2 * (a < 0 ? -a : a) + b) / (2 * b);
    return static_cast<std::int64_t>(a < 0 ? -q : q);
}

std::vector<std::vector<Tap>> CubicTaps(int oldSize, int newSize) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(newSize));
    // The centre of output i in source pixels is ((2i + 1) * old - new) / (2 * new): its floor and
    // the fraction p / n above it.
    const std::int64_t n = 2 * static_cast<std::int64_t>(newSize);
    const Wide n2 = static_cast<Wide>(n) * n, n3 = n2 * n;
    for (int i = 0; i < newSize; ++i) {
        const std::int64_t centre = (2 * static_cast<std::int64_t>(i) + 1) * oldSize - newSize;
        const std::int64_t floor = centre >= 0 ? centre / n : -((-centre + n - 1) / n);
        const Wide p = centre - floor * n, p2 = p * p, p3 = p2 * p;
        // 2 n^3 times the weights of the taps at floor - 1 .. floor + 2.
        const Wide scaled[4] = {-p3 + 2 * p2 * n - p * n2, 3 * p3 - 5 * p2 * n + 2 * n3, -3 * p3 + 4 * p2 * n + p * n2,
                                p3 - p2 * n};
        std::vector<Tap>& list = taps[static_cast<std::size_t>(i)];
        std::int64_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            const std::int64_t weight = RoundedQuotient(scaled[k] * kOne, 2 * n3);
            const int source = static_cast<int>(std::clamp<std::int64_t>(floor - 1 + k, 0, oldSize - 1));
            auto same = std::find_if(list.begin(), list.end(), [&](const Tap& t) { return t.source == source; });
            if (same != list.end()) same->weight += weight;
            else list.push_back({source, weight});
            sum += weight;
        }
        std::max_element(list.begin(), list.end(), [](const Tap& a, const Tap& b) {
            return a.weight < b.weight;
        })->weight += kOne - sum;
    }
    return taps;
}

// Both passes with the taps given; `finish` turns a column pass sum into the output sample.
template <typename Finish>
Image Separable(const Image& image, int newWidth, int newHeight, const std::vector<std::vector<Tap>>& columns,
                const std::vector<std::vector<Tap>>& rows, Finish finish) {
    const int c = image.components;
    const std::size_t rowLength = static_cast<std::size_t>(newWidth) * c;
    std::vector<std::int64_t> across(rowLength * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        std::int64_t* dst = across.data() + static_cast<std::size_t>(y) * rowLength;
        for (int x = 0; x < newWidth; ++x)
            for (const Tap& t : columns[static_cast<std::size_t>(x)])
                for (int k = 0; k < c; ++k)
                    dst[static_cast<std::size_t>(x) * c + k] +=
                        t.weight * src[static_cast<std::size_t>(t.source) * c + k];
    }
    Image out{newWidth, newHeight, c, std::vector<std::uint8_t>(rowLength * static_cast<std::size_t>(newHeight))};
    std::vector<std::int64_t> sum(rowLength);
    for (int y = 0; y < newHeight; ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        for (const Tap& t : rows[static_cast<std::size_t>(y)]) {
            const std::int64_t* src = across.data() + static_cast<std::size_t>(t.source) * rowLength;
            for (std::size_t k = 0; k < rowLength; ++k) sum[k] += t.weight * src[k];
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t k = 0; k < rowLength; ++k) dst[k] = finish(sum[k]);
    }
    return out;
}

}  // namespace

Image AreaAverage(const Image& image, int newWidth, int newHeight) {
    RequireSizes(image, newWidth, newHeight, "area averaging");
    // Each output sample is its weighted sum over width x height weight units: at most
    // 255 x 2^26 pixels, far inside 64 bits.
    const std::int64_t total = static_cast<std::int64_t>(image.width) * image.height;
    return Separable(image, newWidth, newHeight, AreaTaps(image.width, newWidth), AreaTaps(image.height, newHeight),
                     [total](std::int64_t sum) { return static_cast<std::uint8_t>((2 * sum + total) / (2 * total)); });
}

Image SmoothResize(const Image& image, int newWidth, int newHeight) {
    RequireSizes(image, newWidth, newHeight, "smooth resizing");
    constexpr std::int64_t total = kOne * kOne;
    return Separable(image, newWidth, newHeight, CubicTaps(image.width, newWidth), CubicTaps(image.height, newHeight),
                     [](std::int64_t sum) {
                         // Rounded half up, also below zero (floor of sum / total + 1/2).
                         const std::int64_t shifted = sum + total / 2;
                         const std::int64_t value = shifted >= 0 ? shifted / total : -((-shifted + total - 1) / total);
                         return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
                     });
}

}  // namespace ostrel
