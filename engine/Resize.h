// Resizing of the working bitmap: scale by percentage, stretch, cut or extend.
#pragma once

#include <memory>

#include "ConsoleReporter.h"
#include "platform/Bitmap.h"

namespace quorvix {

// New bitmap (device format) of the source scaled by percent.
std::unique_ptr<TBitmap> ScaleBitmap(const TBitmap& source, int percent);
// New bitmap (device format) stretched to width x height; proportional takes the height from the width.
std::unique_ptr<TBitmap> StretchBitmap(const TBitmap& source, int width, int height, bool proportional);
// New bitmap (source's format) cut or extended to width x height, anchored top left; with fill
// the uncovered bands are painted with fillColor (and the fill line is reported).
std::unique_ptr<TBitmap> CutExtendBitmap(const TBitmap& source, int width, int height, bool proportional, bool fill,
                                         TColor fillColor, ConsoleReporter& reporter);

} // namespace quorvix
