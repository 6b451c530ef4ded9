// JPEG XL files on libjxl: bare codestreams and the box container, any depth brought to 8 bits,
// alpha, the colour profile (none for sRGB), EXIF and XMP boxes; an animation gives its first
// frame. libjxl turns the picture as its header says, so the orientation handed on is upright.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TJpegXlGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // A codestream signature or the container's signature box.
    static bool CanLoadStream(TStream& stream);
    // A picture with alpha loads as a 32-bit surface with straight alpha, others as 24-bit. A file
    // cut short keeps what libjxl can render of it (one damaged-data warning), else is an error.
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
