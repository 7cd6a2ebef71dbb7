// The MQ arithmetic coder of the JPEG-2000 core coding system (ITU-T T.800 Annex C): the encoder
// of C.2 with its termination (C.2.9), the decoder of C.3, and the truncation lengths of a
// codeword that is terminated once, after its last coding pass.
//
// Both coders keep the register conventions of T.800's software flowcharts: A is the 16-bit
// interval width, C the code register (encoder: 0000cbbb bbbbbsss xxxxxxxx xxxxxxxx, carry bit c,
// the next output byte b, spacer bits s and the fraction x aligned with A), CT counts the shifts
// left before the next byte moves between C and the byte buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::j2k {

// One row of T.800 Table C.2 "Qe values and probability estimation": the LPS probability
// estimate Qe, the next state after an MPS and after an LPS renormalisation, and whether an LPS
// in this state swaps the sense of the MPS.
struct QeRow {
    std::uint16_t qe;
    std::uint8_t nmps;
    std::uint8_t nlps;
    std::uint8_t switchMps;
};

// T.800 Table C.2, indexed by the state I(CX).
inline constexpr std::array<QeRow, 47> kQeTable = {{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

// The coders keep a context as one byte, 2 * I(CX) + MPS(CX), and step through this expansion of
// Table C.2 so that an update is one table load.
struct MqTransition {
    std::uint16_t qe;
    std::uint8_t mps;
    std::uint8_t afterMps;  // context byte after an MPS renormalisation
    std::uint8_t afterLps;  // context byte after an LPS
};

namespace detail {
constexpr std::array<MqTransition, 94> MakeTransitions() {
    std::array<MqTransition, 94> t{};
    for (int state = 0; state < 47; ++state) {
        for (int mps = 0; mps < 2; ++mps) {
            const QeRow& row = kQeTable[static_cast<std::size_t>(state)];
            const int lpsMps = row.switchMps ? 1 - mps : mps;
            t[static_cast<std::size_t>(2 * state + mps)] = {row.qe, static_cast<std::uint8_t>(mps),
                                                            static_cast<std::uint8_t>(2 * row.nmps + mps),
                                                            static_cast<std::uint8_t>(2 * row.nlps + lpsMps)};
        }
    }
    return t;
}
}  // namespace detail

inline constexpr std::array<MqTransition, 94> kMqTransitions = detail::MakeTransitions();

// A context byte for state I with the given MPS.
constexpr std::uint8_t MqContext(int state, int mps) { return static_cast<std::uint8_t>(2 * state + mps); }

// How the coders store a context byte: a type of its own, because stores through a plain
// uint8_t may alias anything and would make the compiler reload the registers after each one.
enum class MqContextByte : std::uint8_t {};

class MqEncoder {
public:
    // The encoder's registers at the end of a coding pass, enough to tell later which prefix of
    // the final codeword a decoder needs for every symbol coded so far.
    struct PassEnd {
        std::ptrdiff_t bp;  // codeword index of the byte that a carry may still change; -1: none yet
        std::uint8_t b;     // that byte's value now
        std::uint32_t c;
        std::uint32_t a;
        int ct;
    };

    // INITENC (T.800 C.2), with the given initial context bytes, into an empty byte buffer.
    void Start(const std::uint8_t* initialContexts, int contextCount);

    // ENCODE of T.800 C.2 with CODEMPS, CODELPS and RENORME, written without
    // branches on the symbol: the coded symbol takes the lower sub-interval [C, C + Qe) when it
    // is the LPS and Qe is the smaller part, or the MPS and Qe is the larger (the conditional
    // exchange), and the upper one [C + Qe, C + A) otherwise; the context moves on whenever the
    // interval needs renormalising.
    void Encode(int cx, int bit) {
        Registers r = Load();
        Encode(r, cx, bit);
        Store(r);
    }

    // The same for hot loops that keep the registers in local variables for the length of a
    // pass (Load before, Store after), where the compiler can hold them in machine registers.
    struct Registers {
        std::uint32_t a, c;
        int ct;
    };
    Registers Load() const { return {a_, c_, ct_}; }
    void Store(const Registers& r) {
        a_ = r.a;
        c_ = r.c;
        ct_ = r.ct;
    }
    void Encode(Registers& r, int cx, int bit) {
        MqContextByte& context = contexts_[cx];
        const MqTransition& t = kMqTransitions[static_cast<std::uint8_t>(context)];
        const std::uint32_t qe = t.qe;
        const std::uint32_t rest = r.a - qe;
        const bool mps = bit == t.mps;
        const bool lower = mps ? rest < qe : rest >= qe;
        const bool renormalise = !mps || rest < 0x8000;
        r.c += lower ? 0 : qe;
        const std::uint32_t a = lower ? qe : rest;
        const MqContextByte next{mps ? t.afterMps : t.afterLps};
        context = renormalise ? next : context;
        const int shift = __builtin_clz(a) - 16;
        r.a = a << shift;
        if (shift < r.ct) {
            r.c <<= shift;
            r.ct -= shift;
        } else {
            r = ShiftOut(r, shift);
        }
    }

    PassEnd Mark() const { return {static_cast<std::ptrdiff_t>(bp_) - 1, buffer_[bp_], c_, a_, ct_}; }

    // Terminates the codeword after the last pass and returns it with, for every pass end in
    // `ends` (in coding order, the last one being the state now), the shortest prefix length
    // from which a decoder that reads bytes past the prefix as 0xFF decodes every symbol up to
    // that pass exactly. See mq_coder.cpp for the rule.
    void Finish(const std::vector<PassEnd>& ends, std::vector<std::uint8_t>& codeword,
                std::vector<std::size_t>& lengths);

private:
    Registers ShiftOut(Registers r, int shift) {  // RENORME's shifts past a byte boundary
        c_ = r.c;
        ct_ = r.ct;
        while (shift >= ct_) {
            c_ <<= ct_;
            shift -= ct_;
            ByteOut();
        }
        c_ <<= shift;
        ct_ -= shift;
        return {r.a, c_, ct_};
    }
    void ByteOut();  // BYTEOUT of T.800 C.2, with bit stuffing

    MqContextByte contexts_[32] = {};
    std::uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    // buffer_[0] stands for the byte before the codeword (BPST - 1), which never receives a carry.
    std::vector<std::uint8_t> buffer_;
    std::size_t bp_ = 0;
};

class MqDecoder {
public:
    // INITDEC (T.800 C.3) over `length` bytes; every byte past them reads as 0xFF, so that the
    // decoder meets a marker at once and feeds 1-bits from then on, as T.800's BYTEIN and OpenJPEG
    // (which appends FF FF to a code-block's data) do.
    void Start(const std::uint8_t* data, std::size_t length, const std::uint8_t* initialContexts, int contextCount);

    // DECODE of T.800 C.3 with its conditional exchanges and RENORMD, without
    // branches on the symbol. Unsigned 32-bit register arithmetic as in OpenJPEG, so that a
    // codeword cut inside a pass decodes to the same (wrong) symbols here as there.
    int Decode(int cx) {
        Registers r = Load();
        const int bit = Decode(r, cx);
        Store(r);
        return bit;
    }

    // The same for hot loops holding the registers in locals (Load before, Store after).
    struct Registers {
        std::uint32_t a, c;
        int ct;
        std::size_t bp;
    };
    Registers Load() const { return {a_, c_, ct_, bp_}; }
    void Store(const Registers& r) {
        a_ = r.a;
        c_ = r.c;
        ct_ = r.ct;
        bp_ = r.bp;
    }
    int Decode(Registers& r, int cx) {
        MqContextByte& context = contexts_[cx];
        const MqTransition& t = kMqTransitions[static_cast<std::uint8_t>(context)];
        const std::uint32_t qe = t.qe;
        r.a -= qe;
        // The lower sub-interval [0, Qe) holds the MPS exactly when Qe is the larger part
        // (LPS_EXCHANGE); in the upper one the MPS needs A - Qe to be the larger part
        // (MPS_EXCHANGE), which it always is when no renormalisation follows.
        const bool lower = (r.c >> 16) < qe;
        const bool small = r.a < qe;
        const bool mps = lower == small;
        const bool renormalise = lower || r.a < 0x8000;
        r.c -= lower ? 0 : qe << 16;
        r.a = lower ? qe : r.a;
        const MqContextByte next{mps ? t.afterMps : t.afterLps};
        context = renormalise ? next : context;
        const int bit = mps ? t.mps : 1 - t.mps;
        const int shift = __builtin_clz(r.a) - 16;  // RENORMD
        if (shift <= r.ct) {
            r.a <<= shift;
            r.c <<= shift;
            r.ct -= shift;
        } else {
            do {
                if (r.ct == 0) ByteIn(r);
                r.a <<= 1;
                r.c <<= 1;
                --r.ct;
            } while ((r.a & 0x8000) == 0);
        }
        return bit;
    }

private:
    std::uint8_t At(std::size_t i) const { return i < length_ ? data_[i] : 0xFF; }
    void ByteIn(Registers& r) const {  // BYTEIN of T.800 C.3
        if (At(r.bp) == 0xFF) {
            if (At(r.bp + 1) > 0x8F) {  // a marker, or the end of the data: feed 1-bits, stay put
                r.c += 0xFF00;
                r.ct = 8;
            } else {
                ++r.bp;
                r.c += static_cast<std::uint32_t>(At(r.bp)) << 9;
                r.ct = 7;
            }
        } else {
            ++r.bp;
            r.c += static_cast<std::uint32_t>(At(r.bp)) << 8;
            r.ct = 8;
        }
    }

    MqContextByte contexts_[32] = {};
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0, bp_ = 0;
    std::uint32_t a_ = 0, c_ = 0;
    int ct_ = 0;
};

}  // namespace ostrel::j2k
