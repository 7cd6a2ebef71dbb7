// The encoder for the compact format's one JPEG-2000 profile: one tile covering the picture at the
// origin, 5 levels of the reversible 5/3 wavelet, the reversible colour transform for three
// components, 64x64 code-blocks, one precinct per resolution, one layer, LRCP, no quantisation
// (2 guard bits, exponents 8 / 9 / 10), no code-block style flags, no SOP or EPH.
//
// Stages, one file each: colour_transform (DC shift, RCT) -> wavelet -> block_coder (tier-1) ->
// rate_control (which passes and bytes go into the layer) -> the searches that refine the
// allocation on what a decoder makes of it (picture_domain_pick, coefficient_choice,
// partial_pass_fill; their shared state in tile_coding, their measures in error_meter) -> packet
// (tier-2 headers) -> the tile-part written here, its markers from markers.h.
#pragma once

#include "engine/image.h"
#include "engine/j2k/geometry.h"
#include "engine/j2k/rate_control.h"

#include <cstdint>
#include <vector>

namespace ostrel::j2k {

struct EncodeReport {
    AllocationStats allocation;
    std::size_t blocks = 0;
    bool lossless = false;  // every block decodes to its exact coefficients
};

// The codestream for `image` (1 or 3 components, each side 1..65535): `mainHeader` (everything
// before the first SOT), the single tile-part, and EOC, in at most `budget` bytes whenever the
// budget holds the empty layer. `prediction`, when given, receives the picture a decoder
// reconstructs from the codestream.
std::vector<std::uint8_t> EncodeCodestream(const Image& image, const std::vector<std::uint8_t>& mainHeader,
                                           std::uint64_t budget, Image* prediction = nullptr,
                                           EncodeReport* report = nullptr, const AllocationChoices& choices = {});

// Bytes of a codestream with the empty layer: main header, SOT, SOD, one byte per packet, EOC.
std::uint64_t EmptyLayerSize(std::size_t mainHeader, int components, int width, int height);

}  // namespace ostrel::j2k
