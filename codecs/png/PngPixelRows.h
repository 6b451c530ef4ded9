// Conversion of decoded PNG rows into the blue, green, red rows of a 24-bit bitmap.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvix {

// Sample layout of a decoded row: grey, grey with alpha, red-green-blue, red-green-blue with
// alpha, in 8 or 16 bits per sample. 16-bit samples are stored least significant byte first;
// alpha is stored inverted (0 opaque, full scale transparent).
enum class TPngRowLayout { Grey8, Grey16, GreyAlpha8, GreyAlpha16, Rgb8, Rgb16, Rgba8, Rgba16 };

// Layout of rows with the given header values, or nothing when they describe no layout we paint.
// Colour types unknown here fall back to the pixel size: 3 bytes as Rgb8, 4 bytes as Rgba8.
std::optional<TPngRowLayout> FindPngRowLayout(int colorType, int bitDepth, int bytesPerPixel);

int BytesPerPixelOf(TPngRowLayout layout);
bool HasAlpha(TPngRowLayout layout);

// Paints count pixels of src onto the blue, green, red pixels at bgr: opaque pixels replace
// them, partly transparent ones blend into them (o x old + (255 - o) x new) div 255 with the
// inverted alpha o (BlendChannel of platform/AlphaBlend.h with alpha 255 - o), fully transparent
// ones leave them. 16-bit samples, alpha included, are rounded to 8 bits first.
void PaintPngRow(TPngRowLayout layout, const std::uint8_t* src, std::uint8_t* bgr, int count);

// Copies count pixels of src to bgra as blue, green, red and straight alpha (255 opaque), each
// sample rounded to 8 bits as PaintPngRow rounds it; layouts without alpha get 255.
void ExtractPngRow(TPngRowLayout layout, const std::uint8_t* src, std::uint8_t* bgra, int count);

} // namespace quorvix
