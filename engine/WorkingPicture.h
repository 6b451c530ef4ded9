// The picture a conversion works on, from load to write.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ResampleFilter.h"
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
//
// A rotation that is the last step to change pixels may be left to the writer (PendingRotation):
// OverWhite then holds the picture before the turn, and the writer takes the turned rows band by
// band as it writes them, so that the turned picture never exists whole.
struct PendingRotation {
    int Angle = 0;
    TColor Fill = 0;
    ResampleFilter Filter = ResampleFilter::Nearest;
    TPixelSize Size;  // of the turned picture
};

struct WorkingPicture {
    std::unique_ptr<TBitmap> OverWhite;
    std::unique_ptr<TBitmap> OverBlack;
    TPictureMetadata Metadata;
    std::string FoundFormat;
    TPixelSize StoredSize;
    std::optional<PendingRotation> Rotation;

    // The size of the picture the writer gets.
    TPixelSize OutputSize() const {
        return Rotation ? Rotation->Size : TPixelSize{OverWhite->Width(), OverWhite->Height()};
    }
};

} // namespace quorvix
