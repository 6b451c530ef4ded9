// Rotation of the working bitmap by whole degrees.
#pragma once

#include <memory>
#include <optional>

#include "ResampleFilter.h"
#include "platform/Bitmap.h"

namespace quorvix {

// New bitmap (device format): source turned by angle degrees about (width div 2, height div 2),
// uncovered area filled with fillColor. filter: how the new pixels sample the source (Nearest:
// every source pixel placed whole; the others: each new pixel interpolated at its place in the
// source, the edge blended into fillColor). Multiples of 90 degrees are exact with every filter.
std::unique_ptr<TBitmap> RotateBitmap(const TBitmap& source, int angle, TColor fillColor,
                                      ResampleFilter filter = ResampleFilter::Nearest);
// New 32-bit bitmap: source, a 32-bit surface whose fourth byte is alpha, turned as RotateBitmap
// turns it, alpha moving with the colours; uncovered area is fillColor, opaque, or transparent
// when there is no fill colour. Filters weigh colour by alpha.
std::unique_ptr<TBitmap> RotateBitmapWithAlpha(const TBitmap& source, int angle, std::optional<TColor> fillColor,
                                               ResampleFilter filter = ResampleFilter::Nearest);

} // namespace quorvix
