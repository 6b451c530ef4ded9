// Windows BMP files: reading every common variant into a surface and writing a surface as BMP.
// The codec works on the surface's rows (RowSurface.h); the bitmap loads and saves through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Classes.h"
#include "PictureMetadata.h"
#include "RowSurface.h"

namespace quorvix {

// Reads a BMP file at the stream's position into bitmap (pixel format from the file's bit count).
// A packed bitmap without the 14-byte file header (information header, colour table, pixels) is
// read as well.
// Offsets in the file count from that position; afterwards the stream stands after the pixel data.
// Raises EInvalidGraphic "Bitmap image is not valid" for damaged or unsupported files.
// With metadata given it receives the resolution, the alpha kind of a 16- or 32-bit picture
// with an alpha mask (read onto a 32-bit surface) and an embedded colour profile; a profile
// outside the file is left out with a warning.
void ReadBmp(TStream& stream, TRowSurface& bitmap, TPictureMetadata* metadata = nullptr);
// True when the stream, from its position, starts with a BMP file header ("BM") followed by an
// information header of a size some BMP version has (12, 16 to 64, 108 or 124 bytes); the
// position is kept.
bool HasBmpSignature(TStream& stream);
// Writes bitmap as a BMP file in its current pixel format. With metadata given, its resolution
// becomes the pixels per metre, and a 32-bit surface whose metadata has alpha is written with a
// version 5 header whose masks include the alpha byte.
void WriteBmp(TStream& stream, const TRowSurface& bitmap, const TPictureMetadata* metadata = nullptr);

// A device-independent bitmap held in memory as icons store it: information header, colour
// table and pixels one after another, uncompressed. With iconHeight set the header's height
// counts the picture and the AND mask below it, and the picture is the upper half.
// Returns the number of bytes of dib used up to the end of the picture's pixels.
// Raises EInvalidGraphic "Bitmap image is not valid" like ReadBmp.
std::size_t ReadDib(std::span<const std::uint8_t> dib, TRowSurface& bitmap, bool iconHeight);

} // namespace quorvix
