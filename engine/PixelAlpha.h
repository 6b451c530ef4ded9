// Whether a working bitmap's pixels carry the transparency its metadata describes; what the
// encoders and the alpha steps both ask before they choose a layout.
#pragma once

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace quorvix {

// An indexed surface whose metadata names a transparent index that its pixels can hold.
inline bool IndexedWithTransparency(const TBitmap& bitmap, const TPictureMetadata& metadata) {
    return IsIndexed(bitmap.PixelFormat()) && metadata.TransparentIndex >= 0 &&
           metadata.TransparentIndex < (1 << BitsPerPixel(bitmap.PixelFormat()));
}

// True when bitmap's pixels carry the transparency metadata describes: a 32-bit surface whose
// fourth byte is alpha, or an indexed surface with a transparent palette index.
inline bool CarriesAlpha(const TBitmap& bitmap, const TPictureMetadata& metadata) {
    if (bitmap.PixelFormat() == pf32bit) return metadata.HasAlpha();
    return IndexedWithTransparency(bitmap, metadata);
}

} // namespace quorvix
