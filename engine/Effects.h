// Colour effects: sepia / black-and-white tone, invert, emboss.
#pragma once

#include <memory>

#include "platform/Bitmap.h"

namespace quorvix {

// keepAlpha: the bitmap is a 32-bit surface whose fourth byte is alpha; the effects change the
// colours only and the alpha stays as it is.

// Tone in place: depth 20 gives sepia, depth 0 black and white.
void ApplyTone(TBitmap& bitmap, int depth, bool keepAlpha = false);
// New bitmap (device format, or 32-bit keeping alpha) with every colour inverted.
std::unique_ptr<TBitmap> InvertBitmap(const TBitmap& source, bool keepAlpha = false);
// Emboss in place.
void EmbossBitmap(TBitmap& bitmap, bool keepAlpha = false);

} // namespace quorvix
