/*
 * Adapts TPngImage to the picture container's TGraphic interface: loading, saving and drawing are
 * forwarded to a shared image, and the class is registered with a probe that recognises PNG
 * streams. A load copies the image's metadata into the graphic afterwards. Assignment between PNG
 * graphics shares one image, so loading into one of them also changes what the others hold.
 */
#include "TPngGraphic.h"

#include <png.h>

#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// Whether the stream, at its position, starts with the 8-byte PNG signature.
bool CanLoadPngStream(TStream& stream) {
    // The position is restored even when fewer than 8 bytes could be read, so the probe leaves the
    // stream where the caller had it.
    const std::int64_t start = stream.Position();
    std::uint8_t signature[8];
    const bool found = stream.Read(signature, sizeof signature) == sizeof signature &&
                       png_sig_cmp(signature, 0, sizeof signature) == 0;
    stream.SetPosition(start);
    return found;
}

} // namespace

TPngGraphic::TPngGraphic() : image_(std::make_shared<TPngImage>()) { SetTransparent(true); }

const TGraphicClass& TPngGraphic::StaticClass() {
    // A function-local static, so every call returns the same object, built on first use.
    static const TGraphicClass cls{"TPngGraphic", &CreateGraphic<TPngGraphic>, nullptr, &CanLoadPngStream};
    return cls;
}

void TPngGraphic::SetWidth(int) { throw EInvalidGraphicOperation("Cannot set width on a TPngGraphic"); }

void TPngGraphic::SetHeight(int) { throw EInvalidGraphicOperation("Cannot set height on a TPngGraphic"); }

void TPngGraphic::Assign(const TPersistent& source) {
    if (const auto* png = dynamic_cast<const TPngGraphic*>(&source)) {
        // Copies the pointer, not the pixels: both graphics then refer to one TPngImage.
        image_ = png->image_;
        Metadata() = png->Metadata();
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TPngGraphic::LoadFromFile(const std::string& fileName) {
    // The load replaces the shared image's contents only when it succeeds, and the metadata is
    // copied after it, so a failed load leaves both as they were.
    if (!image_) image_ = std::make_shared<TPngImage>();
    image_->LoadPngFile(fileName);
    Metadata() = image_->Metadata;
}

void TPngGraphic::LoadFromStream(TStream& stream) {
    if (!image_) image_ = std::make_shared<TPngImage>();
    image_->LoadPngStream(stream);
    Metadata() = image_->Metadata;
}

void TPngGraphic::SaveToStream(TStream& stream) {
    // Saving without an image writes nothing.
    if (image_) image_->SavePngStream(stream);
}

void TPngGraphic::SaveToFile(const std::string& fileName) {
    if (image_) image_->SavePngFile(fileName);
}

void TPngGraphic::Draw(TCanvas& canvas, const TRect&) {
    if (image_) image_->DrawTo(canvas);
}

bool TPngGraphic::ExtractPixels(TBitmap& surface) const { return image_ && image_->ExtractPixels(surface); }

void TPngGraphic::LoadFromClipboardFormat(std::uint16_t, std::uintptr_t, std::uintptr_t) {
    throw EInvalidGraphicOperation("Cannot load a TPngGraphic from the Clipboard");
}

void TPngGraphic::SaveToClipboardFormat(std::uint16_t&, std::uintptr_t&, std::uintptr_t&) const {
    throw EInvalidGraphicOperation("Cannot save a TPngGraphic to the Clipboard");
}

} // namespace quorvix
