// Row access through which the codec reads and writes bitmap surfaces.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Bitmap.h"
#include "platform/Types.h"

namespace quorvix {

// Reads the rows of a surface in a given pixel format. A surface already in that format is
// read in place; any other is read from a converted copy, so the caller's surface is never
// changed.
class TDIBReader {
public:
    TDIBReader(const TBitmap& bitmap, TPixelFormat format);
    const std::uint8_t* ScanLine(int y) const { return bitmap_->ScanLine(y); }
    const TBitmap& Bitmap() const { return *bitmap_; }

private:
    std::unique_ptr<TBitmap> converted_;
    const TBitmap* bitmap_;
};

// The colour table of an 8-bit surface made for palette: its first 256 colours, then zeros.
TPalette ColorTable256(const TPalette* palette);

// Builds an 8-bit (with a 256-entry colour table: the palette, then zeros) or 24-bit surface
// of a given size in the target bitmap.
class TDIBWriter {
public:
    // Raises GIFException "Unsupported PixelFormat" for other formats and "Invalid image
    // dimensions" for a width or height that is not positive.
    TDIBWriter(TBitmap& target, const TPalette* palette, int height, int width, TPixelFormat format);
    std::uint8_t* ScanLine(int y) { return target_.ScanLine(y); }

private:
    TBitmap& target_;
};

} // namespace quorvix
