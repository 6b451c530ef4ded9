#include "ColorReduction.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ColorQuantizer.h"
#include "DibAccess.h"
#include "Ditherers.h"
#include "platform/Palettes.h"

namespace quorvix {

// Drives a whole reduction. ReductionPalette chooses the method's palette: fixed, quantised from
// the picture, or the caller's. CreateReductionLookup pairs that palette with a lookup, and each
// row is dithered to 8-bit indices in order, with EndRow between rows. ReduceToPalette writes a
// new surface, while ReduceToPaletteInPlace rewrites the bitmap's own block.
TPalette GreyPalette256() {
    TPalette palette(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette[static_cast<std::size_t>(i)] = {v, v, v, 4};
    }
    return palette;
}

TPalette SystemGreyPalette4() { return {{0, 0, 0, 4}, {128, 128, 128, 4}, {192, 192, 192, 4}, {255, 255, 255, 4}}; }

TPalette ReductionPalette(const TBitmap& bitmap24, TColorReduction method, const TPalette* customPalette,
                          int paletteBits) {
    switch (method) {
    case ReduceSystem20: return DefaultPalette20();
    case ReduceHalftone: return HalftonePalette();
    case ReduceSystemGrey: return SystemGreyPalette4();
    case ReduceBlackWhite: {
        TPalette p = BlackWhitePalette();
        // The entries are flagged 4, like the other fixed palettes.
        for (auto& e : p) e.peFlags = 4;
        return p;
    }
    case ReduceGrey256: return GreyPalette256();
    case ReduceWebSafe: return WebSafePalette();
    case ReduceOptimized:
        // paletteBits picks a power of two: 4 gives 16 entries, and values out of range are
        // clamped to 2 or 256 entries.
        return OptimizedPalette(bitmap24, 1 << std::clamp(paletteBits, 1, 8), 8, false);
    case ReduceOptimizedSystem: return OptimizedPalette(bitmap24, 256, 8, true);
    // A null custom palette gives an empty palette. The callers turn that into an empty surface
    // through the lookup's PaletteSize of 0.
    case ReduceCustomPalette: return customPalette ? *customPalette : TPalette{};
    case ReduceNone: break;
    }
    return {};
}

std::unique_ptr<TColorLookup> CreateReductionLookup(TColorReduction method, const TPalette& palette) {
    switch (method) {
    // Fixed palettes whose index is computed need no search. The quantised palette uses the cached
    // fast lookup, and every other palette uses the slow search.
    case ReduceBlackWhite: return std::make_unique<TMonochromeLookup>();
    case ReduceGrey256: return std::make_unique<TGrayScaleLookup>();
    case ReduceWebSafe: return std::make_unique<TNetscapeColorLookup>();
    case ReduceOptimized: return std::make_unique<TFastColorLookup>(palette);
    case ReduceSystem20:
    case ReduceHalftone:
    case ReduceSystemGrey:
    case ReduceOptimizedSystem:
    case ReduceCustomPalette: return std::make_unique<TSlowColorLookup>(palette);
    case ReduceNone: break;
    }
    return nullptr;
}

std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& bitmap, TColorReduction method, TDitherMode dither,
                                         const TPalette* customPalette, int paletteBits) {
    auto result = std::make_unique<TBitmap>();
    if (method == ReduceNone) {
        result->Assign(bitmap);
        result->SetPixelFormat(pf24bit);
        return result;
    }
    if (method > ReduceCustomPalette || dither > DitherBurkes) return result;

    // The palette and the rows come from a 24-bit view, which is a converted copy when the source
    // has another format.
    const TDIBReader reader(bitmap, pf24bit);
    const TBitmap& source = reader.Bitmap();
    const TPalette palette = ReductionPalette(source, method, customPalette, paletteBits);
    const std::unique_ptr<TColorLookup> lookup = CreateReductionLookup(method, palette);
    if (!lookup || lookup->PaletteSize <= 0) return result;
    const std::unique_ptr<TDitherEngine> ditherer = CreateDitherer(dither, source.Width(), *lookup);

    // The writer sizes result to the source and gives it the 256-entry colour table made from the
    // palette.
    TDIBWriter writer(*result, &palette, source.Height(), source.Width(), pf8bit);
    for (int y = 0; y < source.Height(); ++y) {
        ditherer->DitherRow(reader.ScanLine(y), writer.ScanLine(y));
        // EndRow must follow each row, because it reverses the scan direction and moves the
        // gathered errors on to the next row.
        ditherer->EndRow();
    }
    return result;
}

void ReduceToPaletteInPlace(TBitmap& bitmap, TColorReduction method, TDitherMode dither,
                            const TPalette* customPalette, int paletteBits) {
    // An empty bitmap is left as it is, even for method or dither values that would empty any
    // other bitmap.
    if (bitmap.Empty()) return;
    if (method > ReduceCustomPalette || dither > DitherBurkes) {
        bitmap.Assign(TBitmap());
        return;
    }
    // The bitmap is converted to 24 bits before the ReduceNone check, so ReduceNone also leaves a
    // 24-bit surface, as the other form does.
    bitmap.SetPixelFormat(pf24bit);
    if (method == ReduceNone) return;

    const TPalette palette = ReductionPalette(bitmap, method, customPalette, paletteBits);
    const std::unique_ptr<TColorLookup> lookup = CreateReductionLookup(method, palette);
    if (!lookup || lookup->PaletteSize <= 0) {
        bitmap.Assign(TBitmap());
        return;
    }
    const std::unique_ptr<TDitherEngine> ditherer = CreateDitherer(dither, bitmap.Width(), *lookup);

    // Row y of the 8-bit surface ends at (y + 1) * stride8, never past where 24-bit row y + 1
    // starts; it does overlap its own source row, so each row is dithered aside first.
    const std::size_t stride8 = BytesPerScanline(bitmap.Width(), pf8bit);
    // Bytes past the width stay zero, since the ditherers write only columns 0 to width - 1.
    std::vector<std::uint8_t> indices(stride8, 0);
    std::uint8_t* block = bitmap.ScanLine(0);
    for (int y = 0; y < bitmap.Height(); ++y) {
        ditherer->DitherRow(bitmap.ScanLine(y), indices.data());
        ditherer->EndRow();
        std::memcpy(block + static_cast<std::size_t>(y) * stride8, indices.data(), stride8);
    }
    // ColorTable256 gives the same table that the writer of the other form sets.
    bitmap.ReformatInPlace(pf8bit, ColorTable256(&palette));
}

} // namespace quorvix
