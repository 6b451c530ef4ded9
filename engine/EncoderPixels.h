// The working bitmap's pixels in the sample order that encoder libraries take: 8-bit red, green,
// blue and, when the picture carries alpha, straight alpha, interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "AlphaSteps.h"  // CarriesAlpha
#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace quorvix {

// Fills row y as RGB (3 bytes a pixel) or, with alpha, RGBA (4); out holds width * channels bytes.
void ReadRowRgb(const TBitmap& bitmap, const TPictureMetadata& metadata, int y, bool alpha, std::span<std::uint8_t> out);

struct TInterleavedPixels {
    std::vector<std::uint8_t> Samples;
    int Width = 0;
    int Height = 0;
    int Channels = 3;  // 3 (RGB) or 4 (RGBA)
    std::size_t Stride() const { return static_cast<std::size_t>(Width) * static_cast<std::size_t>(Channels); }
};

// The whole picture, with alpha when it carries any.
TInterleavedPixels InterleavedRgb(const TBitmap& bitmap, const TPictureMetadata& metadata);

// Raises the error of a writer whose picture is larger than its format allows.
void CheckEncodableSize(const TBitmap& bitmap, std::string_view format, int maxWidth, int maxHeight);

} // namespace quorvix
