#include "OutputWriters.h"

#include "codecs/png/PngImage.h"

namespace quorvix {

// 8-bit truecolour from a bitmap without alpha (made pf24bit, exactly as before metadata was
// kept), RGBA or grey and alpha from a 32-bit bitmap with alpha, a palette with tRNS from an
// indexed bitmap with a transparent index; the metadata the converter prepared goes along.
void WritePngFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    SaveBitmapAsPng(bitmap, metadata, stream);
}

} // namespace quorvix
