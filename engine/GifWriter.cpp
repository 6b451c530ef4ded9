#include "OutputWriters.h"

#include "codecs/gif/GIFImage.h"

namespace quorvix {

// A GIF image with the default settings takes the bitmap as its single frame (indexed bitmaps
// keep their palette, others are reduced) and is saved.
void WriteGifFile(TBitmap& bitmap, const TPictureMetadata&, TStream& stream) {
    TGIFImage gif;
    gif.Assign(bitmap);
    gif.SaveToStream(stream);
}

// The same single frame, made from the picture drawn over white; pixels that differ from the
// picture drawn over black are the ones it does not paint, and become transparent.
void WriteMaskedGifFile(TBitmap& overWhite, const TBitmap& overBlack, TStream& stream) {
    TGIFImage gif;
    gif.Assign(overWhite);
    if (gif.Frames.Count() > 0) gif.Frames[0].ApplyUnpaintedMask(overWhite, overBlack);
    gif.SaveToStream(stream);
}

} // namespace quorvix
