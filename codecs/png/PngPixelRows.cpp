/*
 * Turns rows in the TPngRowLayout formats into blue, green, red pixels, either painted onto
 * existing pixels or copied out with straight alpha. FindPngRowLayout picks a layout from the
 * header values and the measured pixel size, and the caller then passes that layout to PaintPngRow
 * or ExtractPngRow for each row. Both dispatch to one template instance per layout, with the
 * colour count, the presence of alpha and the sample width fixed at compile time, so the per-pixel
 * loop holds no layout branches. Both reduce every sample to 8 bits through Sample, so painting
 * and extraction agree on each value.
 */
#include "PngPixelRows.h"

#include "platform/AlphaBlend.h"
#include "platform/ByteOrder.h"

namespace quorvix {

namespace {

// PNG colour types.
constexpr int ctGrey = 0;
// Colour type 3 (palette) has no constant here, so such rows reach FindPngRowLayout's pixel-size
// fallback.
constexpr int ctRgb = 2;
constexpr int ctGreyAlpha = 4;
constexpr int ctRgbAlpha = 6;

// One sample of an 8-bit or a little-endian 16-bit row, rounded to 8 bits.
template <bool Wide>
inline unsigned Sample(const std::uint8_t* p) {
    // Rounds to nearest: 65535 gives 255, 32768 gives 128, 128 gives 0 and 129 gives 1. The
    // largest sum, 65535 x 255 + 32767, stays below 2^24, so unsigned cannot overflow.
    if constexpr (Wide) {
        const unsigned v = GetU16LE({p, 2}, 0);
        return (v * 255u + 32767u) / 65535u;
    } else {
        return *p;
    }
}

// The rows hold alpha inverted: o = 255 - alpha.
inline std::uint8_t Blend(unsigned inverseAlpha, unsigned oldValue, unsigned newValue) {
    // The stored value is turned back into real alpha, so BlendChannel weights newValue by that
    // alpha and oldValue by o.
    return BlendChannel(255u - inverseAlpha, newValue, oldValue);
}

// Colour channels (1 grey or 3 red-green-blue) with or without alpha, in 8 or 16 bits.
template <int Colours, bool Alpha, bool Wide>
void PaintRow(const std::uint8_t* src, std::uint8_t* bgr, int count) {
    constexpr int sampleBytes = Wide ? 2 : 1;
    // The source stride: Rgba16 gives (3 + 1) x 2 = 8 bytes and GreyAlpha8 gives 2, while the
    // destination always steps 3 bytes.
    constexpr int pixelBytes = (Colours + (Alpha ? 1 : 0)) * sampleBytes;
    for (int i = 0; i < count; ++i, src += pixelBytes, bgr += 3) {
        unsigned r, g, b;
        if constexpr (Colours == 1) {
            r = g = b = Sample<Wide>(src);
        } else {
            r = Sample<Wide>(src);
            g = Sample<Wide>(src + sampleBytes);
            b = Sample<Wide>(src + 2 * sampleBytes);
        }
        if constexpr (Alpha) {
            const unsigned o = Sample<Wide>(src + Colours * sampleBytes);
            // o is the inverted alpha: 255 is fully transparent, so the old pixel stays, and 0 is
            // opaque and falls through to the plain copy below, which layouts without alpha also
            // use.
            if (o == 255) continue;
            if (o != 0) {
                bgr[0] = Blend(o, bgr[0], b);
                bgr[1] = Blend(o, bgr[1], g);
                bgr[2] = Blend(o, bgr[2], r);
                continue;
            }
        }
        bgr[0] = static_cast<std::uint8_t>(b);
        bgr[1] = static_cast<std::uint8_t>(g);
        bgr[2] = static_cast<std::uint8_t>(r);
    }
}

// Same stride and sampling as PaintRow, but it writes 4 bytes per pixel and never reads the
// destination, so bgra needs no prior contents.
template <int Colours, bool Alpha, bool Wide>
void ExtractRow(const std::uint8_t* src, std::uint8_t* bgra, int count) {
    constexpr int sampleBytes = Wide ? 2 : 1;
    constexpr int pixelBytes = (Colours + (Alpha ? 1 : 0)) * sampleBytes;
    for (int i = 0; i < count; ++i, src += pixelBytes, bgra += 4) {
        if constexpr (Colours == 1) {
            bgra[0] = bgra[1] = bgra[2] = static_cast<std::uint8_t>(Sample<Wide>(src));
        } else {
            bgra[0] = static_cast<std::uint8_t>(Sample<Wide>(src + 2 * sampleBytes));
            bgra[1] = static_cast<std::uint8_t>(Sample<Wide>(src + sampleBytes));
            bgra[2] = static_cast<std::uint8_t>(Sample<Wide>(src));
        }
        // The inverted alpha is rounded first, exactly as the painter rounds it.
        if constexpr (Alpha)
            bgra[3] = static_cast<std::uint8_t>(255u - Sample<Wide>(src + Colours * sampleBytes));
        else
            bgra[3] = 255;
    }
}

} // namespace

// Depths other than 8 and 16, and colour type 3, find no layout here and take the pixel-size
// fallback. A layout that is found must match bytesPerPixel exactly: colour type 0 at depth 8 with
// 2 bytes per pixel gives nothing, not a fallback.
std::optional<TPngRowLayout> FindPngRowLayout(int colorType, int bitDepth, int bytesPerPixel) {
    using enum TPngRowLayout;
    std::optional<TPngRowLayout> layout;
    if (bitDepth == 8 || bitDepth == 16) {
        const bool wide = bitDepth == 16;
        switch (colorType) {
        case ctGrey: layout = wide ? Grey16 : Grey8; break;
        case ctGreyAlpha: layout = wide ? GreyAlpha16 : GreyAlpha8; break;
        case ctRgb: layout = wide ? Rgb16 : Rgb8; break;
        case ctRgbAlpha: layout = wide ? Rgba16 : Rgba8; break;
        default: break;
        }
    }
    if (!layout) {
        if (bytesPerPixel == 3) return Rgb8;
        if (bytesPerPixel == 4) return Rgba8;
        return std::nullopt;
    }
    if (BytesPerPixelOf(*layout) != bytesPerPixel) return std::nullopt;
    return layout;
}

// Colour channels plus any alpha, times 1 or 2 bytes per sample.
int BytesPerPixelOf(TPngRowLayout layout) {
    switch (layout) {
    case TPngRowLayout::Grey8: return 1;
    case TPngRowLayout::Grey16:
    case TPngRowLayout::GreyAlpha8: return 2;
    case TPngRowLayout::Rgb8: return 3;
    case TPngRowLayout::GreyAlpha16:
    case TPngRowLayout::Rgba8: return 4;
    case TPngRowLayout::Rgb16: return 6;
    case TPngRowLayout::Rgba16: return 8;
    }
    // Reached only for a value outside the eight enumerators.
    return 0;
}

bool HasAlpha(TPngRowLayout layout) {
    using enum TPngRowLayout;
    return layout == GreyAlpha8 || layout == GreyAlpha16 || layout == Rgba8 || layout == Rgba16;
}

// src must hold count pixels of BytesPerPixelOf(layout) bytes and bgr must hold count x 3 bytes; a
// value outside the enumerators paints nothing.
void PaintPngRow(TPngRowLayout layout, const std::uint8_t* src, std::uint8_t* bgr, int count) {
    switch (layout) {
    case TPngRowLayout::Grey8: PaintRow<1, false, false>(src, bgr, count); break;
    case TPngRowLayout::Grey16: PaintRow<1, false, true>(src, bgr, count); break;
    case TPngRowLayout::GreyAlpha8: PaintRow<1, true, false>(src, bgr, count); break;
    case TPngRowLayout::GreyAlpha16: PaintRow<1, true, true>(src, bgr, count); break;
    case TPngRowLayout::Rgb8: PaintRow<3, false, false>(src, bgr, count); break;
    case TPngRowLayout::Rgb16: PaintRow<3, false, true>(src, bgr, count); break;
    case TPngRowLayout::Rgba8: PaintRow<3, true, false>(src, bgr, count); break;
    case TPngRowLayout::Rgba16: PaintRow<3, true, true>(src, bgr, count); break;
    }
}

// Same dispatch as PaintPngRow; bgra must hold count x 4 bytes.
void ExtractPngRow(TPngRowLayout layout, const std::uint8_t* src, std::uint8_t* bgra, int count) {
    switch (layout) {
    case TPngRowLayout::Grey8: ExtractRow<1, false, false>(src, bgra, count); break;
    case TPngRowLayout::Grey16: ExtractRow<1, false, true>(src, bgra, count); break;
    case TPngRowLayout::GreyAlpha8: ExtractRow<1, true, false>(src, bgra, count); break;
    case TPngRowLayout::GreyAlpha16: ExtractRow<1, true, true>(src, bgra, count); break;
    case TPngRowLayout::Rgb8: ExtractRow<3, false, false>(src, bgra, count); break;
    case TPngRowLayout::Rgb16: ExtractRow<3, false, true>(src, bgra, count); break;
    case TPngRowLayout::Rgba8: ExtractRow<3, true, false>(src, bgra, count); break;
    case TPngRowLayout::Rgba16: ExtractRow<3, true, true>(src, bgra, count); break;
    }
}

} // namespace quorvix
