#include "engine/j2k/picture_domain_pick.h"

#include <algorithm>
#include <utility>

namespace ostrel::j2k {

namespace {

// The subband and colour weights are those of the linear transforms over an endless picture;
// borders everywhere in a small picture and the rounding of the reversible transforms move the
// true picture error away from them. So the allocations for the full budget under nearby
// weightings are decoded too: the chroma weight times 2^(k/4) and the weight of decomposition
// level L times (20 + t L) / 20, for the (k, t) below (k = 0 only for gray), as many as three
// times the decoding work of the byte tries allows.
constexpr std::int64_t kChroma[] = {512, 609, 724, 861, 1024, 1218, 1448, 1722, 2048};  // 1024 * 2^(k/4)
constexpr int kChromaSteps = 4;
constexpr std::pair<int, int> kWeightings[] = {{-4, 0}, {4, 0},  {-2, 0},  {2, 0}, {0, 1},  {0, -1},
                                               {0, 2},  {0, -2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}};

}  // namespace

PictureDomainPick::PictureDomainPick(const TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t budget,
                                     std::uint64_t overhead, const AllocationChoices& choices)
    : tile_(tile),
      probe_(probe),
      budget_(budget),
      overhead_(overhead),
      packetBudget_(budget > overhead ? budget - overhead : 0),
      choices_(choices),
      samplesPerTry_(tile.pixels * static_cast<std::size_t>(tile.nc)) {}

bool PictureDomainPick::Applies() const {
    return choices_.pickInPictureDomain && kPictureDomainWork / samplesPerTry_ > 1 && packetBudget_ > ByteTries();
}

std::vector<BlockContribution> PictureDomainPick::Choose(std::vector<BlockContribution> first) {
    chosen_ = std::move(first);
    bestError_ = meter_.Error(tile_, chosen_);
    seen_ = {chosen_};
    winner_.reset();
    for (const Try& t : Tries()) Consider(t);
    return chosen_;
}

std::optional<std::vector<BlockContribution>> PictureDomainPick::Replay() const {
    if (!winner_) return std::nullopt;
    std::vector<BlockContribution> allocation = Allocate(*winner_);
    if (!FillsEnough(allocation)) return std::nullopt;
    return allocation;
}

std::vector<PictureDomainPick::Try> PictureDomainPick::Tries() const {
    std::vector<Try> tries;
    const std::uint64_t count = ByteTries();
    for (std::uint64_t less = 1; count > 1 && less <= count && less < packetBudget_; ++less) tries.push_back({less});
    // The swap-in trusts the coefficient-domain model most; the allocation without it too.
    if (choices_.swapIn) tries.push_back({0, true});
    std::uint64_t weightingTries = 3 * kPictureDomainWork / samplesPerTry_;
    for (const auto& [k, t] : kWeightings) {
        if ((tile_.nc == 1 && k != 0) || weightingTries == 0) continue;
        --weightingTries;
        tries.push_back({0, false, true, k, t});
    }
    return tries;
}

std::uint64_t PictureDomainPick::ByteTries() const {
    return std::min({kPictureDomainTries, budget_ / 200,  // at most 0.5 % given up
                     kPictureDomainWork / samplesPerTry_});
}

std::vector<BlockContribution> PictureDomainPick::Allocate(const Try& t) const {
    AllocationChoices choices = choices_;
    if (t.withoutSwap) choices.swapIn = false;
    if (!t.weighting)
        return AllocateLayer(tile_.rateBlocks, tile_.packets(), packetBudget_ - t.less, probe_, nullptr, choices);
    const std::vector<BlockPlace>& places = tile_.places();
    std::vector<RateBlock> weighted = tile_.rateBlocks;
    for (std::size_t i = 0; i < weighted.size(); ++i) {
        if (places[i].component > 0) weighted[i].weight = weighted[i].weight * kChroma[t.chroma + kChromaSteps] / 1024;
        weighted[i].weight = weighted[i].weight * (20 + t.tilt * places[i].level) / 20;
    }
    return AllocateLayer(weighted, tile_.packets(), packetBudget_, probe_, nullptr, choices);
}

// Fewer bytes can give a smaller allocation than asked for: never below 99.5 %.
bool PictureDomainPick::FillsEnough(const std::vector<BlockContribution>& allocation) const {
    return 200 * (overhead_ + PacketBytes(allocation, tile_.packets())) >= 199 * budget_;
}

void PictureDomainPick::Consider(const Try& t) {
    std::vector<BlockContribution> other = Allocate(t);
    if (std::find(seen_.begin(), seen_.end(), other) != seen_.end()) return;
    if (!FillsEnough(other)) return;
    const std::uint64_t error = meter_.Error(tile_, other);
    if (error < bestError_) bestError_ = error, chosen_ = other, winner_ = t;
    seen_.push_back(std::move(other));
}

}  // namespace ostrel::j2k
