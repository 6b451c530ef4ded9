// Resizing of the working bitmap: scale by percentage, stretch, cut or extend.
#pragma once

#include <memory>

#include "ConsoleReporter.h"
#include "ResampleFilter.h"
#include "platform/Bitmap.h"

namespace quorvix {

// keepAlpha: the source is a 32-bit surface whose fourth byte is alpha, and the result keeps it.

// filter: how the new pixels sample the source (Nearest: whole source pixels).

// The sizes ScaleBitmap and StretchBitmap give a source of the given size (EConvertError for a
// size no picture can have).
TPixelSize ScaledSize(TPixelSize source, int percent);
TPixelSize StretchedSize(TPixelSize source, int width, int height, bool proportional);

// New bitmap (device format, or 32-bit keeping alpha) of the source scaled by percent.
std::unique_ptr<TBitmap> ScaleBitmap(const TBitmap& source, int percent, bool keepAlpha = false,
                                     ResampleFilter filter = ResampleFilter::Nearest);
// New bitmap (device format, or 32-bit keeping alpha) stretched to width x height; proportional
// takes the height from the width.
std::unique_ptr<TBitmap> StretchBitmap(const TBitmap& source, int width, int height, bool proportional,
                                       bool keepAlpha = false, ResampleFilter filter = ResampleFilter::Nearest);
// New bitmap (source's format) cut or extended to width x height, anchored top left; with fill
// the uncovered bands are painted with fillColor (and the fill line is reported). With alpha,
// new area that is not filled is transparent and filled bands are opaque.
std::unique_ptr<TBitmap> CutExtendBitmap(const TBitmap& source, int width, int height, bool proportional, bool fill,
                                         TColor fillColor, ConsoleReporter& reporter, bool keepAlpha = false);

} // namespace quorvix
