// Dr. Halo cut files: run-length encoded palette indexes whose colours live in a palette file of
// the same name with the extension ".pal"; without one the picture is shown in grey levels.
#pragma once

#include <string>

#include "formats/RoridedUvGraphic.h"

namespace quorvix {

class TCUTGraphic : public TRoridedUvGraphic {
public:
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // A cut file has no signature: the extension decides.
    static bool CanLoadStream(TStream& stream);
    bool ReadProperties(TStream& stream, int imageIndex) override;
    // Remembers the palette file that belongs to fileName, then loads the file.
    void LoadFromFile(const std::string& fileName) override;
    // Takes its colours from the palette file of the last LoadFromFile, when there is one.
    void LoadFromStream(TStream& stream) override;

    const std::string& CompanionPalette() const { return companionPalette_; }

private:
    TPalette ReadCompanionPalette(bool& damaged) const;

    std::string companionPalette_;
};

} // namespace quorvix
