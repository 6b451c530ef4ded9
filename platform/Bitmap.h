// The bitmap surface: pixels in one of the fixed pixel formats, a palette for indexed formats,
// top-down rows padded to four bytes, and a canvas for pixel access and drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Graphic.h"
#include "RowSurface.h"
#include "Types.h"

namespace quorvix {

class TCanvas;

// Pixel storage of a surface: allocated without initialisation (the surface paints it once).
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t size);
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Keeps the first size bytes and gives the rest of the block back (size at most size()).
    void Shrink(std::size_t size);

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Free> data_;
    std::size_t size_ = 0;
};

class TBitmap : public TGraphic, public TRowSurface {
public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    bool Empty() const override { return width_ == 0 || height_ == 0; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // Resizing keeps the pixels at the top left and paints new area white.
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    // Raises EOutOfMemory above SurfaceCeiling() (PictureSize.h).
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const override { return format_; }
    // Converts every pixel to the nearest colour of the new format, without dithering. Indexed
    // formats get their standard palette (black/white, the 16 standard colours, halftone).
    void SetPixelFormat(TPixelFormat format);
    // A new white surface of that size and format; indexed formats take palette.
    void Reshape(int width, int height, TPixelFormat format, TPalette palette) override;
    // The same without painting: for a caller that writes every pixel itself, so the surface is
    // touched once. Only the row padding is set (to zero).
    void ReshapeForOverwrite(int width, int height, TPixelFormat format, TPalette palette);
    // Takes format (with palette) at the same size over the surface's own pixel block, whose
    // rows the caller has already rewritten in that format's layout from the block's start,
    // and gives back what the new layout leaves unused. The format's rows must not need more
    // bytes than the current ones: raises EInvalidGraphicOperation otherwise.
    void ReformatInPlace(TPixelFormat format, TPalette palette);

    // Colour table of indexed formats (at most 2^bits entries); other formats keep it unused.
    const TPalette& Palette() const override { return palette_; }
    // Replaces the colour table; pixel indices stay as they are.
    void SetPalette(TPalette palette);

    // Row y, row 0 the top row. Raises EInvalidGraphicOperation for rows outside the surface.
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;
    std::span<std::uint8_t> Row(int y) override { return {ScanLine(y), rowBytes_}; }
    std::span<const std::uint8_t> Row(int y) const override { return {ScanLine(y), rowBytes_}; }
    // Bytes between the starts of two rows (a multiple of four).
    std::size_t RowBytes() const { return rowBytes_; }
    // Bytes of pixel data in one row without padding.
    std::size_t RowDataBytes() const override;

    // Colour of one pixel (system colours never appear in a surface).
    TColor Pixel(int x, int y) const;
    // Sets one pixel to the nearest colour of the surface's format; outside the surface nothing happens.
    void SetPixel(int x, int y, TColor color);

    // Decodes count pixels of row y from column x into blue, green, red triplets.
    void ReadRowBGR(int y, int x, int count, std::uint8_t* bgr) const;
    // Encodes count blue, green, red triplets into row y from column x.
    void WriteRowBGR(int y, int x, int count, const std::uint8_t* bgr);

    TCanvas& Canvas();

    void Assign(const TPersistent& source) override;
    // Takes the pixels, format, palette and metadata of source without copying them; source is left empty.
    void TakeOver(TBitmap& source);
    void LoadFromStream(TStream& stream) override;  // Windows BMP
    void SaveToStream(TStream& stream) override;    // Windows BMP of the current pixel format
    void Draw(TCanvas& canvas, const TRect& rect) override;

    // Index of the palette entry nearest to color (indexed formats).
    std::uint8_t NearestIndex(TColor color) const;

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    enum class NewPixels { White, Unpainted };
    void Reallocate(int width, int height, TPixelFormat format, bool keepPixels, NewPixels fill = NewPixels::White);

    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = pfDeviceFormat;
    std::size_t rowBytes_ = 0;
    PixelBuffer pixels_;
    TPalette palette_;
    std::unique_ptr<TCanvas> canvas_;
    // Nearest-index lookups of the current palette, kept across row writes.
    struct IndexCache;
    std::unique_ptr<IndexCache> indexCache_;
};

} // namespace quorvix
