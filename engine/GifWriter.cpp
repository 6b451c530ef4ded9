#include "OutputWriters.h"

#include "codecs/gif/GIFImage.h"

namespace quorvix {

// A GIF image with the default settings takes the bitmap as its single frame (indexed bitmaps
// keep their palette, others are reduced) and is saved.
void WriteGifFile(TBitmap& bitmap, TStream& stream) {
    TGIFImage gif;
    gif.Assign(bitmap);
    gif.SaveToStream(stream);
}

} // namespace quorvix
