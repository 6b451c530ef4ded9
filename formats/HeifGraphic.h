// HEIF files on libheif: HEIC (HEVC-coded, through libde265) and AVIF (AV1-coded, through dav1d or
// aom). The primary picture with its alpha, colour profile, EXIF and XMP. libheif turns and
// mirrors the picture as the file says, so the orientation handed on is always upright, whatever
// the EXIF block holds.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class THeifGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // An ISO file-type box whose brands name a HEIF or AVIF picture.
    static bool CanLoadStream(TStream& stream);
    // A picture with alpha loads as a 32-bit surface (straight alpha, or associated when the file
    // says so), others as 24-bit; deeper samples are brought to 8 bits.
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
