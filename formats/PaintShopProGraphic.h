// Paint Shop Pro image files (".psp") of format version 3 and later: the first raster layer with
// its channels (uncompressed, run-length or LZ77) and the palette. Further layers, masks,
// selections, thumbnails and extended data are skipped.
#pragma once

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TPSPGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // More than 36 bytes, "Paint Shop Pro Image File" in any letter case and version 3 or later.
    static bool CanLoadStream(TStream& stream);
    // Reads the file header and the general image attributes.
    bool ReadProperties(TStream& stream, int imageIndex) override;
    // A file without a raster layer loads as an empty picture.
    void LoadFromStream(TStream& stream) override;
};

} // namespace quorvix
