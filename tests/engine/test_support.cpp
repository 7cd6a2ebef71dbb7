#include "tests/engine/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace ostrel::test {

Image MakePicture(int width, int height, int components, unsigned seed) {
    Image image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.samples.resize(static_cast<std::size_t>(width) * height * components);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                double v = 128 + 90 * std::sin((x + 7 * c) / 9.0) * std::cos(y / 13.0);
                if ((x / 16 + y / 16) % 2 == 0) v += 30;
                v += noise(rng);
                image.row(y)[x * components + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return image;
}

std::string DataFile(const std::string& name) { return std::string(OSTREL_TEST_DATA) + "/" + name; }

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
}

std::size_t ScratchDir::fileCount() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
}

}  // namespace ostrel::test
