// Photoshop files (".psd", ".pdd"): the merged image that the file stores after its layers, in
// the bitmap, grey, indexed, RGB, CMYK, multichannel, duotone and Lab colour modes, with 8 or 16
// bits per sample (1 for bitmap mode), raw or PackBits. Layers, masks and resources are skipped.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TPSDGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 26 bytes, "8BPS" in any letter case and version 1.
    static bool CanLoadStream(TStream& stream);
    // Reads the header and skips to the image data; false unless the signature is exactly "8BPS".
    bool ReadProperties(TStream& stream, int imageIndex) override;
    void LoadFromStream(TStream& stream) override;

private:
    class Loader;
};

} // namespace quorvix
