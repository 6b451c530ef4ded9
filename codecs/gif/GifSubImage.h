// One frame of a GIF: its extensions, image descriptor, local colour table and pixel indices,
// with import from bitmap surfaces and rendering to a bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "GifColorMap.h"
#include "GifItems.h"
#include "GifLists.h"
#include "platform/Bitmap.h"

namespace quorvix {

class TGIFGraphicControlExtension;
class TGraphic;

struct TImageDescriptor {
    std::uint8_t Separator = 0x2C;
    std::uint16_t Left = 0;
    std::uint16_t Top = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PackedFields = 0;
};

class TGIFSubImage final : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;
    std::string ClassName() const override { return "TGIFSubImage"; }

    int VersionNeeded() const override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;

    // None: clear. A frame: copy. A bitmap surface: import. Another graphic: import through a
    // temporary bitmap. A picture container: its graphic.
    void Assign(const TPersistent& source) override;

    // The same as assigning a bitmap surface, with the bitmap's pixel block reused for the
    // reduced picture instead of copied: the bitmap is left empty.
    void TakeOverBitmap(TBitmap& source);

    int Left() const { return Descriptor.Left; }
    int Top() const { return Descriptor.Top; }
    int Width() const { return Descriptor.Width; }
    int Height() const { return Descriptor.Height; }
    void SetLeft(int value) { Descriptor.Left = static_cast<std::uint16_t>(value); }
    void SetTop(int value) { Descriptor.Top = static_cast<std::uint16_t>(value); }
    // Changing the size drops the rendered bitmap and mask and allocates zeroed pixel data;
    // the logical screen grows to fit. Values outside 0 to 65535 raise "Invalid image dimensions".
    void SetWidth(int value);
    void SetHeight(int value);
    TRect BoundsRect() const { return Rect(Left(), Top(), Left() + Width(), Top() + Height()); }
    bool Interlaced() const { return Descriptor.PackedFields & 0x40; }
    void SetInterlaced(bool value);
    bool Empty() const;

    // The local table when it has entries, else the global one when that has entries, else
    // the (empty) local table.
    TGIFColorMap& ActiveColorMap() const;
    std::uint8_t Pixel(int x, int y) const;
    std::uint8_t* ScanLine(int y);
    std::span<std::uint8_t> Data() { return PixelData; }
    std::span<const std::uint8_t> Data() const { return PixelData; }

    // Rows of the frame as an 8-bit bitmap with the frame's palette (made on first use).
    TBitmap& RenderFrame();
    // The frame's palette (made on first use): the active table's colours, or the web-safe
    // palette when frames are rendered dithered.
    const TPalette& FramePaletteOf();
    void DropFramePalette();
    void DropRenderedBitmap();
    // Draws the frame into rect of target (scaled to the frame's place in the screen).
    void DrawFrame(TBitmap& target, const TRect& rect, bool transparent, bool tile);
    void StretchFrame(TBitmap& target, const TRect& rect, bool transparent, bool tile);

    void Clear();
    // Reads the LZW image data into PixelData; data that ends before the frame is full is
    // reported as incomplete.
    void DecodeData(TStream& stream);
    void NoteIncompleteData();
    // Writes the image data of the frame with the image's encoder.
    void CompressData(TStream& stream);
    // Reorders the local table by use and marks masked pixels transparent: a nonzero mask
    // byte (one per pixel, rows top first) marks a transparent pixel.
    void ApplyMask(std::span<const std::uint8_t> mask);
    // Makes the pixels of one entry of the active colour table transparent (through the frame's
    // graphic control extension); an index outside the table changes nothing.
    void MarkTransparentIndex(int index);
    // Applies the mask of the pixels where overWhite and overBlack differ: a picture drawn on a
    // white and on a black surface keeps them apart only where it paints nothing. Surfaces of
    // another size than the frame change nothing.
    void ApplyUnpaintedMask(const TBitmap& overWhite, const TBitmap& overBlack);
    // That mask (one byte a pixel, nonzero where the two differ), for a frame still to be made;
    // empty when the surfaces differ in size.
    static std::vector<std::uint8_t> UnpaintedMask(const TBitmap& overWhite, const TBitmap& overBlack);

    TImageDescriptor Descriptor;
    std::vector<std::uint8_t> PixelData;
    TGIFLocalColorMap LocalColors;
    TGIFExtensionList FrameExtensions;
    bool IsTransparent = false;
    TGIFGraphicControlExtension* ControlExtension = nullptr;
    std::unique_ptr<TBitmap> RenderedBitmap;
    std::unique_ptr<TBitmap> TransparencyMask;
    bool MaskPending = true;
    std::optional<TPalette> FramePalette;

protected:
    // Bitmap surfaces receive the frame's rendered bitmap.
    void AssignTo(TPersistent& dest) const override;

private:
    void AssignFrame(const TGIFSubImage& source);
    void AssignBitmap(const TBitmap& source);
    void AssignGraphic(const TGraphic& source);
    static void CheckDimensions(const TBitmap& source);
    // One byte a pixel, set where a bitmap marked transparent has its key colour; empty for
    // other bitmaps.
    static std::vector<std::uint8_t> KeyColorMask(const TBitmap& source);
    void ImportRendered(std::unique_ptr<TBitmap> rendered, int width, int height, std::span<const std::uint8_t> keyMask);
    void ImportRows(const TBitmap& rendered);
    void Import24(const TBitmap& bitmap24);
    void AllocatePixels();
    void FitScreen();
    // Draws the indices unscaled at (left, top) of a 24-bit surface; pixels equal to
    // transparent (when not negative) are left alone.
    void BlitFrame(TBitmap& target, int left, int top, int transparent);
    std::unique_ptr<TBitmap> RenderPlain();
    std::unique_ptr<TBitmap> RenderDithered();
    // Keeps the mask built by a rendering when the frame was waiting for one.
    void KeepMask(std::unique_ptr<TBitmap> mask);
    int TransparentIndex() const;
};

} // namespace quorvix
