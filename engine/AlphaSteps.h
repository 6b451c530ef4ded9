// Transparency through a conversion: made straight before the first step, adapted once to what
// the output format can hold before writing.
#pragma once

#include "ConsoleReporter.h"
#include "ConversionSettings.h"
#include "OutputWriters.h"
#include "WorkingPicture.h"

namespace quorvix {

// Divides associated alpha out of the colours, so that every step sees straight alpha.
void MakeAlphaStraight(WorkingPicture& work);

// Flattens alpha the output cannot hold over the fill colour (-c, else white), or reduces it to
// what the output keeps.
void AdaptAlphaForOutput(WorkingPicture& work, const WriterCapabilities& holds, const ConversionSettings& s,
                         ConsoleReporter& reporter);

} // namespace quorvix
