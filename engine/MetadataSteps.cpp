#include "MetadataSteps.h"

namespace quorvix {

void ApplyOrientation(WorkingPicture&, const ConversionSettings&, ConsoleReporter&) {}

void PrepareMetadataForOutput(WorkingPicture&, const WriterCapabilities&, const ConversionSettings&,
                              ConsoleReporter&) {}

} // namespace quorvix
