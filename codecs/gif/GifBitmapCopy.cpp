/*
 * Copies and fills rectangular areas of bitmap surfaces row by row in blue-green-red byte order,
 * always clipping the destination to its surface. CopyArea uses raw row copies for same-size
 * 24-bit surfaces; otherwise it maps each destination pixel to a source pixel by integer
 * nearest-neighbour scaling and caches the last source row read.
 */
#include "GifBitmapCopy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/SystemColors.h"

namespace quorvix {

void CopyArea(TBitmap& dst, const TRect& dstRect, const TBitmap& src, const TRect& srcRect) {
    const int dw = dstRect.Width(), dh = dstRect.Height();
    const int sw = srcRect.Width(), sh = srcRect.Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || src.Empty() || dst.Empty()) return;
    const int left = std::max(dstRect.Left, 0);
    const int right = std::min(dstRect.Right, dst.Width());
    const int top = std::max(dstRect.Top, 0);
    const int bottom = std::min(dstRect.Bottom, dst.Height());
    if (right <= left || bottom <= top) return;

    const int count = right - left;
    // Equal sizes mean one source pixel per destination pixel, so between two 24-bit surfaces each
    // row piece can be copied as raw bytes.
    if (dw == sw && dh == sh && src.PixelFormat() == pf24bit && dst.PixelFormat() == pf24bit) {
        // Unscaled between true-colour surfaces: whole row pieces.
        const int sx0 = srcRect.Left + (left - dstRect.Left);
        // x0 and x1 trim the run so the source columns stay inside src: with sx0 at -2 the first
        // two destination columns are skipped, and x1 ends the copy where the source row runs out.
        const int x0 = std::max({left, left - sx0});
        const int x1 = std::min(right, left + (src.Width() - sx0));
        if (x1 <= x0) return;
        for (int y = top; y < bottom; ++y) {
            const int sy = srcRect.Top + (y - dstRect.Top);
            if (sy < 0 || sy >= src.Height()) continue;
            std::memcpy(dst.ScanLine(y) + 3 * static_cast<std::size_t>(x0),
                        src.ScanLine(sy) + 3 * static_cast<std::size_t>(sx0 + (x0 - left)),
                        3 * static_cast<std::size_t>(x1 - x0));
        }
        return;
    }
    std::vector<int> column(static_cast<std::size_t>(count));
    bool allInside = true;
    for (int i = 0; i < count; ++i) {
        // The mapping is done in 64 bits so the product cannot overflow. With dw 4 and sw 2,
        // destination columns 0 to 3 take source columns 0, 0, 1, 1.
        const int sx = srcRect.Left + static_cast<int>(static_cast<std::int64_t>(left + i - dstRect.Left) * sw / dw);
        column[static_cast<std::size_t>(i)] = sx;
        allInside = allInside && sx >= 0 && sx < src.Width();
    }
    std::vector<std::uint8_t> srcRow(static_cast<std::size_t>(src.Width()) * 3);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 3);
    int loaded = -1;
    for (int y = top; y < bottom; ++y) {
        const int sy = srcRect.Top + static_cast<int>(static_cast<std::int64_t>(y - dstRect.Top) * sh / dh);
        if (sy < 0 || sy >= src.Height()) continue;
        // When scaling up, consecutive destination rows often share a source row, so the source
        // row is read only when sy changes.
        if (sy != loaded) {
            src.ReadRowBGR(sy, 0, src.Width(), srcRow.data());
            loaded = sy;
        }
        // If some columns map outside the source, the destination row is read first so those
        // pixels keep their current value when the row is written back.
        if (!allInside) dst.ReadRowBGR(y, left, count, out.data());
        for (int i = 0; i < count; ++i) {
            const int sx = column[static_cast<std::size_t>(i)];
            if (sx < 0 || sx >= src.Width()) continue;
            std::memcpy(out.data() + 3 * static_cast<std::size_t>(i), srcRow.data() + 3 * static_cast<std::size_t>(sx), 3);
        }
        dst.WriteRowBGR(y, left, count, out.data());
    }
}

void FillArea(TBitmap& dst, const TRect& area, TColor color) {
    const int left = std::max(area.Left, 0);
    const int right = std::min(area.Right, dst.Width());
    const int top = std::max(area.Top, 0);
    const int bottom = std::min(area.Bottom, dst.Height());
    if (right <= left || bottom <= top) return;
    // System colours are resolved to plain RGB first; one row is built once and written to every
    // clipped row.
    const TColor rgb = ColorToRGB(color);
    const int count = right - left;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        row[3 * static_cast<std::size_t>(i)] = GetBValue(rgb);
        row[3 * static_cast<std::size_t>(i) + 1] = GetGValue(rgb);
        row[3 * static_cast<std::size_t>(i) + 2] = GetRValue(rgb);
    }
    for (int y = top; y < bottom; ++y) dst.WriteRowBGR(y, left, count, row.data());
}

} // namespace quorvix
