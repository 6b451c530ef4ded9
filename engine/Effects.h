// Colour effects: sepia / black-and-white tone, invert, emboss.
#pragma once

#include <memory>

#include "platform/Bitmap.h"

namespace quorvix {

// Tone in place: depth 20 gives sepia, depth 0 black and white.
void ApplyTone(TBitmap& bitmap, int depth);
// New bitmap (device format) with every colour inverted.
std::unique_ptr<TBitmap> InvertBitmap(const TBitmap& source);
// Emboss in place.
void EmbossBitmap(TBitmap& bitmap);

} // namespace quorvix
