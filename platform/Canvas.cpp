/*
 * TCanvas forwards pixel access and fills to its bitmap, and graphics paint themselves through it.
 * FillRect clips the rectangle and writes one prepared blue-green-red row into every covered row.
 * StretchCopy maps each clipped destination column and row to a source one by integer scaling. It
 * copies scan lines directly when both bitmaps are 24-bit and unmasked, and otherwise moves rows
 * through ReadRowBGR and WriteRowBGR, reading each source row once.
 */
#include "Canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "Graphic.h"
#include "SystemColors.h"

namespace quorvix {

TColor TCanvas::Pixel(int x, int y) const {
    // Only in-range coordinates reach surface_.Pixel; everything else gives -1.
    if (x < 0 || y < 0 || x >= surface_.Width() || y >= surface_.Height()) return -1;
    return surface_.Pixel(x, y);
}

void TCanvas::SetPixel(int x, int y, TColor color) { surface_.SetPixel(x, y, ColorToRGB(color)); }

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
    if (graphic.Empty()) return;
    // The target rectangle is the graphic's own size, so Draw never scales.
    graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
    if (graphic.Empty()) return;
    graphic.Draw(*this, rect);
}

void TCanvas::FillRect(const TRect& rect) {
    if (Brush.Style == bsClear) return;
    const int left = std::max(rect.Left, 0);
    const int top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, surface_.Width());
    const int bottom = std::min(rect.Bottom, surface_.Height());
    // Catches inverted rectangles as well as ones wholly off the surface.
    if (right <= left || bottom <= top) return;
    const TColor color = ColorToRGB(Brush.Color);
    const int count = right - left;
    // The row is built once and written to every row from top to bottom.
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        bgr[3 * i] = GetBValue(color);
        bgr[3 * i + 1] = GetGValue(color);
        bgr[3 * i + 2] = GetRValue(color);
    }
    for (int y = top; y < bottom; ++y) surface_.WriteRowBGR(y, left, count, bgr.data());
}

void StretchCopy(TBitmap& dst, const TRect& rect, const TBitmap& src, const TBitmap* mask) {
    const int dstW = rect.Width();
    const int dstH = rect.Height();
    const int srcW = src.Width();
    const int srcH = src.Height();
    // Rejecting zero sizes also keeps the divisions by dstW and dstH below from dividing by zero.
    if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0) return;
    const int left = std::max(rect.Left, 0);
    const int right = std::min(rect.Right, dst.Width());
    const int top = std::max(rect.Top, 0);
    const int bottom = std::min(rect.Bottom, dst.Height());
    if (right <= left || bottom <= top) return;
    // A mask of another size is ignored, and src is copied unmasked.
    const bool useMask = mask && mask->Width() == srcW && mask->Height() == srcH;

    const int count = right - left;
    std::vector<int> column(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        column[i] = static_cast<int>(static_cast<std::int64_t>(left + i - rect.Left) * srcW / dstW);

    const bool direct24 = !useMask && src.PixelFormat() == pf24bit && dst.PixelFormat() == pf24bit;
    std::vector<std::uint8_t> srcRow(static_cast<std::size_t>(srcW) * 3);
    std::vector<std::uint8_t> maskRow(useMask ? static_cast<std::size_t>(srcW) * 3 : 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 3);
    // When stretching upward, neighbouring destination rows share sy, so the source row is read
    // again only when sy changes.
    int loadedRow = -1;
    for (int y = top; y < bottom; ++y) {
        const int sy = static_cast<int>(static_cast<std::int64_t>(y - rect.Top) * srcH / dstH);
        if (direct24) {
            const std::uint8_t* s = src.ScanLine(sy);
            std::uint8_t* d = dst.ScanLine(y) + 3 * static_cast<std::size_t>(left);
            for (int i = 0; i < count; ++i) std::memcpy(d + 3 * i, s + 3 * static_cast<std::size_t>(column[i]), 3);
            continue;
        }
        if (sy != loadedRow) {
            src.ReadRowBGR(sy, 0, srcW, srcRow.data());
            if (useMask) mask->ReadRowBGR(sy, 0, srcW, maskRow.data());
            loadedRow = sy;
        }
        // Starting from the destination row lets masked-out pixels be written back unchanged.
        if (useMask) dst.ReadRowBGR(y, left, count, out.data());
        for (int i = 0; i < count; ++i) {
            const std::size_t s = 3 * static_cast<std::size_t>(column[i]);
            // Only the mask pixel's first (blue) byte is tested.
            if (useMask && maskRow[s] != 0) continue;  // transparent: keep the destination pixel
            std::memcpy(out.data() + 3 * i, srcRow.data() + s, 3);
        }
        dst.WriteRowBGR(y, left, count, out.data());
    }
}

} // namespace quorvix
