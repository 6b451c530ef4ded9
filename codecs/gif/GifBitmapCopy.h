// Copying between areas of bitmap surfaces for the animation painter and the animated draw.
#pragma once

#include "platform/Types.h"

namespace quorvix {

class TBitmap;

// Copies srcRect of src into dstRect of dst, scaled by nearest-neighbour sampling. Parts of
// either rectangle outside its surface are left alone.
void CopyArea(TBitmap& dst, const TRect& dstRect, const TBitmap& src, const TRect& srcRect);

// Fills area of dst with a colour value (system colours allowed), clipped to the surface.
void FillArea(TBitmap& dst, const TRect& area, TColor color);

} // namespace quorvix
