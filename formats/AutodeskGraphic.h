// Autodesk animator cel and picture files: a 32-byte header, 256 palette entries of 6-bit red,
// green and blue, then one palette index per pixel, rows from the top, no padding.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TAutodeskGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 32 bytes, the magic 0x9119, 8 bits per pixel and no compression.
    static bool CanLoadStream(TStream& stream);
    // Answers false unless the magic is there; bits per pixel and compression are not checked.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
