// Windows icons (.ico): the largest and deepest image of the file, drawn through its AND mask.
#pragma once

#include <memory>

#include "Bitmap.h"
#include "Graphic.h"

namespace quorvix {

class TIcon : public TGraphic {
public:
    TIcon();
    ~TIcon() override;
    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    bool Empty() const override;
    int Width() const override;
    int Height() const override;
    void LoadFromStream(TStream& stream) override;
    // Writes the icon back as a one-image .ico file.
    void SaveToStream(TStream& stream) override;
    // Transparent pixels (mask bit set) leave the canvas unchanged.
    void Draw(TCanvas& canvas, const TRect& rect) override;
    // An icon with transparent or partly transparent pixels hands over its image with straight
    // alpha, the pixels its mask marks fully transparent.
    bool ExtractPixels(TBitmap& surface) const override;
    void Assign(const TPersistent& source) override;

    // The decoded colour image (pf32bit) and its mask (pf1bit, white where transparent).
    const TBitmap& Image() const { return *image_; }
    const TBitmap& Mask() const { return *mask_; }

private:
    std::unique_ptr<TBitmap> image_;
    std::unique_ptr<TBitmap> mask_;
};

} // namespace quorvix
