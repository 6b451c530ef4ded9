// Change of the working bitmap's bit depth (1, 4, 8, 15, 16, 24 or 32).
#pragma once

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace quorvix {

void ChangeBitDepth(TBitmap& bitmap, int bitDepth);

// The same for a picture whose pixels carry alpha as metadata says. 32 bits keep the alpha. At 8
// bits and below, when the output keeps a transparent palette entry (indexedAlpha), pixels of
// alpha below half become that entry and the others are flattened over background before the
// reduction; every other depth flattens the picture over background first.
void ChangeBitDepth(TBitmap& bitmap, TPictureMetadata& metadata, int bitDepth, TColor background, bool indexedAlpha);

} // namespace quorvix
