// Reduction of a bitmap surface to an 8-bit surface with a palette, by one of the ten
// reduction methods, through a colour lookup and a ditherer.
#pragma once

#include <memory>

#include "ColorLookup.h"
#include "GifTypes.h"
#include "platform/Bitmap.h"
#include "platform/Types.h"

namespace quorvix {

// A new surface owned by the caller: a 24-bit copy for ReduceNone, else an 8-bit surface
// whose 256-entry colour table starts with the method's palette. Method or dither values
// outside their lists, and a palette without entries, give an empty surface.
std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& bitmap, TColorReduction method, TDitherMode dither,
                                         const TPalette* customPalette, int paletteBits);

// The same result made over the bitmap's own pixel block, which it consumes: the palette is
// taken from the picture first, then each row's indices are put where the 8-bit surface keeps
// that row, which never reaches a row not yet read, and the block is cut to the 8-bit size.
// The picture never exists twice. A surface that is not 24-bit is made so first (a copy, as the
// other form reads it). Where the other form gives an empty surface, the bitmap is emptied.
void ReduceToPaletteInPlace(TBitmap& bitmap, TColorReduction method, TDitherMode dither,
                            const TPalette* customPalette, int paletteBits);

// Fixed palettes of the reduction methods (entries flagged 4, "no collapse").
TPalette GreyPalette256();
TPalette SystemGreyPalette4();

// The palette a reduction method uses for a 24-bit surface (empty for ReduceNone and unknown
// methods).
TPalette ReductionPalette(const TBitmap& bitmap24, TColorReduction method, const TPalette* customPalette,
                          int paletteBits);
// The lookup a reduction method uses over its palette.
std::unique_ptr<TColorLookup> CreateReductionLookup(TColorReduction method, const TPalette& palette);

} // namespace quorvix
