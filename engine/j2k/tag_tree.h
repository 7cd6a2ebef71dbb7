// Tag trees (ITU-T T.800 B.10.2) and the packet-header bits with bit stuffing (B.10.1), for writing
// and for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::j2k {

// Packet-header bits, most significant first. After a 0xFF byte the next byte carries only seven
// bits, its most significant bit a stuffed 0 (B.10.1).
class HeaderBitWriter {
public:
    explicit HeaderBitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(int bit);
    void put(std::uint32_t value, int bits);  // the low `bits` bits of value, highest first
    // Completes the last byte with zeros. A header that ends in 0xFF gets one more byte, 0x00, since
    // the decoder reads the stuffed byte that must follow (B.10.1).
    void flush();

private:
    std::vector<std::uint8_t>& out_;
    std::uint32_t byte_ = 0;
    int free_ = 8;          // bits left in the current byte
    bool stuffed_ = false;  // the current byte follows an 0xFF: seven bits
};

// A tag tree over a width x height array of non-negative leaf values: every node holds the minimum
// of the up to 2x2 nodes below it, up to a single root (B.10.2).
class TagTree {
public:
    TagTree(int width, int height);
    void setValue(int x, int y, int value);  // leaves; call before any encode
    // Codes what a decoder needs to learn whether the leaf's value is below `threshold`, and its
    // value when it is, given what earlier calls on this tree have already sent: for each node
    // from the root down, a 0 for every value the node is known not to have, then a 1 once its
    // value is reached (Figure B.12 / B.10.2).
    void encode(HeaderBitWriter& out, int x, int y, int threshold);

private:
    struct Node {
        int value = 0;
        int low = 0;  // every value below this has been ruled out for the decoder
        bool known = false;
        int parent = -1;
    };
    void update();  // parents from leaves
    std::vector<Node> nodes_;
    int width_, height_;
    bool dirty_ = true;
};

// Reads packet-header bits from data[pos, end). Reading past `end` throws
// Error("", ..., ErrorKind::Damaged): a header never extends beyond its tile-part.
class HeaderBitReader {
public:
    HeaderBitReader(const std::uint8_t* data, std::size_t pos, std::size_t end) : data_(data), pos_(pos), end_(end) {}
    int bit() {
        if (count_ == 0) load();
        --count_;
        return static_cast<int>((buffer_ >> count_) & 1u);
    }
    std::uint32_t bits(int n) {  // n <= 32
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | static_cast<std::uint32_t>(bit());
        return v;
    }
    // The header ends on a byte boundary; after a final 0xFF the stuffed byte belongs to it too.
    void align() {
        if ((buffer_ & 0xFFu) == 0xFFu) load();
        count_ = 0;
    }
    std::size_t position() const { return pos_; }

private:
    void load();
    const std::uint8_t* data_;
    std::size_t pos_, end_;
    unsigned buffer_ = 0;
    int count_ = 0;
};

// The reading side of a tag tree over a width x height array: learns the leaves' values as far as
// the thresholds asked for (B.10.2).
class TagTreeDecoder {
public:
    TagTreeDecoder(int width, int height);
    // Reads what the writer's encode(x, y, threshold) sent; true when the leaf's value is below
    // `threshold`, which then is its value (set in `value` when given).
    bool decode(int x, int y, int threshold, HeaderBitReader& in, int* value = nullptr);

private:
    struct Level {
        int width, height;
        std::size_t offset;
    };
    std::vector<Level> levels_;
    std::vector<int> value_;  // INT_MAX while unknown
    std::vector<int> low_;    // every value below this has been ruled out
};

}  // namespace ostrel::j2k
