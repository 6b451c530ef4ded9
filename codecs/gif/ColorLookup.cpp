/*
 * Builds the two lookups that search a palette. Both copy at most the first 256 palette entries as
 * RGB triples, which Pick reports as the chosen colour. The fast one also seeds its cell cache
 * with each palette colour's own index, and the slow one keeps the cut palette for
 * NearestPaletteIndex.
 */
#include "ColorLookup.h"

#include <algorithm>

#include "platform/Palettes.h"

namespace quorvix {

namespace {
std::vector<TRGB> EntriesOf(const TPalette& palette) {
    const std::size_t n = std::min<std::size_t>(palette.size(), 256);
    std::vector<TRGB> entries(n);
    for (std::size_t i = 0; i < n; ++i) entries[i] = {palette[i].peRed, palette[i].peGreen, palette[i].peBlue};
    return entries;
}
} // namespace

TFastColorLookup::TFastColorLookup(const TPalette& palette)
    : TColorLookup(Kind::Fast, static_cast<int>(std::min<std::size_t>(palette.size(), 256))),
      entries_(EntriesOf(palette)),
      cache_(32768, -1) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TRGB& e = entries_[i];
        // Entry (200, 100, 50) lands in cell 6 * 1024 + 12 * 32 + 25 = 6553, and the first entry
        // that lands in a cell keeps it.
        std::int16_t& cell = cache_[(e.B >> 3) * 1024 + (e.G >> 3) * 32 + (e.R >> 3)];
        if (cell < 0) cell = static_cast<std::int16_t>(i);
    }
}

int TFastColorLookup::Search(int r, int g, int b) const {
    int best = 0;
    // This starts above the largest possible sum, 3 * 255, so the first entry is always taken, and
    // the strict < keeps the earliest entry on ties.
    int bestDistance = 0x30000;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TRGB& e = entries_[i];
        const int d = std::abs(e.R - r) + std::abs(e.G - g) + std::abs(e.B - b);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

TSlowColorLookup::TSlowColorLookup(const TPalette& palette)
    : TColorLookup(Kind::Slow, static_cast<int>(std::min<std::size_t>(palette.size(), 256))),
      palette_(palette.begin(), palette.begin() + std::min<std::size_t>(palette.size(), 256)),
      entries_(EntriesOf(palette)),
      cache_(kCacheSize) {}

int TSlowColorLookup::Search(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    return NearestPaletteIndex(palette_, r, g, b);
}

} // namespace quorvix
