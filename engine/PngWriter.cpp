#include "OutputWriters.h"

#include "codecs/png/PngImage.h"

namespace quorvix {

// Always 8-bit truecolour without alpha: the bitmap becomes pf24bit and its rows are written as
// they stand, blue-green-red turned into red-green-blue by libpng.
void WritePngFile(TBitmap& bitmap, const TPictureMetadata&, TStream& stream) { SaveBitmapAsPng(bitmap, stream); }

} // namespace quorvix
