// Resampling of a whole picture to a new size through a filter kernel (box, bilinear, bicubic,
// lanczos), in two separable passes over row bands on every core.
#pragma once

#include <memory>

#include "ResampleFilter.h"
#include "platform/Bitmap.h"

namespace quorvix {

// New bitmap of width x height holding the source resampled with the filter's kernel: widened by
// the reduction factor when shrinking (an anti-aliasing filter), at its own size when enlarging.
// Pixel centres sit at i + 0.5 on both pictures, source pixels beyond the edges repeat the edge.
// With keepAlpha and a 32-bit source the result is 32-bit with straight alpha, its colours
// weighed by alpha (a transparent pixel lends no colour); otherwise it is in device format and
// any source format is read as its colours. Nearest is served as box.
std::unique_ptr<TBitmap> ResampleBitmap(const TBitmap& source, int width, int height, ResampleFilter filter,
                                        bool keepAlpha);

} // namespace quorvix
