// A frame's fields and their upkeep. The frame's other roles live beside this file:
// GifSubImageRead.cpp (decoding), GifSubImageWrite.cpp (encoding), GifSubImageImport.cpp
// (making a frame from a bitmap or graphic) and GifSubImageRender.cpp (bitmaps and drawing).
#include "GifSubImage.h"

#include "GifExtensions.h"
#include "GifGraphic.h"

namespace quorvix {

TGIFSubImage::TGIFSubImage(TGIFImage* image)
    : TGIFItem(image), LocalColors(image, this), FrameExtensions(image) {}

TGIFSubImage::~TGIFSubImage() {
    // Extensions refer back to this frame: free them while its fields still exist.
    FrameExtensions.Clear();
}

int TGIFSubImage::VersionNeeded() const {
    return (LocalColors.Sorted() || FrameExtensions.Count() > 0) ? 2 : 1;
}

bool TGIFSubImage::Empty() const { return PixelData.empty() || Width() == 0 || Height() == 0; }

// const_cast lets a const frame hand out a table that callers can change; when neither table has
// entries, the empty local one is returned rather than nothing.
TGIFColorMap& TGIFSubImage::ActiveColorMap() const {
    auto& local = const_cast<TGIFLocalColorMap&>(LocalColors);
    if (local.Count() > 0) return local;
    if (Image() && Image()->FileHeader.GlobalColors.Count() > 0) return Image()->FileHeader.GlobalColors;
    return local;
}

void TGIFSubImage::AllocatePixels() {
    // Both dimensions are widened before multiplying, because 65535 x 65535 is about 4.3 billion,
    // past the int range. Every index becomes 0 and earlier pixels are lost.
    PixelData.assign(static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()), 0);
}

void TGIFSubImage::FitScreen() {
    if (!Image()) return;
    TLogicalScreenDescriptor& screen = Image()->FileHeader.ScreenDescriptor;
    const int right = Left() + Width();
    const int bottom = Top() + Height();
    if (right > screen.ScreenWidth) {
        // A screen size of 0 is grown without warnings, while a set but too small size warns.
        // Sizes are capped at 65535: left 60000 and width 10000 give 65535, not 70000.
        const bool warn = screen.ScreenWidth != 0;
        screen.ScreenWidth = static_cast<std::uint16_t>(std::min(right, 0xFFFF));
        if (warn) {
            Warn(gifmsg::WidthTooSmall);
            Warn(gifmsg::ExceedsScreen);
        }
    }
    if (bottom > screen.ScreenHeight) {
        const bool warn = screen.ScreenHeight != 0;
        screen.ScreenHeight = static_cast<std::uint16_t>(std::min(bottom, 0xFFFF));
        if (warn) {
            Warn(gifmsg::HeightTooSmall);
            Warn(gifmsg::ExceedsScreen);
        }
    }
}

void TGIFSubImage::SetWidth(int value) {
    if (value < 0 || value > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
    // An unchanged width keeps the pixel data; any change discards it, since AllocatePixels zeroes
    // the whole block for the new size.
    if (value == Width()) return;
    DropRenderedBitmap();
    Descriptor.Width = static_cast<std::uint16_t>(value);
    AllocatePixels();
    FitScreen();
}

void TGIFSubImage::SetHeight(int value) {
    if (value < 0 || value > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
    if (value == Height()) return;
    DropRenderedBitmap();
    Descriptor.Height = static_cast<std::uint16_t>(value);
    AllocatePixels();
    FitScreen();
}

void TGIFSubImage::SetInterlaced(bool value) {
    // Bit 0x40 of the packed fields is the flag Interlaced reads; the other bits are kept.
    Descriptor.PackedFields = static_cast<std::uint8_t>(value ? Descriptor.PackedFields | 0x40 : Descriptor.PackedFields & ~0x40);
}

std::uint8_t TGIFSubImage::Pixel(int x, int y) const {
    if (Empty()) throw GIFException(gifmsg::EmptyImage);
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) throw GIFException(gifmsg::BadPixelCoordinates);
    // Pixels are stored row by row, Width bytes a row, so (3, 2) of a 10-wide frame is index 23.
    return PixelData[static_cast<std::size_t>(y) * Width() + static_cast<std::size_t>(x)];
}

std::uint8_t* TGIFSubImage::ScanLine(int y) {
    if (Empty()) throw GIFException(gifmsg::EmptyImage);
    if (y < 0 || y >= Height()) throw GIFException(gifmsg::BadPixelCoordinates);
    // The pointer points into PixelData and goes stale when a size change reallocates it.
    return PixelData.data() + static_cast<std::size_t>(y) * Width();
}

void TGIFSubImage::DropFramePalette() {
    if (!FramePalette) return;
    FramePalette.reset();
    // The rendered bitmap is dropped along with the palette only when it is indexed, and only then
    // is the image told that its palette changed.
    if (RenderedBitmap && IsIndexed(RenderedBitmap->PixelFormat())) {
        DropRenderedBitmap();
        if (Image()) {
            Image()->MarkPaletteChanged();
            Image()->NotifyChanged();
        }
    }
}

void TGIFSubImage::DropRenderedBitmap() {
    RenderedBitmap.reset();
    TransparencyMask.reset();
    // MaskPending makes the next rendering keep the mask it builds.
    MaskPending = true;
}

void TGIFSubImage::Clear() {
    // shrink_to_fit releases the pixel block itself, not only its contents; ControlExtension is
    // reset to null along with the extensions.
    FrameExtensions.Clear();
    LocalColors.Clear();
    PixelData.clear();
    PixelData.shrink_to_fit();
    DropRenderedBitmap();
    FramePalette.reset();
    Descriptor.Width = 0;
    Descriptor.Height = 0;
    IsTransparent = false;
    ControlExtension = nullptr;
}

int TGIFSubImage::TransparentIndex() const {
    // -1 when the frame is not transparent or has no control extension.
    return (IsTransparent && ControlExtension) ? ControlExtension->TransparentColorIndex() : -1;
}

} // namespace quorvix
