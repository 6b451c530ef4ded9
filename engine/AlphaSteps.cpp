/*
 * Moves a picture between the alpha forms a conversion meets. Associated alpha is divided out. A
 * transparent palette index is expanded to 32-bit binary alpha, or folded back in from a mask.
 * Partial alpha is cut at kAlphaThreshold, and anything else is composited over a background into
 * 24 bits. Each step rewrites the surface and the metadata fields Alpha, AssociatedAlpha and
 * TransparentIndex together, and ClearAlpha resets all three whenever CarriesAlpha finds nothing
 * to keep. Palette work goes through ReadIndices and WriteIndices, one byte a pixel, so it never
 * touches bit packing.
 */
#include "AlphaSteps.h"

#include <algorithm>
#include <vector>

#include "platform/AlphaBlend.h"
#include "platform/ByteOrder.h"
#include "platform/SystemColors.h"

namespace quorvix {

namespace {

// The palette indices of a 1-, 4- or 8-bit surface, one byte a pixel, rows top first.
std::vector<std::uint8_t> ReadIndices(const TBitmap& bitmap) {
    const auto width = static_cast<std::size_t>(bitmap.Width());
    const auto bits = static_cast<unsigned>(BitsPerPixel(bitmap.PixelFormat()));
    // The buffer holds Width x Height bytes, with row y starting at y * width. WriteIndices,
    // TransparencyMask and AddTransparentIndex all index into this layout.
    std::vector<std::uint8_t> indices(width * static_cast<std::size_t>(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        UnpackIndices(bitmap.ScanLine(y), bits, 0, width, indices.data() + static_cast<std::size_t>(y) * width);
    return indices;
}

// Packs one byte a pixel into the rows of a 1-, 4- or 8-bit surface of the same size.
void WriteIndices(TBitmap& bitmap, std::span<const std::uint8_t> indices) {
    const auto width = static_cast<std::size_t>(bitmap.Width());
    const auto bits = static_cast<unsigned>(BitsPerPixel(bitmap.PixelFormat()));
    // Pixels per byte: 8 at 1 bit and 2 at 4 bits. 8-bit rows are copied whole below.
    const unsigned perByte = 8 / bits;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* in = indices.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* row = bitmap.ScanLine(y);
        if (bits == 8) {
            std::copy_n(in, width, row);
            continue;
        }
        // The packed bytes of the row are zeroed first because pixels are ORed in; a width of 5 at
        // 1 bit clears one byte. Each index is expected to fit in bits.
        std::fill_n(row, (width + perByte - 1) / perByte, std::uint8_t{0});
        // The first pixel takes the highest bits: at 4 bits, x = 0 shifts by 8 - 4*1 = 4 and x = 1
        // shifts by 0.
        for (std::size_t x = 0; x < width; ++x)
            row[x / perByte] |= static_cast<std::uint8_t>(in[x] << (8 - bits * (x % perByte + 1)));
    }
}

// Resets the three alpha fields to those of an opaque picture; TransparentIndex -1 means no
// transparent entry.
void ClearAlpha(TPictureMetadata& metadata) {
    metadata.Alpha = TAlphaKind::None;
    metadata.AssociatedAlpha = false;
    metadata.TransparentIndex = -1;
}

// Colours multiplied by alpha become straight: each is divided by alpha, rounded to nearest;
// fully transparent pixels become colour 0.
void DivideAlpha(TBitmap& bitmap) {
    const int width = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            // Rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour
            // above its alpha would pass 255 and is capped.
            for (int k = 0; k < 3; ++k)
                p[k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[k] * 255u + a / 2) / a));
        }
    }
}

// Alpha below the threshold becomes fully transparent (all four bytes 0); any other level is
// composited over background and made opaque. Answers whether a transparent pixel is left.
bool ThresholdAlpha(TBitmap& bitmap, TColor background) {
    const TColor rgb = ColorToRGB(background);
    // The bytes of a 32-bit row run blue, green, red, alpha, so the background is split in that
    // order.
    const std::uint8_t under[3] = {GetBValue(rgb), GetGValue(rgb), GetRValue(rgb)};
    const int width = bitmap.Width();
    bool anyTransparent = false;
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            // With a threshold of 128, alpha 127 drops to transparent and alpha 128 is blended
            // over the background.
            if (a < kAlphaThreshold) {
                p[0] = p[1] = p[2] = p[3] = 0;
                anyTransparent = true;
                continue;
            }
            for (int k = 0; k < 3; ++k) p[k] = BlendChannel(a, p[k], under[k]);
            p[3] = 255;
        }
    }
    return anyTransparent;
}

// Picks the smallest indexed format that holds entries and is not narrower than atLeast. 3 entries
// from pf1bit give pf4bit, 17 entries give pf8bit, and an 8-bit surface stays 8-bit.
TPixelFormat IndexedFormatFor(std::size_t entries, TPixelFormat atLeast) {
    if (entries <= 2 && atLeast == pf1bit) return pf1bit;
    if (entries <= 16 && atLeast != pf8bit) return pf4bit;
    return pf8bit;
}

} // namespace

void SetAlpha(TBitmap& bitmap, const TRect& rect, std::uint8_t alpha) {
    // Only a 32-bit surface has an alpha byte. Right and Bottom are exclusive, and a rect outside
    // the surface leaves the loops empty.
    if (bitmap.PixelFormat() != pf32bit) return;
    const int left = std::max(rect.Left, 0), right = std::min(rect.Right, bitmap.Width());
    const int top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, bitmap.Height());
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* p = bitmap.ScanLine(y);
        for (int x = left; x < right; ++x) p[4 * x + 3] = alpha;
    }
}

TColor AlphaBackground(const ConversionSettings& s) { return ColorToRGB(s.FillColor.value_or(clWhite)); }

void MakeAlphaStraight(WorkingPicture& work) {
    TPictureMetadata& metadata = work.Metadata;
    // With no surface, or no alpha that CarriesAlpha accepts, the fields are reset so later steps
    // see an opaque picture.
    if (!work.OverWhite || !CarriesAlpha(*work.OverWhite, metadata)) {
        ClearAlpha(metadata);
        return;
    }
    // An indexed surface keeps its TransparentIndex, whose transparency is binary and never
    // associated.
    if (IsIndexed(work.OverWhite->PixelFormat())) {
        metadata.Alpha = TAlphaKind::Binary;
        metadata.AssociatedAlpha = false;
        return;
    }
    metadata.TransparentIndex = -1;
    // The division must come before AssociatedAlpha is cleared, because the flag tells whether the
    // colours are still multiplied.
    if (metadata.AssociatedAlpha) DivideAlpha(*work.OverWhite);
    metadata.AssociatedAlpha = false;
}

void ExpandIndexedAlpha(TBitmap& bitmap, TPictureMetadata& metadata) {
    if (!IndexedWithTransparency(bitmap, metadata)) return;
    const auto transparent = static_cast<std::uint8_t>(metadata.TransparentIndex);
    // Transparency follows the index, not the colour, so another entry of the same colour stays
    // opaque.
    const std::vector<std::uint8_t> indices = ReadIndices(bitmap);
    const auto width = static_cast<std::size_t>(bitmap.Width());
    TBitmap expanded;
    expanded.SetPixelFormat(pf32bit);
    expanded.SetSize(bitmap.Width(), bitmap.Height());
    std::vector<std::uint8_t> bgr(3 * width);
    for (int y = 0; y < bitmap.Height(); ++y) {
        bitmap.ReadRowBGR(y, 0, bitmap.Width(), bgr.data());
        const std::uint8_t* index = indices.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* p = expanded.ScanLine(y);
        for (std::size_t x = 0; x < width; ++x, p += 4) {
            if (index[x] == transparent) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            p[0] = bgr[3 * x];
            p[1] = bgr[3 * x + 1];
            p[2] = bgr[3 * x + 2];
            p[3] = 255;
        }
    }
    // The 32-bit copy replaces the surface, and its alpha is no longer tied to a palette entry.
    bitmap.TakeOver(expanded);
    metadata.Alpha = TAlphaKind::Binary;
    metadata.TransparentIndex = -1;
}

void FlattenAlpha(TBitmap& bitmap, TPictureMetadata& metadata, TColor background) {
    if (!CarriesAlpha(bitmap, metadata)) {
        ClearAlpha(metadata);
        return;
    }
    const TColor rgb = ColorToRGB(background);
    const std::uint8_t blue = GetBValue(rgb), green = GetGValue(rgb), red = GetRValue(rgb);
    const auto width = static_cast<std::size_t>(bitmap.Width());
    TBitmap flat;
    flat.SetPixelFormat(pf24bit);
    flat.SetSize(bitmap.Width(), bitmap.Height());
    // A 32-bit surface is blended row by row into the 24-bit copy; the other branch reads palette
    // indices.
    if (bitmap.PixelFormat() == pf32bit) {
        for (int y = 0; y < bitmap.Height(); ++y) BlendOverColour(bitmap.ScanLine(y), flat.ScanLine(y), width, blue, green, red);
    } else {
        const auto transparent = static_cast<std::uint8_t>(metadata.TransparentIndex);
        const std::vector<std::uint8_t> indices = ReadIndices(bitmap);
        for (int y = 0; y < bitmap.Height(); ++y) {
            std::uint8_t* p = flat.ScanLine(y);
            // The row's palette colours go straight into the 24-bit row, then the pixels of the
            // transparent index are overwritten with the background.
            bitmap.ReadRowBGR(y, 0, bitmap.Width(), p);
            const std::uint8_t* index = indices.data() + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x, p += 3)
                if (index[x] == transparent) p[0] = blue, p[1] = green, p[2] = red;
        }
    }
    bitmap.TakeOver(flat);
    ClearAlpha(metadata);
}

std::vector<std::uint8_t> TransparencyMask(const TBitmap& bitmap, const TPictureMetadata& metadata) {
    const auto width = static_cast<std::size_t>(bitmap.Width());
    // An indexed surface marks the pixels of the transparent index, reusing the index buffer, so
    // both kinds of mask have the same layout.
    if (IndexedWithTransparency(bitmap, metadata)) {
        std::vector<std::uint8_t> mask = ReadIndices(bitmap);
        const auto transparent = static_cast<std::uint8_t>(metadata.TransparentIndex);
        for (std::uint8_t& m : mask) m = m == transparent;
        return mask;
    }
    std::vector<std::uint8_t> mask(width * static_cast<std::size_t>(bitmap.Height()), 0);
    // A surface without a 32-bit alpha byte, or whose metadata has no alpha, gives an all-zero
    // mask. ChangeBitDepth takes the mask before FlattenAlpha clears these fields.
    if (bitmap.PixelFormat() != pf32bit || !metadata.HasAlpha()) return mask;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* p = bitmap.ScanLine(y);
        std::uint8_t* m = mask.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) m[x] = p[4 * x + 3] < kAlphaThreshold;
    }
    return mask;
}

bool AddTransparentIndex(TBitmap& bitmap, TPictureMetadata& metadata, std::span<const std::uint8_t> mask,
                         TColor background) {
    if (!IsIndexed(bitmap.PixelFormat())) return false;
    std::vector<std::uint8_t> indices = ReadIndices(bitmap);
    // A mask of another size, or one that marks no pixel, changes nothing.
    if (mask.size() != indices.size() || std::none_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; }))
        return false;
    TPalette palette = bitmap.Palette();
    // An entry no kept pixel uses can serve; else one is added.
    std::vector<bool> used(256, false);
    // Only pixels that stay visible claim their entry. An entry used only by masked pixels is
    // free, since all of those pixels move to the chosen entry.
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (!mask[i]) used[indices[i]] = true;
    std::size_t entry = 0;
    while (entry < palette.size() && used[entry]) ++entry;
    // All 256 entries are held by visible pixels, so no spare entry can be made.
    if (entry == 256) return false;
    // Every existing entry is in use but the palette has fewer than 256: one is appended. For
    // example, a 1-bit surface with both entries visible gets entry 2.
    if (entry == palette.size()) palette.emplace_back();
    palette[entry] = ToPaletteEntry(ColorToRGB(background));
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (mask[i]) indices[i] = static_cast<std::uint8_t>(entry);

    // Continuing the example, 3 entries at pf1bit need pf4bit, so the surface is reshaped.
    // WriteIndices then rewrites every pixel, whatever Reshape did to them.
    const TPixelFormat format = IndexedFormatFor(palette.size(), bitmap.PixelFormat());
    if (format != bitmap.PixelFormat())
        bitmap.Reshape(bitmap.Width(), bitmap.Height(), format, palette);
    else
        bitmap.SetPalette(palette);
    WriteIndices(bitmap, indices);
    metadata.Alpha = TAlphaKind::Binary;
    metadata.AssociatedAlpha = false;
    metadata.TransparentIndex = static_cast<int>(entry);
    return true;
}

void AdaptAlphaForOutput(WorkingPicture& work, const WriterCapabilities& holds, const ConversionSettings& s,
                         ConsoleReporter&) {
    if (!work.OverWhite) return;
    TBitmap& bitmap = *work.OverWhite;
    TPictureMetadata& metadata = work.Metadata;
    if (!CarriesAlpha(bitmap, metadata)) {
        ClearAlpha(metadata);
        return;
    }
    const TColor background = AlphaBackground(s);
    // An indexed surface is kept when the writer holds a transparent index and flattened when it
    // holds no alpha. Otherwise it is expanded to 32-bit binary alpha before the switch below.
    if (IsIndexed(bitmap.PixelFormat())) {
        if (holds.IndexedAlpha) return;
        if (holds.Alpha == TAlphaKind::None) {
            FlattenAlpha(bitmap, metadata, background);
            return;
        }
        ExpandIndexedAlpha(bitmap, metadata);
    }
    // The 32-bit surface now meets the writer's alpha kind: flattened for None, cut to binary for
    // Binary, kept as it is for Full.
    switch (holds.Alpha) {
    case TAlphaKind::None: FlattenAlpha(bitmap, metadata, background); break;
    case TAlphaKind::Binary:
        // Nothing transparent left: the picture is written as an opaque one.
        if (ThresholdAlpha(bitmap, background))
            metadata.Alpha = TAlphaKind::Binary;
        else
            FlattenAlpha(bitmap, metadata, background);
        break;
    case TAlphaKind::Full: break;
    }
}

} // namespace quorvix
