#include "bench/quality/metrics.h"

#include "engine/error.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::quality {

namespace {

void RequireSameShape(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.components != b.components || a.samples.empty())
        throw Error("", "pictures of different sizes cannot be compared");
}

// Sums over every 7x7 window of one component, from a summed-area table: entry (x, y) of the
// result is the sum over the window whose top left corner is (x, y).
class WindowSums {
public:
    static constexpr int kWin = 7;

    WindowSums(int width, int height) : w_(width), h_(height), table_((width + 1) * std::size_t(height + 1)) {}

    template <typename F>
    void Fill(F value) {
        for (int y = 0; y < h_; ++y) {
            double row = 0;
            for (int x = 0; x < w_; ++x) {
                row += value(x, y);
                at(x + 1, y + 1) = at(x + 1, y) + row;
            }
        }
    }
    double Window(int x, int y) const { return at(x + kWin, y + kWin) - at(x, y + kWin) - at(x + kWin, y) + at(x, y); }

private:
    double& at(int x, int y) { return table_[std::size_t(y) * (w_ + 1) + x]; }
    double at(int x, int y) const { return table_[std::size_t(y) * (w_ + 1) + x]; }
    int w_, h_;
    std::vector<double> table_;
};

}  // namespace

double Psnr(const Image& reference, const Image& test) {
    RequireSameShape(reference, test);
    double sum = 0;
    for (std::size_t i = 0; i < reference.samples.size(); ++i) {
        const double d = double(reference.samples[i]) - double(test.samples[i]);
        sum += d * d;
    }
    if (sum == 0) return kPsnrCap;
    return std::min(kPsnrCap, 10.0 * std::log10(255.0 * 255.0 * double(reference.samples.size()) / sum));
}

double Ssim(const Image& reference, const Image& test) {
    RequireSameShape(reference, test);
    constexpr int kWin = WindowSums::kWin;
    if (reference.width < kWin || reference.height < kWin)
        throw Error("", "SSIM needs pictures of at least 7 x 7 pixels");
    const int w = reference.width, h = reference.height, nc = reference.components;
    constexpr double kPoints = kWin * kWin;
    constexpr double kCovarianceNorm = kPoints / (kPoints - 1);
    constexpr double kC1 = (0.01 * 255) * (0.01 * 255), kC2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    for (int c = 0; c < nc; ++c) {
        const auto x = [&](int i, int j) { return double(reference.samples[(std::size_t(j) * w + i) * nc + c]); };
        const auto y = [&](int i, int j) { return double(test.samples[(std::size_t(j) * w + i) * nc + c]); };
        WindowSums sx(w, h), sy(w, h), sxx(w, h), syy(w, h), sxy(w, h);
        sx.Fill(x);
        sy.Fill(y);
        sxx.Fill([&](int i, int j) { return x(i, j) * x(i, j); });
        syy.Fill([&](int i, int j) { return y(i, j) * y(i, j); });
        sxy.Fill([&](int i, int j) { return x(i, j) * y(i, j); });
        // Windows lying wholly inside the picture are centred on the pixels 3 or more from every
        // edge: exactly the pixels scikit-image keeps after cropping its padded border.
        double sum = 0;
        for (int j = 0; j + kWin <= h; ++j)
            for (int i = 0; i + kWin <= w; ++i) {
                const double ux = sx.Window(i, j) / kPoints, uy = sy.Window(i, j) / kPoints;
                const double vx = kCovarianceNorm * (sxx.Window(i, j) / kPoints - ux * ux);
                const double vy = kCovarianceNorm * (syy.Window(i, j) / kPoints - uy * uy);
                const double vxy = kCovarianceNorm * (sxy.Window(i, j) / kPoints - ux * uy);
                sum += ((2 * ux * uy + kC1) * (2 * vxy + kC2)) / ((ux * ux + uy * uy + kC1) * (vx + vy + kC2));
            }
        total += sum / (double(w - kWin + 1) * double(h - kWin + 1));
    }
    return total / nc;
}

Image Component(const Image& picture, int component) {
    Image out;
    out.width = picture.width;
    out.height = picture.height;
    out.components = 1;
    out.samples.resize(std::size_t(picture.width) * picture.height);
    for (std::size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = picture.samples[i * picture.components + component];
    return out;
}

}  // namespace ostrel::quality
