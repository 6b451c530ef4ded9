// JPEG 2000 files on OpenJPEG: JP2/JPX files and bare codestreams (J2K/J2C), 1 to 4 components of
// up to 16 bits (brought to 8), subsampled components brought to full size by repeating their
// samples, the colour specification honoured: sRGB, grey and sYCC (turned to RGB); an ICC profile
// is handed on. With a load size hint it decodes fewer resolution levels (1/2 to 1/32 of the size).
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TJpeg2000Graphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // The JP2 signature box or a codestream's SOC and SIZ markers.
    static bool CanLoadStream(TStream& stream);
    // Grey loads as an 8-bit grey surface, colour as 24-bit, a second (grey) or fourth (colour)
    // component as straight alpha on a 32-bit surface. A codestream cut short is decoded as far as
    // it goes, with one damaged-data warning.
    void LoadFromStream(TStream& stream) override;
    TPixelSize StoredSize() const override { return stored_.Width > 0 ? stored_ : TGraphic::StoredSize(); }

private:
    TPixelSize stored_;  // the size in the file, when the picture was decoded at a reduced size
};

} // namespace quorvix
