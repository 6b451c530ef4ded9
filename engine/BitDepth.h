// Change of the working bitmap's bit depth (1, 4, 8, 15, 16, 24 or 32).
#pragma once

#include "platform/Bitmap.h"

namespace quorvix {

void ChangeBitDepth(TBitmap& bitmap, int bitDepth);

} // namespace quorvix
