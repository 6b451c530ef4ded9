/*
 * Adds TPngGraphic to TPicture's file formats under "png", and removes it again.
 */
#include "PngImage.h"
#include "platform/Picture.h"

namespace quorvix {

void RegisterPngFormat() {
    TPicture::RegisterFileFormat("png", "Portable Network Graphics", TPngGraphic::StaticClass());
}

void UnregisterPngFormat() { TPicture::UnregisterGraphicClass(TPngGraphic::StaticClass()); }

} // namespace quorvix
