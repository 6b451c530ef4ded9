// Windows metafiles (.wmf, with or without the placeable header) and enhanced metafiles (.emf):
// kept as their records and played by cairo whenever the picture is drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphic.h"

namespace quorvix {

class TMetafile : public TGraphic {
public:
    TMetafile();
    ~TMetafile() override;
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    bool Empty() const override { return data_.empty(); }
    // The picture's size in pixels at 96 dots per inch: the placeable header's bounds (or the
    // window the records set) for a WMF, the frame rectangle for an EMF.
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Enhanced() const { return enhanced_; }

    // Raises EInvalidGraphic "Metafile is not valid" when the stream holds no metafile.
    void LoadFromStream(TStream& stream) override;
    // Writes the metafile's bytes as loaded.
    void SaveToStream(TStream& stream) override;
    // Plays the records scaled into rect; pixels the picture does not paint stay as they were.
    void Draw(TCanvas& canvas, const TRect& rect) override;
    void Assign(const TPersistent& source) override;

private:
    std::vector<std::uint8_t> data_;
    bool enhanced_ = false;
    int width_ = 0;
    int height_ = 0;
};

} // namespace quorvix
