// Rotation of the working bitmap by whole degrees.
#pragma once

#include <memory>

#include "platform/Bitmap.h"

namespace quorvix {

// New bitmap (device format): source turned by angle degrees about (width div 2, height div 2),
// uncovered area filled with fillColor.
std::unique_ptr<TBitmap> RotateBitmap(const TBitmap& source, int angle, TColor fillColor);

} // namespace quorvix
