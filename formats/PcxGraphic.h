// ZSoft Paintbrush (PCX) files and the screen captures of the same layout: one plane of 1, 2, 4
// or 8 bits, four planes of 1 bit (16 colours) or three planes of 8 bits (true colour),
// uncompressed or run-length encoded.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TPCXGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 128 bytes; manufacturer 10 (PCX) or 205 (screen capture), version 0, 2, 3 or 5,
    // encoding 0 or 1.
    static bool CanLoadStream(TStream& stream);
    // False unless the manufacturer is 10 or 205.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    // A header that ReadProperties refuses loads nothing and leaves the picture empty.
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
