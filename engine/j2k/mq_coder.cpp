// MQ encoder termination and truncation lengths, and the decoder's byte input.
//
// Truncation lengths. Every symbol the encoder codes narrows the interval [low, low + A) that
// the final codeword's value must lie in; a decoder decodes a symbol correctly exactly when the
// value it reads lies in that symbol's sub-interval (its comparisons of C with Qe are exact at the
// precision of A, and every boundary is a multiple of that precision). A decoder given only the
// first L bytes reads the value
//     sup(L) = (the first L bytes, with T.800's stuffing: a byte after 0xFF carries 7 bits)
//              + one unit of the last bit position,
// less by an amount smaller than any precision it compares at, because bytes past the prefix
// read as 0xFF and feed 1-bits for ever. So the decoder gets every symbol up to the end of pass k
// exactly when  low_k < sup(L) <= low_k + A_k.  At the end of each pass the encoder's registers
// pin low_k down: the bytes before bp are final, the byte at bp (value b) may still receive one
// carry, and bit j of C weighs 2^-(E + 27 - j - CT), where E is the bit position that ends the
// byte at bp. Once the codeword is complete we test the condition in exact integer arithmetic on
// a window of bytes around bp and take the shortest L that passes. The test is necessary and
// sufficient. Prefixes ending more than 4 bytes before bp are reached only through bytes whose data
// bits are all 1 (0xFF, or 0x7F after 0xFF): dropping such a byte leaves sup unchanged, while
// dropping any other byte there raises sup by at least 2^-(E - 28), far more than the interval's
// width (below 2^-(E + 3)), so the search follows such runs back and stops at the first other
// byte. (A byte 0x80..0x8F after 0xFF, a carry into the 0xFF, is the one case this argument does
// not cover; there the length stays valid but might not be the shortest.)
//
// Termination. Instead of T.800's SETBITS value (C.2.9) we choose, among the values in the final
// interval with the most trailing 1-bits, the one whose shortest decodable prefix is shortest, and
// drop every byte after that prefix. Decoders read missing bytes as 0xFF anyway, so the dropped
// tail costs nothing; a prefix never ends in 0xFF (one byte less gives the same sup).
#include "engine/j2k/mq_coder.h"

#include <algorithm>
#include <limits>

namespace ostrel::j2k {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Bit position ending byte i's data in the decoder's view: each byte carries 8 bits, a byte after
// 0xFF 7 (its top bit lines up with the 0xFF's lowest bit, which is how a carry reaches it).
void ExtendOffsets(const std::uint8_t* cw, std::size_t n, std::vector<std::int64_t>& off, std::size_t from) {
    off.resize(n + 1);
    if (from == 0) off[0] = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i <= n; ++i) off[i] = off[i - 1] + (cw[i - 1] == 0xFF ? 7 : 8);
}

// Shortest L in [from, bp + 7] (and <= n) such that a decoder given cw[0, L) decodes every symbol
// coded before `end` exactly; kNone if there is none in that window.
std::size_t ShortestPrefix(const MqEncoder::PassEnd& end, const std::uint8_t* cw, std::size_t n,
                           const std::vector<std::int64_t>& off, std::size_t from) {
    const std::ptrdiff_t bp = end.bp;
    std::size_t base = bp > 4 ? static_cast<std::size_t>(bp - 4) : 0;
    const std::size_t last = std::min<std::size_t>(n, static_cast<std::size_t>(bp + 7));
    const std::size_t first = std::max(from, base);
    if (first > last) return kNone;
    auto bitEnd = [&](std::size_t length) { return length == 0 ? std::int64_t{0} : off[length - 1] + 8; };
    const std::int64_t origin = off[base];
    const std::int64_t byteEnd = bp >= 0 ? off[static_cast<std::size_t>(bp)] + 8 : 0;  // E
    const std::int64_t registerEnd = byteEnd + 27 - end.ct;                            // weight of C's bit 0
    const std::int64_t finest = std::max(registerEnd, bitEnd(last)) - origin;          // unit: 2^-(origin+finest)

    // Prefix sums of the window's bytes, relative to the bytes before `base`.
    Wide prefix[16];
    prefix[0] = 0;
    for (std::size_t i = base; i < last; ++i)
        prefix[i - base + 1] = prefix[i - base] + (Wide{cw[i]} << (finest - (off[i] + 8 - origin)));
    Wide low = 0;
    if (bp >= 0) low = prefix[static_cast<std::size_t>(bp) - base] + (Wide{end.b} << (finest - (byteEnd - origin)));
    const int registerShift = static_cast<int>(finest - (registerEnd - origin));
    low += Wide{end.c} << registerShift;
    const Wide high = low + (Wide{end.a} << registerShift);
    for (std::size_t length = first; length <= last; ++length) {
        const Wide sup = prefix[length - base] + (Wide{1} << (finest - (bitEnd(length) - origin)));
        if (!(low < sup && sup <= high)) continue;
        // A byte whose every data bit is 1 adds nothing to sup, so dropping it keeps the prefix
        // valid: follow such a run (long MPS runs leave 7F FF 7F FF ... behind) back to its start.
        while (length > from && length == std::max(from, base) && length > 0 &&
               (cw[length - 1] == 0xFF || (cw[length - 1] == 0x7F && length >= 2 && cw[length - 2] == 0xFF))) {
            --length;
            base = std::min(base, length);
        }
        return length;
    }
    return kNone;
}

}  // namespace

void MqEncoder::Start(const std::uint8_t* initialContexts, int contextCount) {
    for (int i = 0; i < contextCount; ++i) contexts_[i] = MqContextByte{initialContexts[i]};
    a_ = 0x8000;
    c_ = 0;
    ct_ = 12;
    if (buffer_.size() < 256) buffer_.resize(256);
    buffer_[0] = 0;
    bp_ = 0;
}

void MqEncoder::ByteOut() {
    if (bp_ + 2 >= buffer_.size()) buffer_.resize(buffer_.size() * 2);
    if (buffer_[bp_] == 0xFF) {
        buffer_[++bp_] = static_cast<std::uint8_t>(c_ >> 20);
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
    }
    if (c_ & 0x8000000) {  // carry into the pending byte
        if (++buffer_[bp_] == 0xFF) {
            c_ &= 0x7FFFFFF;
            buffer_[++bp_] = static_cast<std::uint8_t>(c_ >> 20);
            c_ &= 0xFFFFF;
            ct_ = 7;
            return;
        }
    }
    buffer_[++bp_] = static_cast<std::uint8_t>(c_ >> 19);
    c_ &= 0x7FFFF;
    ct_ = 8;
}

void MqEncoder::Finish(const std::vector<PassEnd>& ends, std::vector<std::uint8_t>& codeword,
                       std::vector<std::size_t>& lengths) {
    lengths.assign(ends.size(), 0);
    codeword.clear();
    if (ends.empty()) return;
    const PassEnd final = Mark();
    const std::size_t fixedBytes = bp_;  // buffer_[1, bp_) are final, buffer_[bp_] may take a carry
    const std::uint8_t pending = buffer_[bp_];

    // Writes `value` as the rest of the code register and every bit of it out.
    auto emit = [&](std::uint32_t value) {
        bp_ = fixedBytes;
        buffer_[bp_] = pending;
        c_ = value;
        ct_ = final.ct;
        for (int i = 0; i < 5; ++i) {
            c_ <<= ct_;
            ByteOut();
        }
        return bp_;  // codeword bytes: buffer_[1, bp_]
    };

    std::vector<std::int64_t> off;
    ExtendOffsets(buffer_.data() + 1, fixedBytes > 0 ? fixedBytes - 1 : 0, off, 0);
    const std::size_t stableOffsets = off.size();

    // Candidates: the top of the final interval rounded down to 2^g, less one unit, for the
    // coarsest roundings that stay inside the interval.
    std::uint32_t best = final.c;
    std::size_t bestLength = kNone;
    std::uint64_t previousTop = 0;
    int tried = 0;
    for (int g = 28; g >= 0 && tried < 9; --g) {
        const std::uint64_t top = (std::uint64_t{final.c} + final.a) >> g << g;
        if (top == 0 || top - 1 < final.c || top == previousTop) continue;
        previousTop = top;
        const auto value = static_cast<std::uint32_t>(top - 1);
        ++tried;
        const std::size_t n = emit(value);
        ExtendOffsets(buffer_.data() + 1, n, off, stableOffsets - 1);
        const std::size_t length = ShortestPrefix(final, buffer_.data() + 1, n, off, 0);
        if (length < bestLength) {
            bestLength = length;
            best = value;
        }
    }
    const std::size_t n = emit(best);
    codeword.assign(buffer_.begin() + 1, buffer_.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    ExtendOffsets(codeword.data(), n, off, stableOffsets - 1);

    std::size_t previous = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        std::size_t length = ShortestPrefix(ends[k], codeword.data(), n, off, previous);
        if (length == kNone) length = n;  // the whole codeword always decodes (safe fallback)
        while (length > previous && codeword[length - 1] == 0xFF) --length;
        lengths[k] = previous = length;
    }
    codeword.resize(lengths.back());
}

void MqDecoder::Start(const std::uint8_t* data, std::size_t length, const std::uint8_t* initialContexts,
                      int contextCount) {
    for (int i = 0; i < contextCount; ++i) contexts_[i] = MqContextByte{initialContexts[i]};
    data_ = data;
    length_ = length;
    Registers r{0, static_cast<std::uint32_t>(At(0)) << 16, 0, 0};
    ByteIn(r);
    r.c <<= 7;
    r.ct -= 7;
    r.a = 0x8000;
    Store(r);
}

}  // namespace ostrel::j2k
