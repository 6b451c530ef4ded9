// Orientation, colour profile and metadata through a conversion: the picture turned upright
// before the first step, the profile and metadata blocks prepared once for the output.
#pragma once

#include "ConsoleReporter.h"
#include "ConversionSettings.h"
#include "OutputWriters.h"
#include "WorkingPicture.h"

namespace quorvix {

// Turns and mirrors the picture as its orientation says, unless the settings keep the stored rows.
void ApplyOrientation(WorkingPicture& work, const ConversionSettings& s, ConsoleReporter& reporter);

// Converts the pixels to sRGB where the output cannot embed the profile (or metadata is
// stripped), drops what the output cannot hold or the settings strip, and makes EXIF describe
// the output.
void PrepareMetadataForOutput(WorkingPicture& work, const WriterCapabilities& holds, const ConversionSettings& s,
                              ConsoleReporter& reporter);

} // namespace quorvix
