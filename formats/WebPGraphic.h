// WebP files on libwebp: lossy and lossless pictures, with or without alpha, the first frame of
// an animation, and the ICC profile, EXIF (its orientation honoured) and XMP chunks.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TWebPGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // A RIFF header of form "WEBP".
    static bool CanLoadStream(TStream& stream);
    // A picture with alpha loads as a 32-bit surface with straight alpha, others as 24-bit. A file
    // cut short keeps the rows decoded before its end (one damaged-data warning); nothing decoded
    // is an error.
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
