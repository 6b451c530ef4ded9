#include "BitDepth.h"

#include "AlphaSteps.h"

#include "platform/Jpeg.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// The 8-bit depth: a quality-100 JPEG encoding decoded again by libjpeg's two-pass quantiser
// (236 colours, Floyd-Steinberg dithering), whose palette the bitmap takes.
void ReduceThroughJpeg(TBitmap& bitmap) {
    if (bitmap.Empty()) {
        bitmap.SetPixelFormat(pf8bit);
        return;
    }
    TJPEGImage jpeg;
    jpeg.SetCompressionQuality(100);
    jpeg.Assign(bitmap);
    jpeg.Compress();
    jpeg.SetPixelFormat(jf8Bit);
    // Assign replaces pixels, format and palette, so no conversion of the old pixels is needed.
    bitmap.Assign(jpeg.Bitmap());
}

} // namespace

void ChangeBitDepth(TBitmap& bitmap, int bitDepth) {
    switch (bitDepth) {
    case 1: bitmap.SetPixelFormat(pf1bit); break;
    case 4: bitmap.SetPixelFormat(pf4bit); break;
    case 8: ReduceThroughJpeg(bitmap); break;
    case 15: bitmap.SetPixelFormat(pf15bit); break;
    case 16: bitmap.SetPixelFormat(pf16bit); break;
    case 24: bitmap.SetPixelFormat(pf24bit); break;
    case 32: bitmap.SetPixelFormat(pf32bit); break;
    default: throw EInvalidGraphicOperation(Format("Unsupported bit depth %d", bitDepth));
    }
}

void ChangeBitDepth(TBitmap& bitmap, TPictureMetadata& metadata, int bitDepth, TColor background, bool indexedAlpha) {
    if (!CarriesAlpha(bitmap, metadata)) {
        ChangeBitDepth(bitmap, bitDepth);
        return;
    }
    if (bitDepth == 32) {
        ExpandIndexedAlpha(bitmap, metadata);
        return;
    }
    if (bitDepth <= 8 && indexedAlpha) {
        const std::vector<std::uint8_t> mask = TransparencyMask(bitmap, metadata);
        FlattenAlpha(bitmap, metadata, background);
        ChangeBitDepth(bitmap, bitDepth);
        AddTransparentIndex(bitmap, metadata, mask, background);
        return;
    }
    FlattenAlpha(bitmap, metadata, background);
    ChangeBitDepth(bitmap, bitDepth);
}

} // namespace quorvix
