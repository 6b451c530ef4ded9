/*
 * Implements the row reader and writer. The reader points at the caller's surface, or at a
 * converted copy that it owns. The writer resets its target to the requested size and format, and
 * gives an 8-bit surface a 256-entry colour table.
 */
#include "DibAccess.h"

#include <algorithm>

#include "GifTypes.h"

namespace quorvix {

TDIBReader::TDIBReader(const TBitmap& bitmap, TPixelFormat format) : bitmap_(&bitmap) {
    if (bitmap.PixelFormat() != format) {
        converted_ = std::make_unique<TBitmap>();
        converted_->Assign(bitmap);
        converted_->SetPixelFormat(format);
        // Reads go to the owned copy from here on. A reader made without conversion points at the
        // caller's surface, which must outlive it.
        bitmap_ = converted_.get();
    }
}

TDIBWriter::TDIBWriter(TBitmap& target, const TPalette* palette, int height, int width, TPixelFormat format)
    : target_(target) {
    if (format != pf8bit && format != pf24bit) throw GIFException(gifmsg::UnsupportedPixelFormat);
    if (width <= 0 || height <= 0) throw GIFException(gifmsg::BadDimensions);
    target_.SetSize(0, 0);
    target_.SetPixelFormat(format);
    target_.SetSize(width, height);
    if (format == pf8bit) target_.SetPalette(ColorTable256(palette));
}

TPalette ColorTable256(const TPalette* palette) {
    TPalette table(256);
    if (palette) {
        const std::size_t n = std::min<std::size_t>(palette->size(), 256);
        // Copied entries get flag 0. With a null palette, or past a short palette's end, the
        // default entries stay.
        for (std::size_t i = 0; i < n; ++i) table[i] = {(*palette)[i].peRed, (*palette)[i].peGreen, (*palette)[i].peBlue, 0};
    }
    return table;
}

} // namespace quorvix
