// The format library: its registry, the base class of its readers and the readers.
#pragma once

#include "formats/FileFormatList.h"
#include "formats/ImageProperties.h"
#include "formats/ReaderHelpers.h"
#include "formats/RoridedUvGraphic.h"
#include "formats/TargaGraphic.h"

namespace quorvix {

// Registers the library's extensions with the picture container (once per process), and
// withdraws them at the end.
void RegisterLibraryFormats();
void UnregisterLibraryFormats();

} // namespace quorvix
