/*
 * Builds each standard palette once, as a function-local static, and hands it out by reference; it
 * also searches a palette for the nearest colour. DefaultPalette20 and HalftonePalette are made
 * from the same two ten-entry static tables. HalftonePalette also copies WebSafePalette's cube, so
 * the first call to it builds both. StandardPalette picks one of these by indexed pixel format.
 */
#include "Palettes.h"

namespace quorvix {

namespace {

// Builds an entry from red, green and blue, with the fourth field always 0.
constexpr TPaletteEntry E(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 0}; }

// The stock 20-colour system palette: ten static colours at each end of a 256-entry palette.
const TPaletteEntry kStaticFirst[10] = {
    E(0x00, 0x00, 0x00), E(0x80, 0x00, 0x00), E(0x00, 0x80, 0x00), E(0x80, 0x80, 0x00), E(0x00, 0x00, 0x80),
    E(0x80, 0x00, 0x80), E(0x00, 0x80, 0x80), E(0xC0, 0xC0, 0xC0), E(0xC0, 0xDC, 0xC0), E(0xA6, 0xCA, 0xF0),
};
const TPaletteEntry kStaticLast[10] = {
    E(0xFF, 0xFB, 0xF0), E(0xA0, 0xA0, 0xA4), E(0x80, 0x80, 0x80), E(0xFF, 0x00, 0x00), E(0x00, 0xFF, 0x00),
    E(0xFF, 0xFF, 0x00), E(0x00, 0x00, 0xFF), E(0xFF, 0x00, 0xFF), E(0x00, 0xFF, 0xFF), E(0xFF, 0xFF, 0xFF),
};

} // namespace

const TPalette& BlackWhitePalette() {
    static const TPalette p = {E(0, 0, 0), E(0xFF, 0xFF, 0xFF)};
    return p;
}

const TPalette& Vga16Palette() {
    static const TPalette p = {
        E(0x00, 0x00, 0x00), E(0x80, 0x00, 0x00), E(0x00, 0x80, 0x00), E(0x80, 0x80, 0x00),
        E(0x00, 0x00, 0x80), E(0x80, 0x00, 0x80), E(0x00, 0x80, 0x80), E(0xC0, 0xC0, 0xC0),
        E(0x80, 0x80, 0x80), E(0xFF, 0x00, 0x00), E(0x00, 0xFF, 0x00), E(0xFF, 0xFF, 0x00),
        E(0x00, 0x00, 0xFF), E(0xFF, 0x00, 0xFF), E(0x00, 0xFF, 0xFF), E(0xFF, 0xFF, 0xFF),
    };
    return p;
}

const TPalette& DefaultPalette20() {
    static const TPalette p = [] {
        // The ten first colours followed by the ten last ones, 20 entries in all.
        TPalette v(kStaticFirst, kStaticFirst + 10);
        v.insert(v.end(), kStaticLast, kStaticLast + 10);
        return v;
    }();
    return p;
}

const TPalette& WebSafePalette() {
    // Red varies slowest, blue fastest.
    static const TPalette p = [] {
        TPalette v;
        v.reserve(216);
        // Components step by 51, so index 0..5 gives 0, 51, ..., 255. The entry for (r, g, b) sits
        // at r * 36 + g * 6 + b; for example (1, 2, 3) is entry 57, holding 51, 102, 153.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    v.push_back(E(static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                                  static_cast<std::uint8_t>(b * 51)));
        return v;
    }();
    return p;
}

const TPalette& HalftonePalette() {
    // The first ten static colours, the 216-colour cube, 20 extra greys, the last ten static colours.
    static const TPalette p = [] {
        TPalette v(kStaticFirst, kStaticFirst + 10);
        const TPalette& cube = WebSafePalette();
        v.insert(v.end(), cube.begin(), cube.end());
        // The greys are k * 255 / 21 with truncation: k = 1 gives 12 and k = 20 gives 242. The
        // result is 10 + 216 + 20 + 10 = 256 entries.
        for (int k = 1; k <= 20; ++k) {
            const auto g = static_cast<std::uint8_t>(k * 255 / 21);
            v.push_back(E(g, g, g));
        }
        v.insert(v.end(), kStaticLast, kStaticLast + 10);
        return v;
    }();
    return p;
}

const TPalette& StandardPalette(TPixelFormat format) {
    // Formats other than 1, 4 and 8 bits get this empty palette, which lives as long as the
    // program.
    static const TPalette none;
    switch (format) {
    case pf1bit: return BlackWhitePalette();
    case pf4bit: return Vga16Palette();
    case pf8bit: return HalftonePalette();
    default: return none;
    }
}

std::uint8_t NearestPaletteIndex(const TPalette& palette, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    int best = 0;
    int bestDistance = 1 << 30;
    // Only the first 256 entries are searched, because the result must fit in a byte.
    const int n = static_cast<int>(palette.size() > 256 ? 256 : palette.size());
    for (int i = 0; i < n; ++i) {
        const int dr = palette[i].peRed - r;
        const int dg = palette[i].peGreen - g;
        const int db = palette[i].peBlue - b;
        const int d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the earlier entry on ties, and an exact match stops the
        // search at once.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(best);
}

} // namespace quorvix
