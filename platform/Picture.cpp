#include "Picture.h"

#include "SysUtils.h"

namespace quorvix {

namespace {
std::vector<TFileFormat>& Registry() {
    static std::vector<TFileFormat> formats;
    return formats;
}

std::string WithoutDot(const std::string& extension) {
    return !extension.empty() && extension.front() == '.' ? extension.substr(1) : extension;
}
} // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass) {
    Registry().push_back({LowerCase(WithoutDot(extension)), description, &graphicClass});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass) {
    auto& formats = Registry();
    std::erase_if(formats, [&](const TFileFormat& f) { return f.GraphicClass == &graphicClass; });
}

const TGraphicClass* TPicture::FindGraphicClass(const std::string& extension) {
    const std::string ext = WithoutDot(extension);
    const auto& formats = Registry();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (SameText(it->Extension, ext)) return it->GraphicClass;
    return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats() { return Registry(); }

void TPicture::LoadFromFile(const std::string& fileName) {
    const std::string ext = WithoutDot(ExtractFileExt(fileName));
    const TGraphicClass* cls = FindGraphicClass(ext);
    if (!cls || ext.empty()) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", ext.c_str()));
    std::unique_ptr<TGraphic> graphic = cls->Create();
    graphic->LoadFromFile(fileName);
    graphic_ = std::move(graphic);
}

void TPicture::SaveToFile(const std::string& fileName) {
    if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::SetGraphic(const TGraphic* graphic) {
    if (!graphic) {
        graphic_.reset();
        return;
    }
    if (graphic == graphic_.get()) return;
    std::unique_ptr<TGraphic> copy = graphic->GraphicClass().Create();
    copy->Assign(*graphic);
    graphic_ = std::move(copy);
}

TBitmap& TPicture::Bitmap() {
    if (!dynamic_cast<TBitmap*>(graphic_.get())) graphic_ = std::make_unique<TBitmap>();
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::Assign(const TPersistent& source) {
    if (const auto* picture = dynamic_cast<const TPicture*>(&source)) {
        SetGraphic(picture->Graphic());
        return;
    }
    if (const auto* graphic = dynamic_cast<const TGraphic*>(&source)) {
        SetGraphic(graphic);
        return;
    }
    TPersistent::Assign(source);
}

} // namespace quorvix
