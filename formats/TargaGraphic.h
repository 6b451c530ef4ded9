// Truevision Targa files: colour-mapped, true-colour and grey images, uncompressed or run-length
// encoded, read into the bitmap surface; saving writes a run-length encoded Targa file.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TTargaGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 18 bytes, a known image type (0-3, 9-11), colour map type 0 or 1 (with 15, 16,
    // 24 or 32 bits per map entry when there is a map) and a pixel depth of 8, 15, 16, 24 or 32.
    static bool CanLoadStream(TStream& stream);
    // Any complete header is accepted.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
};

} // namespace quorvix
