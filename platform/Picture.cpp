/*
 * Keeps a process-wide list of file formats, each an extension, a description and a graphic class,
 * and a container that holds one graphic. Lookups scan the list from its end, so a later
 * registration of an extension or class wins over an earlier one. LoadFromFile picks the class by
 * the file's extension. When that reader raises or yields an empty picture, it asks the other
 * classes' signature tests whether the file is really theirs, and reloads with the class that
 * claims it. Setting or assigning a graphic stores a fresh copy made through the source's own
 * class.
 */
#include "Picture.h"

#include <exception>
#include <string_view>

#include "Classes.h"
#include "SysUtils.h"
#include "Warnings.h"

namespace quorvix {

namespace {
// A function-local static is built on first use, so the list exists even for a registration made
// while another file's globals are being initialised.
std::vector<TFileFormat>& Registry() {
    static std::vector<TFileFormat> formats;
    return formats;
}

// Only one leading dot goes: ".png" gives "png", "..png" gives ".png", and "" stays "".
std::string WithoutDot(const std::string& extension) {
    return !extension.empty() && extension.front() == '.' ? extension.substr(1) : extension;
}
} // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass) {
    // Duplicates are kept; lookups find the newest because they scan backwards.
    Registry().push_back({LowerCase(WithoutDot(extension)), description, &graphicClass});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass) {
    auto& formats = Registry();
    // Removes every registration of the class, so a class listed under several extensions, as the
    // metafile class is for "emf" and "wmf", disappears from all of them.
    std::erase_if(formats, [&](const TFileFormat& f) { return f.GraphicClass == &graphicClass; });
}

const TGraphicClass* TPicture::FindGraphicClass(const std::string& extension) {
    const std::string ext = WithoutDot(extension);
    const auto& formats = Registry();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (SameText(it->Extension, ext)) return it->GraphicClass;
    return nullptr;
}

// Returns a copy, so callers cannot change the registry through it.
std::vector<TFileFormat> TPicture::FileFormats() { return Registry(); }

const TGraphicClass* TPicture::FindClassBySignature(TStream& stream, const TGraphicClass* except) {
    const auto& formats = Registry();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        const TGraphicClass* cls = it->GraphicClass;
        // A class without a signature test is skipped, not taken as matching.
        if (cls == except || !cls->CanLoadStream) continue;
        const std::int64_t position = stream.Position();
        const bool accepted = cls->CanLoadStream(stream);
        // Each test may read ahead, so the position is restored after every test; the next test
        // and the caller see the stream where it was.
        stream.SetPosition(position);
        if (accepted) return cls;
    }
    return nullptr;
}

std::string TPicture::DescriptionOf(const TGraphicClass& graphicClass) {
    const auto& formats = Registry();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->GraphicClass == &graphicClass) return it->Description;
    return "";
}

namespace {

// The class whose signature the file bears when it is not named's own; nullptr when the file
// is of named's format (a damaged file of the right name), bears no known signature or cannot
// be opened.
const TGraphicClass* ClassOfContents(const std::string& fileName, const TGraphicClass& named) {
    try {
        TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
        // Testing named first means a file that carries its own extension's signature counts as
        // damaged, not misnamed, and no other class is tried.
        if (named.CanLoadStream && named.CanLoadStream(stream)) return nullptr;
        // Rewinds because named's test moved the stream.
        stream.SetPosition(0);
        return TPicture::FindClassBySignature(stream, &named);
    } catch (const Exception&) {
        // A file that cannot be opened or read counts as bearing no known signature.
        return nullptr;
    }
}

// A graphic that loaded without raising but has zero width or height counts as holding no picture.
bool HoldsPicture(const TGraphic& graphic) { return graphic.Width() > 0 && graphic.Height() > 0; }

} // namespace

void TPicture::LoadFromFile(const std::string& fileName) {
    const std::string ext = WithoutDot(ExtractFileExt(fileName));
    const TGraphicClass* cls = FindGraphicClass(ext);
    // An empty extension is refused even if some class were registered under "".
    if (!cls || ext.empty()) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", ext.c_str()));
    std::unique_ptr<TGraphic> graphic = cls->Create();
    graphic->SetLoadSizeHint(loadSizeHint_);
    // The warnings of the extension's reader are held until it is known whether its reading stands.
    std::vector<std::string> warnings;
    const TGraphicClass* found = nullptr;
    std::exception_ptr refusal;
    {
        // While this scope lives, warnings are collected instead of reported, so a reading
        // replaced by the signature's class leaves none behind.
        const TWarningScope hold([&](std::string_view message) { warnings.emplace_back(message); });
        try {
            graphic->LoadFromFile(fileName);
            // If no other class claims the file, the empty graphic stands and no error is raised.
            if (!HoldsPicture(*graphic)) found = ClassOfContents(fileName, *cls);
        } catch (const Exception&) {
            found = ClassOfContents(fileName, *cls);
            // The exception is kept rather than rethrown so the held warnings are reported first,
            // after their scope has ended.
            if (!found) refusal = std::current_exception();
        }
    }
    if (found) {
        // A file whose extension lies (a PNG saved as ".jpg") is read by the class of its signature.
        graphic = found->Create();
        graphic->SetLoadSizeHint(loadSizeHint_);
        // This reading runs outside the scope, so its warnings are reported directly and its
        // exceptions propagate.
        graphic->LoadFromFile(fileName);
    } else {
        for (const std::string& message : warnings) ReportWarning(message);
        if (refusal) std::rethrow_exception(refusal);
    }
    // Reached only when a reading stands; on any exception the container keeps its previous
    // graphic and flag.
    graphic_ = std::move(graphic);
    readByContents_ = found != nullptr;
}

void TPicture::SaveToFile(const std::string& fileName) {
    // An empty container writes nothing.
    if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::SetGraphic(const TGraphic* graphic) {
    if (!graphic) {
        graphic_.reset();
        return;
    }
    // Setting the graphic already held changes nothing and skips the copy.
    if (graphic == graphic_.get()) return;
    // The copy comes from the source's own class, so a JPEG stays a JPEG rather than becoming a
    // bitmap.
    std::unique_ptr<TGraphic> copy = graphic->GraphicClass().Create();
    copy->Assign(*graphic);
    graphic_ = std::move(copy);
}

TBitmap& TPicture::Bitmap() {
    // Any other graphic held is discarded, not converted.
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
