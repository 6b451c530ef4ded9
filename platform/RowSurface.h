// A pixel surface as a row codec sees it: size, pixel format, colour table and rows. The bitmap
// implements it, so a codec that reads or writes whole rows (BmpCodec.h) needs nothing of the
// bitmap class and the bitmap can load and save through that codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "PictureMetadata.h"
#include "Types.h"

namespace quorvix {

class TRowSurface {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual TPixelFormat PixelFormat() const = 0;
    // Colour table of indexed formats.
    virtual const TPalette& Palette() const = 0;

    // Row y, row 0 the top row, padding included; rows outside the surface raise
    // EInvalidGraphicOperation.
    virtual std::span<std::uint8_t> Row(int y) = 0;
    virtual std::span<const std::uint8_t> Row(int y) const = 0;
    // Bytes of pixel data at the start of each row.
    virtual std::size_t RowDataBytes() const = 0;

    // Drops the pixels and makes a new white surface of that size and format; indexed formats
    // take palette as their colour table. Raises EOutOfMemory above SurfaceCeiling() (PictureSize.h).
    virtual void Reshape(int width, int height, TPixelFormat format, TPalette palette) = 0;

protected:
    TRowSurface() = default;
    TRowSurface(const TRowSurface&) = default;
    TRowSurface& operator=(const TRowSurface&) = default;
    ~TRowSurface() = default;
};

// The alpha kind the fourth bytes of a 32-bit surface hold: None when every one is 0 (files
// whose alpha was never filled in mean an opaque picture), Binary when only 0 and 255 occur, else Full.
inline TAlphaKind StoredAlphaKind(const TRowSurface& surface) {
    bool any = false;
    for (int y = 0; y < surface.Height(); ++y) {
        const std::uint8_t* row = surface.Row(y).data();
        for (std::size_t x = 0; x < static_cast<std::size_t>(surface.Width()); ++x) {
            const std::uint8_t a = row[4 * x + 3];
            if (a != 0 && a != 255) return TAlphaKind::Full;
            any = any || a != 0;
        }
    }
    return any ? TAlphaKind::Binary : TAlphaKind::None;
}

} // namespace quorvix
