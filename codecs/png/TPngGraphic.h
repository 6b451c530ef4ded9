// Graphic class of the picture container for PNG files: wraps one shared TPngImage.
#pragma once

#include <cstdint>
#include <memory>

#include "TPngImage.h"
#include "platform/Graphic.h"

namespace quorvix {

class TPngGraphic : public TGraphic {
public:
    // Created transparent, holding a new empty image.
    TPngGraphic();

    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    // The held image; graphics assigned from one another share it.
    const std::shared_ptr<TPngImage>& Image() const { return image_; }

    bool Empty() const override { return !image_; }
    int Width() const override { return image_ ? image_->Width : 0; }
    int Height() const override { return image_ ? image_->Height : 0; }
    // A PNG graphic has the size of its picture: both raise EInvalidGraphicOperation.
    void SetWidth(int value) override;
    void SetHeight(int value) override;

    // From another TPngGraphic: shares its image. Anything else as any persistent object.
    void Assign(const TPersistent& source) override;
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void SaveToFile(const std::string& fileName) override;
    // Paints the picture composited over white at the canvas origin at its own size; rect is not used.
    void Draw(TCanvas& canvas, const TRect& rect) override;
    // A picture with alpha hands over a 32-bit straight-alpha copy (TPngImage::ExtractPixels).
    bool ExtractPixels(TBitmap& surface) const override;

    // The clipboard is not supported: both raise EInvalidGraphicOperation.
    void LoadFromClipboardFormat(std::uint16_t format, std::uintptr_t data, std::uintptr_t palette);
    void SaveToClipboardFormat(std::uint16_t& format, std::uintptr_t& data, std::uintptr_t& palette) const;

private:
    std::shared_ptr<TPngImage> image_;
};

} // namespace quorvix
