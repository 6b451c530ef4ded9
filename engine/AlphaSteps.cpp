#include "AlphaSteps.h"

namespace quorvix {

void MakeAlphaStraight(WorkingPicture&) {}

void AdaptAlphaForOutput(WorkingPicture&, const WriterCapabilities&, const ConversionSettings&, ConsoleReporter&) {}

} // namespace quorvix
