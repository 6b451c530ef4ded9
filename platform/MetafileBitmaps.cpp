// The player's bitmaps: device-independent bitmaps of the records decoded, and block transfers
// with their raster operations.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Bitmap.h"
#include "BmpCodec.h"
#include "ByteOrder.h"
#include "MetafileCairo.h"
#include "MetafilePlayer.h"
#include "PictureSize.h"
#include "SysUtils.h"

namespace quorvix {

using namespace metafile;

// The header and bits are joined into one packed DIB for ReadDib. The result is nullptr for a
// header under 12 bytes, a decoding error, or a size that is zero, negative or refused by
// PictureSizeAllowed. Every pixel is stored as opaque ARGB.
std::shared_ptr<MfDib> DecodeMetafileDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits) {
    if (info.size() < 12) return nullptr;
    std::vector<std::uint8_t> packed(info.begin(), info.end());
    packed.insert(packed.end(), bits.begin(), bits.end());
    TBitmap bitmap;
    try {
        ReadDib(packed, bitmap, false);
    } catch (const Exception&) {
        return nullptr;
    }
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w <= 0 || h <= 0 || !PictureSizeAllowed(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), packed.size()))
        return nullptr;
    auto dib = std::make_shared<MfDib>();
    dib->Width = w;
    dib->Height = h;
    // A 12-byte core header is always bottom-up. Otherwise a non-negative height at offset 8 means
    // bottom-up, so a height of -10 gives a top-down DIB.
    dib->BottomUp = GetU32LE(info, 0) == 12 || info.size() < 12 || GetI32LE(info, 8) >= 0;
    dib->Pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        bitmap.ReadRowBGR(y, 0, w, bgr.data());
        std::uint32_t* row = dib->Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | (std::uint32_t{bgr[3 * x + 2]} << 16) | (std::uint32_t{bgr[3 * x + 1]} << 8) | bgr[3 * x];
    }
    return dib;
}

void TMetafilePlayer::StretchDib(const MfRect& dest, const MfRect& src, const MfDib* dib, std::uint32_t rop) {
    // Nothing is drawn while a path is being recorded.
    if (inPath_) return;
    const MfPoint a = ToDevice(dest.Left, dest.Top), b = ToDevice(dest.Right, dest.Bottom);
    cairo_new_path(cr_);
    AddRectangle(cr_, a, b);
    const double area = ClippedArea();
    // The clipped destination area is passed to Charge before anything is painted; an empty area
    // ends the call.
    Charge(area);
    if (area <= 0) {
        cairo_new_path(cr_);
        return;
    }
    // The third byte of the raster operation selects it. 0x00CC0020 gives 0xCC, which reaches
    // neither fill case and is painted as a plain copy of the source.
    const std::uint32_t op = (rop >> 16) & 0xFF;
    cairo_save(cr_);
    bool done = true;
    switch (op) {
    case 0x00: SetColor(cr_, 0); break;                 // BLACKNESS
    case 0xFF: SetColor(cr_, 0xFFFFFF); break;          // WHITENESS
    // A hollow brush makes SetBrushSource return false, so PATCOPY then goes on to the source path
    // instead of filling.
    case 0xF0: done = SetBrushSource(dc_.Brush); break;  // PATCOPY
    case 0x55:                                          // DSTINVERT
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
        break;
    case 0xAA: done = false; break;  // destination unchanged
    default: done = false; break;
    }
    if (done) {
        cairo_fill(cr_);
        cairo_restore(cr_);
        return;
    }
    // Without a DIB, with the destination left unchanged, or with an empty source rectangle,
    // nothing is painted (a zero width would also divide by zero below).
    if (!dib || op == 0xAA || src.Right - src.Left == 0 || src.Bottom - src.Top == 0) {
        cairo_restore(cr_);
        cairo_new_path(cr_);
        return;
    }
    // Source operations: copy, and the bitwise ones that black-and-white masks use.
    std::vector<std::uint32_t> inverted;
    const std::uint32_t* pixels = dib->Pixels.data();
    // The inversion goes into a separate copy, so the shared DIB's pixels are never changed.
    if (op == 0x33 || op == 0x11) {  // NOTSRCCOPY, NOTSRCERASE (approximated)
        inverted.resize(dib->Pixels.size());
        for (std::size_t i = 0; i < inverted.size(); ++i) inverted[i] = dib->Pixels[i] ^ 0x00FFFFFFu;
        pixels = inverted.data();
    }
    switch (op) {
    case 0x88: cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY); break;    // SRCAND
    case 0xEE: cairo_set_operator(cr_, CAIRO_OPERATOR_LIGHTEN); break;     // SRCPAINT
    case 0x66: cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE); break;  // SRCINVERT
    case 0x44: cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY); break;    // SRCERASE (approximated)
    default: break;
    }
    // Clipping to the destination rectangle keeps the PAD extension from painting outside it.
    cairo_clip(cr_);
    PatternGuard p{PatternOf(pixels, dib->Width, dib->Height)};
    cairo_pattern_set_filter(p.p, CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(p.p, CAIRO_EXTEND_PAD);
    // Pattern space: DIB pixels; the source rectangle maps onto the destination corners.
    const double scaleX = (b.X - a.X) / (src.Right - src.Left);
    const double scaleY = (b.Y - a.Y) / (src.Bottom - src.Top);
    cairo_matrix_t m;
    cairo_matrix_init(&m, scaleX, 0, 0, scaleY, a.X - src.Left * scaleX, a.Y - src.Top * scaleY);
    // cairo pattern matrices map user space to pattern space, so the source-to-device matrix is
    // inverted. A singular matrix skips the paint.
    if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) {
        cairo_pattern_set_matrix(p.p, &m);
        cairo_set_source(cr_, p.p);
        cairo_paint(cr_);
    }
    // The path is cleared after the state is restored, because cairo_clip has already consumed the
    // path but clearing it stays harmless.
    cairo_restore(cr_);
    cairo_new_path(cr_);
}

} // namespace quorvix
