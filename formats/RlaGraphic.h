// Wavefront RLA files of the newer layout (revision 0xFFFE): red, green and blue channels with an
// optional matte channel, every row of every channel run-length encoded on its own and located
// through a table of row offsets.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TRLAGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 740 bytes, revision 0xFFFE and the channel type "rgb" or "xyz" (any case).
    static bool CanLoadStream(TStream& stream);
    // Answers false for the channel type "xyz", which is not read; any other type than "rgb"
    // leaves the scheme unknown.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
