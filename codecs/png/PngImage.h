// PNG binding on libpng: the picture object, its graphic class and their registration with
// the picture container.
#pragma once

#include "TPngGraphic.h"
#include "TPngImage.h"

namespace quorvix {

// Registers TPngGraphic for ".png" ("Portable Network Graphics"); made last at start-up so
// that PNG files are read by this class.
void RegisterPngFormat();
void UnregisterPngFormat();

} // namespace quorvix
