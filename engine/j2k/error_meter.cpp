/*
 * Decodes what the encoder has coded and sums squared differences, either for one block against
 * the tile's coefficients or for the whole tile rebuilt into samples against the source image. The
 * probe wraps the block measure for a caller that knows blocks only by index.
 */
#include "engine/j2k/error_meter.h"

namespace ostrel::j2k {

std::int64_t BlockError(const TileCoding& tile, const BlockPlace& p, const CodedBlock& cb, int passes,
                        std::uint32_t length, std::vector<std::int32_t>& decoded) {
    const std::size_t width = static_cast<std::size_t>(p.width);
    decoded.resize(width * static_cast<std::size_t>(p.height));
    DecodeBlock(cb, passes, length, p, decoded.data(), width);
    const std::int32_t* truth = tile.At(p);
    std::int64_t error = 0;
    // The decoded block is packed at its own width while the truth lies in a plane tile.w wide, so
    // the rows advance by different strides.
    for (int y = 0; y < p.height; ++y)
        error += SquaredDifference(truth + static_cast<std::size_t>(y) * static_cast<std::size_t>(tile.w),
                                   decoded.data() + static_cast<std::size_t>(y) * width, width);
    return error;
}

BlockErrorProbe MakeProbe(const TileCoding& tile, std::vector<std::int32_t>& decoded) {
    return [&tile, &decoded](std::size_t b, int passes, std::uint32_t length) {
        return BlockError(tile, tile.places()[b], tile.coded[b], passes, length, decoded);
    };
}

std::uint64_t PictureErrorMeter::Error(const TileCoding& tile, const std::vector<BlockContribution>& contributions) {
    scratch_.assign(tile.coefficients.size(), 0);
    samples_.resize(tile.image.samples.size());
    // With one component, planes[1] and planes[2] stay null.
    std::int32_t* planes[3] = {};
    for (int c = 0; c < tile.nc; ++c) planes[c] = scratch_.data() + static_cast<std::size_t>(c) * tile.pixels;
    Reconstruct(tile, contributions, planes, true, samples_.data());
    return static_cast<std::uint64_t>(SquaredDifference(samples_.data(), tile.image.samples.data(), samples_.size()));
}

}  // namespace ostrel::j2k
