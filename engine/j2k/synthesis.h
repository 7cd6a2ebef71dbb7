// The inverse 5/3 wavelet (T.800 F.3) one output row at a time, for decoding large pictures in
// little memory. Each level takes rows of the resolution below and of its three subbands, undoes
// the horizontal lifting of each row (F.3.4, HOR_SR), then the vertical lifting over a window of
// three rows (F.3.5, VER_SR) — the order of the 2-D inverse (F.3.2), and the same lifting code as
// InverseWavelet, so both give the same samples.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::j2k {

// Rows of samples handed out top to bottom. Row(y) may be asked for again while it is the latest,
// and otherwise only for rows after it.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const std::int32_t* Row(int y) = 0;
};

// Resolution r from resolution r - 1 (`low`, ceil(width/2) x ceil(height/2), as the LL band) and
// the HL, LH and HH bands of level r. Sources of empty bands are never asked.
class SynthesisRows final : public RowSource {
public:
    SynthesisRows(RowSource& low, RowSource& hl, RowSource& lh, RowSource& hh, int width, int height);
    const std::int32_t* Row(int y) override;

private:
    // The latest `count` rows of a sequence computed in order.
    struct Ring {
        std::vector<std::int32_t> rows;
        int count = 0, width = 0, latest = -1;
        std::int32_t* Slot(int n) {
            return rows.data() + static_cast<std::size_t>(n % count) * static_cast<std::size_t>(width);
        }
    };
    const std::int32_t* LowRow(int n);   // line 2n before the vertical lifting
    const std::int32_t* HighRow(int n);  // line 2n + 1 before it
    const std::int32_t* EvenRow(int n);  // output row 2n
    void Horizontal(RowSource& left, RowSource& right, int n, std::int32_t* out);
    template <class Compute>
    const std::int32_t* Fetch(Ring& ring, int n, Compute compute);

    RowSource &low_, &hl_, &lh_, &hh_;
    int width_, height_, lowWidth_;
    Ring lowRows_, highRows_, evenRows_;
    std::vector<std::int32_t> out_;
};

}  // namespace ostrel::j2k
