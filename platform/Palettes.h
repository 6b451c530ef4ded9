// Standard palettes and nearest-colour search.
#pragma once

#include <cstdint>

#include "Types.h"

namespace quorvix {

const TPalette& BlackWhitePalette();    // black, white
const TPalette& Vga16Palette();         // the 16 standard colours in their usual order
const TPalette& DefaultPalette20();     // the stock 20-colour system palette
const TPalette& HalftonePalette();      // 256 entries: the 20 static colours, a 6x6x6 cube, greys
const TPalette& WebSafePalette();       // the 216 colours with components 0, 51, ..., 255
// Palette a surface gets when it is converted to an indexed format.
const TPalette& StandardPalette(TPixelFormat format);

// Index of the entry with the smallest squared RGB distance; the first entry wins ties.
// An empty palette gives 0.
std::uint8_t NearestPaletteIndex(const TPalette& palette, std::uint8_t r, std::uint8_t g, std::uint8_t b);

} // namespace quorvix
