/*
 * Quantises a 24-bit picture with an octree. Each colour walks down from the root, one bit per
 * channel per level, to a leaf at depth colorBits, where its channel sums and hit count gather.
 * Nodes above leaf depth are threaded on one list per level as they are made. Whenever the leaves
 * outnumber the colour limit, the newest node of the deepest listed level has its children merged
 * into it. ColorTable then averages each leaf's sums, and OptimizedPalette places that table in a
 * palette, framed by the 20 system colours if asked.
 */
#include "ColorQuantizer.h"

#include <algorithm>

#include "DibAccess.h"
#include "platform/ByteOrder.h"
#include "platform/Palettes.h"

namespace quorvix {

TColorQuantizer::TColorQuantizer(int maxColors, int colorBits)
    : colorLimit_(std::max(1, maxColors)), leafDepth_(std::clamp(colorBits, 1, 8)) {}

TColorQuantizer::~TColorQuantizer() {
    // The tree is at most nine levels deep: recursive destruction is safe.
    root_.reset();
}

std::unique_ptr<TOctreeNode> TColorQuantizer::NewNode(int level) {
    auto node = std::make_unique<TOctreeNode>();
    if (level == leafDepth_) {
        node->LeafNode = true;
        ++leaves_;
    } else {
        // The node is pushed on the front of its level's list, so Reduce takes the newest node of
        // a level first.
        node->NextReducible = reducibleLists_[level];
        reducibleLists_[level] = node.get();
    }
    return node;
}

void TColorQuantizer::AddColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { AddToTree(r, g, b); }

TOctreeNode* TColorQuantizer::AddToTree(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (!root_) root_ = NewNode(0);
    TOctreeNode* node = root_.get();
    for (int level = 0;; ++level) {
        if (node->LeafNode) {
            ++node->Hits;
            node->RedTotal += r;
            node->GreenTotal += g;
            node->BlueTotal += b;
            break;
        }
        const int shift = 7 - level;
        // Bit (7 - level) of red, green and blue picks one of eight children. For (200, 100, 50)
        // at level 0 the bits are 1, 0, 0, giving child 4.
        const int child = (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
        if (!node->Children[child]) node->Children[child] = NewNode(level + 1);
        node = node->Children[child].get();
    }
    if (leaves_ <= colorLimit_) return node;
    // Each successful Reduce lowers leaves_ or leaves it unchanged, and Reduce answers false once
    // the root itself is a leaf, so this loop ends.
    while (leaves_ > colorLimit_ && Reduce()) {
    }
    return nullptr;  // the leaf may have been merged away
}

bool TColorQuantizer::Reduce() {
    // Searching starts at the level just above the leaves and moves up to the deepest non-empty
    // list. Every deeper node has already been merged, so the children taken here are leaves.
    int level = leafDepth_ - 1;
    while (level > 0 && !reducibleLists_[level]) --level;
    TOctreeNode* node = reducibleLists_[level];
    if (!node) return false;
    reducibleLists_[level] = node->NextReducible;
    node->NextReducible = nullptr;
    int children = 0;
    for (auto& child : node->Children) {
        if (!child) continue;
        node->Hits += child->Hits;
        node->RedTotal += child->RedTotal;
        node->GreenTotal += child->GreenTotal;
        node->BlueTotal += child->BlueTotal;
        child.reset();
        ++children;
    }
    node->LeafNode = true;
    // The node becomes one leaf in place of its children, so three children lower the count by
    // two. A listed node has at least one child, since AddToTree descends into each node it makes.
    leaves_ -= children - 1;
    return true;
}

void TColorQuantizer::ProcessImage(const TBitmap& bitmap24) {
    const int width = bitmap24.Width();
    TOctreeNode* lastLeaf = nullptr;
    std::uint32_t lastColor = 0;
    for (int y = 0; y < bitmap24.Height(); ++y) {
        const std::uint8_t* p = bitmap24.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            // A repeated colour reaches the same leaf again; the walk is only needed when the
            // colour changes or a reduction may have merged the leaf.
            const std::uint32_t color = GetU24LE({p, 3}, 0);
            if (lastLeaf && color == lastColor) {
                ++lastLeaf->Hits;
                // Rows are stored blue, green, red, so p[2] is red.
                lastLeaf->RedTotal += p[2];
                lastLeaf->GreenTotal += p[1];
                lastLeaf->BlueTotal += p[0];
                continue;
            }
            lastColor = color;
            lastLeaf = AddToTree(p[2], p[1], p[0]);
        }
    }
}

TPalette TColorQuantizer::ColorTable() const {
    TPalette table;
    auto walk = [&](auto& self, const TOctreeNode* node) -> void {
        if (!node) return;
        if (node->LeafNode) {
            // At most 256 leaves are reported, and a leaf with no hits stays black.
            if (table.size() >= 256) return;
            TPaletteEntry e{};
            if (node->Hits > 0) {
                e.peRed = static_cast<std::uint8_t>(node->RedTotal / node->Hits);
                e.peGreen = static_cast<std::uint8_t>(node->GreenTotal / node->Hits);
                e.peBlue = static_cast<std::uint8_t>(node->BlueTotal / node->Hits);
            }
            table.push_back(e);
            return;
        }
        for (const auto& child : node->Children) self(self, child.get());
    };
    walk(walk, root_.get());
    return table;
}

TPalette OptimizedPalette(const TBitmap& bitmap24, int colorCount, int colorBits, bool withSystemColors) {
    colorCount = std::clamp(colorCount, 1, 256);
    // Slots the quantiser does not fill stay black and flagged 4.
    TPalette palette(static_cast<std::size_t>(colorCount), TPaletteEntry{0, 0, 0, 4});
    int first = 0;
    if (withSystemColors) {
        const TPalette& system = DefaultPalette20();
        palette.assign(256, TPaletteEntry{0, 0, 0, 4});
        for (int i = 0; i < 10; ++i) {
            palette[i] = system[i];
            palette[246 + i] = system[10 + i];
            palette[i].peFlags = palette[246 + i].peFlags = 4;
        }
        // The quantiser gets only the 236 slots 10 to 245, between the two halves of the system
        // colours.
        colorCount = 236;
        first = 10;
    }
    TColorQuantizer quantizer(colorCount, colorBits);
    quantizer.ProcessImage(bitmap24);
    const TPalette colors = quantizer.ColorTable();
    // A table shorter than colorCount leaves the rest as padding, and a longer one is cut.
    for (std::size_t i = 0; i < colors.size() && static_cast<int>(i) < colorCount; ++i) {
        palette[first + i] = colors[i];
        palette[first + i].peFlags = 0;
    }
    return palette;
}

TPalette OptimizedPaletteOfBitmap(const TBitmap& bitmap, int colorCount, int colorBits, bool withSystemColors) {
    TDIBReader reader(bitmap, pf24bit);
    return OptimizedPalette(reader.Bitmap(), colorCount, colorBits, withSystemColors);
}

} // namespace quorvix
