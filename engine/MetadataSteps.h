// Orientation, colour profile and metadata through a conversion: the picture turned upright
// before the first step, the profile and metadata blocks prepared once for the output.
#pragma once

#include <memory>

#include "ConsoleReporter.h"
#include "ConversionSettings.h"
#include "OutputWriters.h"
#include "WorkingPicture.h"

namespace quorvix {

// A new bitmap of the same pixel format (and palette) that shows bitmap as orientation (1-8, as
// EXIF numbers it) says it is to be viewed; orientations 5-8 swap width and height.
std::unique_ptr<TBitmap> TurnedByOrientation(const TBitmap& bitmap, int orientation);

// Turns and mirrors the picture as its orientation says, unless the settings keep the stored
// rows, and says so in one line; the orientation is then 1. Rows the reader already turned
// (Metadata.RowsTurned) are only recorded as turned. An orientation outside 1-8 is warned about
// and taken as 1.
void ApplyOrientation(WorkingPicture& work, const ConversionSettings& s, ConsoleReporter& reporter);

// Converts the pixels to sRGB where the output cannot embed the profile (or metadata is
// stripped), drops what the output cannot hold or the settings strip, and makes EXIF describe
// the output.
void PrepareMetadataForOutput(WorkingPicture& work, const WriterCapabilities& holds, const ConversionSettings& s,
                              ConsoleReporter& reporter);

} // namespace quorvix
