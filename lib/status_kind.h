// Which engine ErrorKind each ostrel_status stands for, one table for both directions: the library
// turns the engine's errors into statuses, the programs' client turns statuses back into errors.
// Internal to the library and the client; never installed, and nothing here is exported.
#pragma once

#include "engine/error.h"
#include "lib/ostrel.h"

#include <array>
#include <cstddef>
#include <utility>

namespace ostrel::status_kind {

// Every other ErrorKind becomes OSTREL_ERROR_FAILED, and every other status ErrorKind::Other.
inline constexpr std::array<std::pair<ErrorKind, ostrel_status>, 6> kPairs = {{
    {ErrorKind::NotCompact, OSTREL_ERROR_NOT_COMPACT},
    {ErrorKind::Damaged, OSTREL_ERROR_DAMAGED},
    {ErrorKind::Unsupported, OSTREL_ERROR_UNSUPPORTED},
    {ErrorKind::TooLarge, OSTREL_ERROR_TOO_LARGE},
    {ErrorKind::OutOfMemory, OSTREL_ERROR_OUT_OF_MEMORY},
    {ErrorKind::TargetTooSmall, OSTREL_ERROR_TARGET_TOO_SMALL},
}};

constexpr ostrel_status StatusFor(ErrorKind kind) {
    for (const auto& [k, status] : kPairs)
        if (k == kind) return status;
    return OSTREL_ERROR_FAILED;
}

constexpr ErrorKind KindFor(ostrel_status status) {
    for (const auto& [kind, s] : kPairs)
        if (s == status) return kind;
    return ErrorKind::Other;
}

// Both directions undo each other only while no kind and no status stands in two pairs, and
// neither fallback stands in one.
constexpr bool OneToOne() {
    for (std::size_t i = 0; i < kPairs.size(); ++i) {
        if (kPairs[i].first == ErrorKind::Other || kPairs[i].second == OSTREL_ERROR_FAILED ||
            kPairs[i].second == OSTREL_OK)
            return false;
        for (std::size_t j = i + 1; j < kPairs.size(); ++j)
            if (kPairs[i].first == kPairs[j].first || kPairs[i].second == kPairs[j].second) return false;
    }
    return true;
}
static_assert(OneToOne());

}  // namespace ostrel::status_kind
