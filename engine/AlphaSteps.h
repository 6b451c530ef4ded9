// Transparency through a conversion: made straight before the first step, kept or reduced by the
// steps, adapted once to what the output format can hold before writing.
#pragma once

#include <span>

#include "ConsoleReporter.h"
#include "ConversionSettings.h"
#include "OutputWriters.h"
#include "PixelAlpha.h"
#include "WorkingPicture.h"

namespace quorvix {

// Alpha below this level is transparent where only fully transparent or opaque pixels can be kept.
inline constexpr std::uint8_t kAlphaThreshold = 128;

// Sets the alpha byte of the pixels of a 32-bit surface inside rect (clipped to the surface).
void SetAlpha(TBitmap& bitmap, const TRect& rect, std::uint8_t alpha);
// The colour alpha is flattened over: the -c colour, else white.
TColor AlphaBackground(const ConversionSettings& s);

// Divides associated alpha out of the colours, so that every step sees straight alpha; alpha
// fields that do not fit the surface are cleared.
void MakeAlphaStraight(WorkingPicture& work);

// An indexed surface with a transparent index becomes a 32-bit surface with binary alpha.
void ExpandIndexedAlpha(TBitmap& bitmap, TPictureMetadata& metadata);
// Composites the picture over background into a 24-bit surface; the alpha fields are cleared.
void FlattenAlpha(TBitmap& bitmap, TPictureMetadata& metadata, TColor background);
// One byte a pixel, rows top first: 1 where the pixel is transparent enough to be dropped
// (alpha below kAlphaThreshold, or the transparent index).
std::vector<std::uint8_t> TransparencyMask(const TBitmap& bitmap, const TPictureMetadata& metadata);
// Gives an indexed surface one palette entry for transparency (an unused one, else a new one;
// the format widens when the palette is full) and sets it on the pixels that mask marks. The
// entry's colour is background, for readers that ignore transparency. False, with nothing
// changed, when mask marks no pixel or a full 8-bit palette has no entry to spare.
bool AddTransparentIndex(TBitmap& bitmap, TPictureMetadata& metadata, std::span<const std::uint8_t> mask,
                         TColor background);

// Flattens alpha the output cannot hold over the fill colour (-c, else white), or reduces it to
// what the output keeps.
void AdaptAlphaForOutput(WorkingPicture& work, const WriterCapabilities& holds, const ConversionSettings& s,
                         ConsoleReporter& reporter);

} // namespace quorvix
