// The working bitmap's pixels in the sample order that encoder libraries take: 8-bit red, green,
// blue and, when the picture carries alpha, straight alpha, interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "PixelAlpha.h"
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

// Fills the rows of an encoder's own buffer (first row at dest, rows stride bytes apart) as
// ReadRowRgb does, so that no second copy of the picture is made on the way.
void FillInterleavedRgb(const TBitmap& bitmap, const TPictureMetadata& metadata, bool alpha, std::uint8_t* dest,
                        std::size_t stride);

// The bitmap's own rows, for encoders that take blue-first samples as they are.
struct TBgrRows {
    enum class TLayout { Bgr, Bgra, Bgrx };  // Bgrx: a fourth byte that is not alpha
    const std::uint8_t* First = nullptr;
    std::size_t Stride = 0;
    TLayout Layout = TLayout::Bgr;
};

// The rows of a 24-bit picture, or of a 32-bit one (alpha straight when it carries any); empty
// for other layouts, which go through ReadRowRgb.
std::optional<TBgrRows> DirectBgrRows(const TBitmap& bitmap, const TPictureMetadata& metadata);

// Raises the error of a writer whose picture is larger than its format allows.
void CheckEncodableSize(const TBitmap& bitmap, std::string_view format, int maxWidth, int maxHeight);

} // namespace quorvix
