// The picture a conversion works on, from load to write.
#pragma once

#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/PictureMetadata.h"

namespace quorvix {

// The working bitmap (OverWhite) and, for a metafile when the output marks what the picture does
// not paint, the same picture drawn over black instead of white (OverBlack, else nullptr).
// Metadata is what the picture holds besides its colours; OverWhite is a 32-bit surface with
// alpha in its fourth byte when Metadata.Alpha is not None. FoundFormat names the format of a
// file that its contents chose because its extension's reader refused it (empty when the
// extension chose).
struct WorkingPicture {
    std::unique_ptr<TBitmap> OverWhite;
    std::unique_ptr<TBitmap> OverBlack;
    TPictureMetadata Metadata;
    std::string FoundFormat;
    TPixelSize StoredSize;
};

} // namespace quorvix
