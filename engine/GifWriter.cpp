#include "AlphaSteps.h"
#include "OutputWriters.h"
#include "codecs/gif/GIFImage.h"

namespace quorvix {

namespace {

// Gives the transparent pixels of a 32-bit surface the colour of an opaque pixel, so that the
// colour reduction spends no palette entry on colours nobody sees.
void HideTransparentColours(TBitmap& bitmap, std::span<const std::uint8_t> mask) {
    const auto width = static_cast<std::size_t>(bitmap.Width());
    const std::uint8_t* opaque = nullptr;
    for (int y = 0; y < bitmap.Height() && !opaque; ++y)
        for (std::size_t x = 0; x < width && !opaque; ++x)
            if (!mask[static_cast<std::size_t>(y) * width + x]) opaque = bitmap.ScanLine(y) + 4 * x;
    if (!opaque) return;
    const std::uint8_t colour[3] = {opaque[0], opaque[1], opaque[2]};
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* p = bitmap.ScanLine(y);
        for (std::size_t x = 0; x < width; ++x, p += 4)
            if (mask[static_cast<std::size_t>(y) * width + x]) p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
    }
}

} // namespace

// A GIF image with the default settings takes the bitmap as its single frame (indexed bitmaps
// keep their palette, others are reduced) and is saved. Transparency becomes the frame's
// transparent index: a transparent palette entry as it is, alpha below half as one more entry.
void WriteGifFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    TGIFImage gif;
    if (!CarriesAlpha(bitmap, metadata)) {
        gif.TakeOverBitmap(bitmap);
    } else if (bitmap.PixelFormat() == pf32bit) {
        const std::vector<std::uint8_t> mask = TransparencyMask(bitmap, metadata);
        HideTransparentColours(bitmap, mask);
        gif.TakeOverBitmap(bitmap);
        if (gif.Frames.Count() > 0) gif.Frames[0].ApplyMask(mask);
    } else {
        gif.TakeOverBitmap(bitmap);
        if (gif.Frames.Count() > 0) gif.Frames[0].MarkTransparentIndex(metadata.TransparentIndex);
    }
    gif.SaveToStream(stream);
}

// The same single frame, made from the picture drawn over white; pixels that differ from the
// picture drawn over black are the ones it does not paint, and become transparent.
void WriteMaskedGifFile(TBitmap& overWhite, const TBitmap& overBlack, TStream& stream) {
    const std::vector<std::uint8_t> unpainted = TGIFSubImage::UnpaintedMask(overWhite, overBlack);
    TGIFImage gif;
    gif.TakeOverBitmap(overWhite);
    if (gif.Frames.Count() > 0 && !unpainted.empty()) gif.Frames[0].ApplyMask(unpainted);
    gif.SaveToStream(stream);
}

} // namespace quorvix
