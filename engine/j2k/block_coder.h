// Tier-1 of the JPEG-2000 core coding system (ITU-T T.800 Annex D, with the MQ coder of Annex C):
// the code-block coder for the one profile this engine writes — 64x64 code-blocks, no code-block
// style flags (no bypass, no reset, no termination on every pass, no vertically causal context,
// no predictable termination, no segmentation symbols). All passes of a block therefore form one
// MQ codeword, terminated once after the last pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::j2k {

// Orientation of the subband a code-block lies in; it selects the significance contexts
// (T.800 Table D.1: HL uses the horizontal/vertical roles swapped).
enum class Band : std::uint8_t { LL, HL, LH, HH };

struct CodingPass {
    // Bytes of the codeword a decoder needs to decode every pass up to and including this one
    // exactly (a valid truncation point, T.800 D.4 / J.14.1), when it reads bytes past them as
    // 0xFF as T.800's and OpenJPEG's decoders do: the shortest such prefix of the final codeword
    // (see mq_coder.cpp for the rule and its one corner where it may be a little longer).
    // Non-decreasing over the passes; may be 0 for leading passes (OpenJPEG decodes an included
    // block of 0 bytes); never ends in 0xFF; the last pass's length is the whole codeword.
    std::size_t length = 0;
    // Decrease of the squared error over the block's coefficients (coefficient units squared)
    // when a decoder that already had the previous passes also decodes this one, with the
    // decoder's reconstruction rule (see DecodeCodeBlock). Not weighted by any subband gain.
    // Exact: summed in 64-bit integers, so the same on every processor. A refinement can move a
    // coefficient away from its value (a 0-bit over all-1 lower bits), so a pass may, rarely,
    // have a negative decrease.
    double distortionDecrease = 0;
};

struct CodedBlock {
    // Magnitude bit-planes coded, counted from the most significant bit-plane holding a
    // non-zero magnitude: 1 + floor(log2(max |c|)), 0 for an all-zero block. The packet header's
    // zero bit-plane count is Mb - bitPlanes (T.800 E.1, B.10.5).
    int bitPlanes = 0;
    // The whole MQ codeword, all passes, terminated once after the last (T.800 C.2.9, with the
    // shortest ending that still decodes every pass).
    std::vector<std::uint8_t> codeword;
    // 3 * bitPlanes - 2 passes: cleanup of the top plane, then significance propagation,
    // magnitude refinement and cleanup for each lower plane. Empty when bitPlanes == 0.
    std::vector<CodingPass> passes;
};

// Largest coefficient magnitude the coder takes: |c| < 2^kMaxMagnitudeBits (wavelet output of
// 8-bit samples stays far below). Larger values, sizes outside 1..64 and a Band outside its four
// values throw std::invalid_argument.
inline constexpr int kMaxMagnitudeBits = 24;

// Codes one code-block of width x height (1..64 each) integer wavelet coefficients, rows
// `stride` elements apart.
CodedBlock EncodeCodeBlock(const std::int32_t* coefficients, std::size_t stride, int width, int height, Band band);

// The same coder with its working buffers kept between blocks: a caller that codes many blocks
// keeps one per thread and avoids every allocation but the growth of `out`'s vectors.
// EncodeCodeBlock uses one per thread internally.
class CodeBlockEncoder {
public:
    CodeBlockEncoder();
    ~CodeBlockEncoder();
    CodeBlockEncoder(const CodeBlockEncoder&) = delete;
    CodeBlockEncoder& operator=(const CodeBlockEncoder&) = delete;

    // As EncodeCodeBlock, into `out`. With lowestPlane > 0 the coder stops after the cleanup pass
    // of bit-plane lowestPlane (plane 0 holds the least significant bits): when a budget can never
    // reach the passes below, they cost no time. bitPlanes stays the block's full count; `passes`
    // then holds the first 3 * (bitPlanes - lowestPlane) - 2 passes (none when lowestPlane >=
    // bitPlanes), with the same distortion figures as a full coding and lengths of a codeword
    // terminated after the last of them.
    void Encode(const std::int32_t* coefficients, std::size_t stride, int width, int height, Band band, CodedBlock& out,
                int lowestPlane = 0);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

// What a decoder reconstructs from the first `passes` passes (0 <= passes <= 3*bitPlanes-2) when
// it is given the first `length` bytes of a codeword: the MQ decoder of T.800 C.3 (bytes past
// `length` read as 0xFF, as the standard's decoder and OpenJPEG do), the passes of Annex D, and
// reversible (no quantisation) reconstruction as OpenJPEG 2.5 does it. OpenJPEG keeps every
// coefficient at twice its scale: a coefficient found significant in bit-plane p gets magnitude
// 3 * 2^p (its bit, doubled, plus half a step), each refinement in plane q adds 2^q for a 1-bit
// and subtracts 2^q for a 0-bit, and at the end the signed value is divided by 2 with C's
// truncation towards zero. So a coefficient whose lowest decoded bit-plane is p holds
// sign * (its magnitude bits down to p | 2^(p-1)) for p > 0, the exact value for p = 0 (the
// half step vanishes in the truncation), and 0 while it is not significant; negative values
// mirror positive ones. Any `length` is allowed (a codeword cut inside a pass decodes to what
// OpenJPEG decodes from it, wrong symbols included). Writes width x height coefficients to `out`.
void DecodeCodeBlock(const std::uint8_t* codeword, std::size_t length, int bitPlanes, int passes, int width, int height,
                     Band band, std::int32_t* out, std::size_t stride);

}  // namespace ostrel::j2k
