#include "engine/j2k/tag_tree.h"

#include "engine/error.h"

#include <algorithm>
#include <climits>

namespace ostrel::j2k {

void HeaderBitWriter::put(int bit) {
    byte_ = byte_ << 1 | static_cast<std::uint32_t>(bit & 1);
    if (--free_ == 0) {
        out_.push_back(static_cast<std::uint8_t>(byte_));
        stuffed_ = byte_ == 0xFF;
        free_ = stuffed_ ? 7 : 8;
        byte_ = 0;
    }
}

void HeaderBitWriter::put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) put(static_cast<int>(value >> i & 1));
}

void HeaderBitWriter::flush() {
    while (free_ != (stuffed_ ? 7 : 8)) put(0);
    if (stuffed_) {
        out_.push_back(0x00);  // the byte after an 0xFF is due even with no bit in it
        stuffed_ = false;
        free_ = 8;
    }
    byte_ = 0;
}

TagTree::TagTree(int width, int height) : width_(width), height_(height) {
    // Levels from the leaves up; each level's nodes follow the previous level's.
    std::vector<std::pair<int, int>> dims{{width, height}};
    while (dims.back().first > 1 || dims.back().second > 1)
        dims.push_back({(dims.back().first + 1) / 2, (dims.back().second + 1) / 2});
    std::size_t total = 0;
    for (auto [w, h] : dims) total += static_cast<std::size_t>(w) * h;
    nodes_.resize(total);
    std::size_t first = 0;
    for (std::size_t l = 0; l + 1 < dims.size(); ++l) {
        const auto [w, h] = dims[l];
        const std::size_t next = first + static_cast<std::size_t>(w) * h;
        const int pw = dims[l + 1].first;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                nodes_[first + static_cast<std::size_t>(y) * w + x].parent =
                    static_cast<int>(next + static_cast<std::size_t>(y / 2) * pw + x / 2);
        first = next;
    }
}

void TagTree::setValue(int x, int y, int value) {
    nodes_[static_cast<std::size_t>(y) * width_ + x].value = value;
    dirty_ = true;
}

void TagTree::update() {
    const std::size_t leaves = static_cast<std::size_t>(width_) * height_;
    for (std::size_t i = leaves; i < nodes_.size(); ++i) nodes_[i].value = INT_MAX;
    // Children come before their parents in nodes_.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const int p = nodes_[i].parent;
        if (p >= 0)
            nodes_[static_cast<std::size_t>(p)].value =
                std::min(nodes_[static_cast<std::size_t>(p)].value, nodes_[i].value);
    }
    dirty_ = false;
}

void TagTree::encode(HeaderBitWriter& out, int x, int y, int threshold) {
    if (dirty_) update();
    int path[32];
    int depth = 0;
    for (int n = y * width_ + x; n >= 0; n = nodes_[static_cast<std::size_t>(n)].parent) path[depth++] = n;
    int low = 0;
    while (depth-- > 0) {
        Node& node = nodes_[static_cast<std::size_t>(path[depth])];
        low = std::max(low, node.low);
        while (low < threshold) {
            if (low >= node.value) {
                if (!node.known) {
                    out.put(1);
                    node.known = true;
                }
                break;
            }
            out.put(0);
            ++low;
        }
        node.low = low;
    }
}

void HeaderBitReader::load() {
    if (pos_ >= end_) throw Error("", "a packet header runs past the end of the tile-part", ErrorKind::Damaged);
    buffer_ = (buffer_ << 8) & 0xFFFFu;
    count_ = buffer_ == 0xFF00u ? 7 : 8;
    buffer_ |= data_[pos_++];
}

TagTreeDecoder::TagTreeDecoder(int width, int height) {
    int w = width, h = height;
    std::size_t offset = 0;
    for (;;) {
        levels_.push_back({w, h, offset});
        offset += static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (w <= 1 && h <= 1) break;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    value_.assign(offset, INT_MAX);
    low_.assign(offset, 0);
}

bool TagTreeDecoder::decode(int x, int y, int threshold, HeaderBitReader& in, int* value) {
    std::size_t path[40];
    int depth = 0;
    for (const Level& level : levels_) {
        path[depth++] = level.offset + static_cast<std::size_t>(y) * static_cast<std::size_t>(level.width) +
                        static_cast<std::size_t>(x);
        x /= 2;
        y /= 2;
    }
    // From the root down: a node's value is at least its parent's (B.10.2).
    int low = 0;
    for (int i = depth - 1; i >= 0; --i) {
        const std::size_t node = path[i];
        low = std::max(low, low_[node]);
        while (low < threshold && low < value_[node]) {
            if (in.bit()) value_[node] = low;
            else ++low;
        }
        low_[node] = low;
    }
    if (value) *value = value_[path[0]];
    return value_[path[0]] < threshold;
}

}  // namespace ostrel::j2k
