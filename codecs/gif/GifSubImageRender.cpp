// A frame as a bitmap (plain or dithered, with its transparency mask) and drawn onto a surface.
#include "GifSubImage.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "DibAccess.h"
#include "Ditherers.h"
#include "GifExtensions.h"
#include "GifGraphic.h"
#include "platform/Canvas.h"
#include "platform/MulDiv.h"
#include "platform/Palettes.h"

namespace quorvix {

const TPalette& TGIFSubImage::FramePaletteOf() {
    if (!FramePalette) {
        if (Image() && Image()->DoDither())
            FramePalette = WebSafePalette();
        else
            FramePalette = ActiveColorMap().ToPaletteHandle();
    }
    return *FramePalette;
}

TBitmap& TGIFSubImage::RenderFrame() {
    if (RenderedBitmap) return *RenderedBitmap;
    if (Empty()) {
        RenderedBitmap = std::make_unique<TBitmap>();
        RenderedBitmap->SetPixelFormat(pf8bit);
        RenderedBitmap->SetSize(Width(), Height());
        RenderedBitmap->SetPalette(FramePaletteOf());
        return *RenderedBitmap;
    }
    if (Image()) Image()->ReportProgress(psStarting, 0, "Rendering...");
    try {
        RenderedBitmap = (Image() && Image()->DoDither()) ? RenderDithered() : RenderPlain();
    } catch (...) {
        if (Image()) Image()->ReportProgress(psEnding, 0, "Rendering...");
        throw;
    }
    if (Image()) {
        Image()->ReportProgress(psEnding, 100, "Rendering...");
        if (Image()->PaletteWasChanged()) Image()->NotifyChanged();
    }
    return *RenderedBitmap;
}

namespace {

// The 1-bit transparency mask of a frame, built row by row while the frame is rendered: a set bit
// marks a pixel of the transparent index. Does nothing when no mask is wanted.
class TMaskBuilder {
public:
    TMaskBuilder(bool wanted, int transparent, int width, int height) : transparent_(transparent) {
        if (!wanted || transparent < 0) return;
        mask_ = std::make_unique<TBitmap>();
        mask_->SetPixelFormat(pf1bit);
        mask_->SetSize(width, height);
        mask_->SetPalette(BlackWhitePalette());
        for (int y = 0; y < height; ++y) std::memset(mask_->ScanLine(y), 0, mask_->RowBytes());
    }

    bool Active() const { return mask_ != nullptr; }

    // Marks the transparent pixels of row y (width indices at src); skip, when given, gets 1
    // for each of them and 0 for the others.
    void MarkRow(int y, const std::uint8_t* src, std::size_t width, std::uint8_t* skip) {
        if (!mask_) return;
        std::uint8_t* m = mask_->ScanLine(y);
        for (std::size_t x = 0; x < width; ++x) {
            const bool hit = src[x] == transparent_;
            if (skip) skip[x] = hit;
            if (hit) {
                m[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                any_ = true;
            }
        }
    }

    // The mask, or none when no pixel was transparent.
    std::unique_ptr<TBitmap> Take() { return any_ ? std::move(mask_) : nullptr; }

private:
    int transparent_;
    std::unique_ptr<TBitmap> mask_;
    bool any_ = false;
};

} // namespace

std::unique_ptr<TBitmap> TGIFSubImage::RenderPlain() {
    auto bitmap = std::make_unique<TBitmap>();
    TDIBWriter writer(*bitmap, &FramePaletteOf(), Height(), Width(), pf8bit);
    TMaskBuilder mask(MaskPending && IsTransparent, TransparentIndex(), Width(), Height());
    const auto width = static_cast<std::size_t>(Width());
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = PixelData.data() + static_cast<std::size_t>(y) * width;
        std::memcpy(writer.ScanLine(y), src, width);
        mask.MarkRow(y, src, width, nullptr);
        if (Image() && (y & 31) == 31) Image()->ReportProgress(psRunning, static_cast<int>(y * 100LL / Height()), "Rendering...");
    }
    KeepMask(mask.Take());
    return bitmap;
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderDithered() {
    auto bitmap = std::make_unique<TBitmap>();
    TDIBWriter writer(*bitmap, &FramePaletteOf(), Height(), Width(), pf8bit);
    TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer ditherer(Width(), lookup);

    // Colours of the active table; indices beyond it show entry 0.
    const TGIFColorMap& map = ActiveColorMap();
    std::array<TRGB, 256> colors{};
    for (int i = 0; i < 256; ++i) {
        const int at = i < map.Count() ? i : 0;
        if (map.Count() > 0) colors[static_cast<std::size_t>(i)] = {map[at].Red, map[at].Green, map[at].Blue};
    }

    const int transparent = TransparentIndex();
    TMaskBuilder mask(MaskPending && IsTransparent, transparent, Width(), Height());
    // Transparent pixels show the web-safe colour nearest to the transparent colour.
    std::uint8_t fill = 0;
    if (transparent >= 0) {
        TRGB out;
        const TRGB& c = colors[static_cast<std::size_t>(transparent)];
        fill = static_cast<std::uint8_t>(lookup.Pick(c.R, c.G, c.B, out));
    }
    const auto width = static_cast<std::size_t>(Width());
    std::vector<std::uint8_t> skip(width, 0);
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* src = PixelData.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* dst = writer.ScanLine(y);
        std::memset(dst, fill, width);
        mask.MarkRow(y, src, width, skip.data());
        ditherer.DitherIndexedRow(src, colors.data(), mask.Active() ? skip.data() : nullptr, dst);
        ditherer.EndRow();
    }
    KeepMask(mask.Take());
    return bitmap;
}

void TGIFSubImage::KeepMask(std::unique_ptr<TBitmap> mask) {
    if (!MaskPending) return;
    TransparencyMask = std::move(mask);
    MaskPending = false;
}

void TGIFSubImage::DrawFrame(TBitmap& target, const TRect& rect, bool transparent, bool tile) {
    if (tile || !Image()) {
        StretchFrame(target, rect, transparent, tile);
        return;
    }
    const int sw = Image()->Width(), sh = Image()->Height();
    auto scale = [](int value, int extent, int screen) { return static_cast<int>(MulDivNearest(value, extent, screen)); };
    const TRect place = Rect(rect.Left + scale(Left(), rect.Width(), sw), rect.Top + scale(Top(), rect.Height(), sh),
                             rect.Left + scale(Left() + Width(), rect.Width(), sw),
                             rect.Top + scale(Top() + Height(), rect.Height(), sh));
    StretchFrame(target, place, transparent, false);
}

void TGIFSubImage::StretchFrame(TBitmap& target, const TRect& rect, bool transparent, bool tile) {
    if (Empty()) return;
    // Unscaled onto a true-colour surface: straight from the indices through the palette,
    // which gives the same pixels as the rendered bitmap and its mask.
    if (!tile && rect.Width() == Width() && rect.Height() == Height() && target.PixelFormat() == pf24bit &&
        !(Image() && Image()->DoDither())) {
        BlitFrame(target, rect.Left, rect.Top, (transparent && IsTransparent) ? TransparentIndex() : -1);
        return;
    }
    // The mask is built together with the bitmap.
    if (transparent && IsTransparent && MaskPending) DropRenderedBitmap();
    TBitmap& bitmap = RenderFrame();
    const TBitmap* mask = (transparent && IsTransparent) ? TransparencyMask.get() : nullptr;
    if (!tile) {
        StretchCopy(target, rect, bitmap, mask);
        return;
    }
    const int sw = Image() ? std::max(1, Image()->Width()) : std::max(1, Width());
    const int sh = Image() ? std::max(1, Image()->Height()) : std::max(1, Height());
    for (int y = rect.Top + Top(); y < rect.Bottom; y += sh)
        for (int x = rect.Left + Left(); x < rect.Right; x += sw)
            StretchCopy(target, Rect(x, y, x + Width(), y + Height()), bitmap, mask);
}

void TGIFSubImage::BlitFrame(TBitmap& target, int left, int top, int transparent) {
    const int x0 = std::max(left, 0), x1 = std::min(left + Width(), target.Width());
    const int y0 = std::max(top, 0), y1 = std::min(top + Height(), target.Height());
    if (x1 <= x0 || y1 <= y0) return;
    // Blue, green, red of every index; indices beyond the palette are black.
    std::array<std::array<std::uint8_t, 3>, 256> colors{};
    const TPalette& palette = FramePaletteOf();
    for (std::size_t i = 0; i < std::min<std::size_t>(palette.size(), 256); ++i)
        colors[i] = {palette[i].peBlue, palette[i].peGreen, palette[i].peRed};
    const auto width = static_cast<std::size_t>(Width());
    const auto count = static_cast<std::size_t>(x1 - x0);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* src = PixelData.data() + static_cast<std::size_t>(y - top) * width + (x0 - left);
        std::uint8_t* dst = target.ScanLine(y) + 3 * static_cast<std::size_t>(x0);
        // An index equals transparent only when transparent is not negative: such pixels are
        // left alone, so the target shows through.
        for (std::size_t x = 0; x < count; ++x, dst += 3) {
            if (src[x] == transparent) continue;
            const auto& c = colors[src[x]];
            dst[0] = c[0];
            dst[1] = c[1];
            dst[2] = c[2];
        }
    }
}

} // namespace quorvix
