// The conversion of one picture: load, make the working bitmap, resize, rotate, apply effects,
// change the bit depth and write the output file chosen by its extension.
#pragma once

#include <memory>
#include <string>

#include "ConsoleReporter.h"
#include "ConversionSettings.h"
#include "OutputWriters.h"
#include "WorkingPicture.h"
#include "platform/Bitmap.h"

namespace quorvix {

// Loads file into a working picture; hint lets a reader decode at a reduced size (StoredSize then
// keeps the picture's full size).
WorkingPicture LoadWorkingPicture(const std::string& file, bool wantUnpaintedMask, const TLoadSizeHint& hint);

// The load hint of a run: Upright unless the stored rows are kept (a reader may then hand over
// the picture turned); shrink-on-load's target size for a run that scales, or stretches to a
// given size, with a filter other than nearest, none otherwise (every reader decodes in full).
TLoadSizeHint ShrinkOnLoadHint(const ConversionSettings& settings);

// Loads file through the picture container and makes the working bitmap: a copy of a bitmap
// surface (format and palette included), else a 24-bit surface the picture is drawn onto.
// A file whose reader raised no error but produced no picture fails with kNoPictureMessage.
std::unique_ptr<TBitmap> LoadWorkingBitmap(const std::string& file);

inline constexpr const char* kNoPictureMessage = "The file holds no picture this program can read";

// Every step after loading, as the settings ask: alpha made straight, the orientation applied,
// resize, rotation, effects, bit depth, then alpha and metadata adapted to the output.
void PrepareForOutput(WorkingPicture& work, const OutputFormat& output, const ConversionSettings& settings,
                      ConsoleReporter& reporter);
// Writes the prepared picture into stream with the output's writer, at the settings' quality.
// The writer may take the picture's pixels over: the picture is written once.
void WriteWorkingPicture(WorkingPicture& work, const OutputFormat& output, const ConversionSettings& settings,
                         TStream& stream);

// Runs every step the settings ask for, writing progress lines to reporter. Returns true when
// this run wrote OutputFile, false when the extension has no writer. Errors are raised; the
// output file is then left as it was.
bool RunConversion(const ConversionSettings& settings, ConsoleReporter& reporter);

} // namespace quorvix
