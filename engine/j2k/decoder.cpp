#include "engine/j2k/decoder.h"

#include "engine/error.h"
#include "engine/j2k/block_coder.h"
#include "engine/j2k/colour_transform.h"
#include "engine/j2k/synthesis.h"

#include <algorithm>
#include <memory>
#include <string>

namespace ostrel::j2k {

namespace {

// The rows of one subband, decoded from its code-blocks one row of blocks at a time.
class BandRows final : public RowSource {
public:
    BandRows(const std::uint8_t* data, const TileGeometry& geometry, const TileLayer& layer, int bitPlanes,
             const Subband& band)
        : data_(data),
          geometry_(geometry),
          layer_(layer),
          bitPlanes_(bitPlanes),
          band_(band),
          stripes_(static_cast<std::size_t>((band.height + kBlockSide - 1) / kBlockSide)) {}

    void AddBlock(std::size_t index) {
        stripes_[static_cast<std::size_t>(geometry_.blocks[index].bandY / kBlockSide)].push_back(index);
    }

    const std::int32_t* Row(int y) override {
        const int stripe = y / kBlockSide;
        if (stripe != current_) Decode(stripe);
        return rows_.data() + static_cast<std::size_t>(y % kBlockSide) * static_cast<std::size_t>(band_.width);
    }

private:
    void Decode(int stripe) {
        current_ = stripe;
        rows_.assign(static_cast<std::size_t>(kBlockSide) * static_cast<std::size_t>(band_.width), 0);
        for (std::size_t index : stripes_[static_cast<std::size_t>(stripe)]) {
            const BlockContribution& c = layer_.blocks[index];
            const BlockPlace& place = geometry_.blocks[index];
            const int bitPlanes = bitPlanes_ - c.zeroBitPlanes;
            // A block whose zero bit-planes leave it none decodes to zeros, as T.800's decoder
            // has no bit-plane to start from.
            if (c.passes == 0 || bitPlanes <= 0) continue;
            if (bitPlanes > kMaxDecodedBitPlanes)
                throw Error(
                    "",
                    "a code-block of " + std::to_string(bitPlanes) + " bit-planes, more than an 8-bit picture can have",
                    ErrorKind::Damaged);
            // Passes past the last bit-plane carry nothing a decoder can use (D.3: the cleanup
            // of plane 0 is the last).
            const int passes = std::min(c.passes, 3 * bitPlanes - 2);
            DecodeCodeBlock(data_ + layer_.dataOffsets[index], c.length, bitPlanes, passes, place.width, place.height,
                            place.band, rows_.data() + place.bandX, static_cast<std::size_t>(band_.width));
        }
    }

    const std::uint8_t* data_;
    const TileGeometry& geometry_;
    const TileLayer& layer_;
    int bitPlanes_;  // Mb of the subband
    Subband band_;
    std::vector<std::vector<std::size_t>> stripes_;  // block indices by row of blocks
    std::vector<std::int32_t> rows_;
    int current_ = -1;
};

// One component's chain: its subbands' rows, synthesised level by level up to the full size.
struct ComponentRows {
    std::vector<std::unique_ptr<BandRows>> bands;
    std::vector<std::unique_ptr<SynthesisRows>> levels;
    RowSource* top = nullptr;
};

}  // namespace

void DecodeTile(const std::uint8_t* data, const TileGeometry& geometry, const TileLayer& layer,
                const std::array<SubbandExponents, 3>& exponents,
                const std::function<void(int y, const std::uint8_t* samples)>& row) {
    const int nc = geometry.components, w = geometry.width, h = geometry.height;
    std::vector<ComponentRows> components(static_cast<std::size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        ComponentRows& chain = components[static_cast<std::size_t>(c)];
        for (std::size_t s = 0; s < geometry.subbands.size(); ++s)
            chain.bands.push_back(std::make_unique<BandRows>(data, geometry, layer,
                                                             kGuardBits + exponents[static_cast<std::size_t>(c)][s] - 1,
                                                             geometry.subbands[s]));
        RowSource* low = chain.bands[0].get();
        for (int r = 1; r <= kLevels; ++r) {
            auto band = [&](int k) -> RowSource& { return *chain.bands[static_cast<std::size_t>(3 * r - 2 + k)]; };
            chain.levels.push_back(std::make_unique<SynthesisRows>(
                *low, band(0), band(1), band(2), ResolutionSize(w, kLevels, r), ResolutionSize(h, kLevels, r)));
            low = chain.levels.back().get();
        }
        chain.top = low;
    }
    for (std::size_t i = 0; i < geometry.blocks.size(); ++i) {
        const BlockPlace& place = geometry.blocks[i];
        components[static_cast<std::size_t>(place.component)].bands[static_cast<std::size_t>(place.subband)]->AddBlock(
            i);
    }

    std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * static_cast<std::size_t>(nc));
    const std::int32_t* planes[3] = {};
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < nc; ++c) planes[c] = components[static_cast<std::size_t>(c)].top->Row(y);
        InverseColourTransformAndDcShift(planes, static_cast<std::size_t>(w), nc, samples.data());
        row(y, samples.data());
    }
}

}  // namespace ostrel::j2k
