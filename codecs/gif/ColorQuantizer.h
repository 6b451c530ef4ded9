// Octree colour quantiser and the optimised palettes built with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Bitmap.h"
#include "platform/Types.h"

namespace quorvix {

class TDIBReader;

struct TOctreeNode {
    bool LeafNode = false;
    std::int32_t Hits = 0;
    // Channel sums are 64-bit so that large single-colour areas cannot overflow them.
    std::int64_t RedTotal = 0, GreenTotal = 0, BlueTotal = 0;
    TOctreeNode* NextReducible = nullptr;
    std::array<std::unique_ptr<TOctreeNode>, 8> Children;
};

class TColorQuantizer {
public:
    // maxColors leaves at most, colorBits levels (1 to 8).
    TColorQuantizer(int maxColors, int colorBits);
    ~TColorQuantizer();
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    // Adds every pixel of a 24-bit surface, rows from the top, pixels from the left.
    void ProcessImage(const TBitmap& bitmap24);
    void AddColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // The leaves depth first, children in index order: the averaged colours.
    TPalette ColorTable() const;
    int Leaves() const { return leaves_; }

private:
    std::unique_ptr<TOctreeNode> NewNode(int level);
    // Adds one colour; answers its leaf, or nullptr when a reduction followed.
    TOctreeNode* AddToTree(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // Merges the children of the deepest reducible node; false when nothing is left to merge.
    bool Reduce();

    std::unique_ptr<TOctreeNode> root_;
    int leaves_ = 0;
    std::array<TOctreeNode*, 9> reducibleLists_{};
    int colorLimit_;
    int leafDepth_;
};

// Palette of colorCount entries (1 to 256) whose entries are the quantised colours of a 24-bit
// surface, padded with black; with system colours, 256 entries: the 20 stock colours at
// 0-9 and 246-255 and 236 quantised colours between them.
TPalette OptimizedPalette(const TBitmap& bitmap24, int colorCount, int colorBits, bool withSystemColors);
// Same for a surface of any format (read as 24 bits).
TPalette OptimizedPaletteOfBitmap(const TBitmap& bitmap, int colorCount, int colorBits, bool withSystemColors);

} // namespace quorvix
