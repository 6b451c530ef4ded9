// Fuzz target: an input is an extension, a line feed and the file's bytes. The bytes are loaded
// by the graphic class registered for that extension (any registered class when the extension
// is unknown), asked for the picture upright as the converter asks; then the picture is drawn
// onto a bitmap as the converter does, and its pixels with alpha are handed over where it has them.
// With QUORVIX_FUZZ_EXTENSION set (e.g. "gif"), the whole input is a file of that format, so a
// run can concentrate on one reader without mutations drifting into other formats.
// With QUORVIX_FUZZ_NO_PNG_BINDING=1 the PNG binding is left out, as in the window, so that
// ".png" reaches the format library's own PNG reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Picture.h"
#include "platform/PictureSize.h"
#include "startup/FormatStartup.h"

using namespace quorvix;

namespace {

const std::vector<TFileFormat>& Formats() {
    static const bool noPngBinding = [] {
        const char* value = std::getenv("QUORVIX_FUZZ_NO_PNG_BINDING");
        return value && std::string(value) == "1";
    }();
    static TFormatStartup startup({.PngBinding = !noPngBinding});
    static const std::vector<TFileFormat> formats = [] {
        // A smaller picture budget keeps hostile headers within the fuzzer's memory limit; a
        // budget set in the environment (QUORVIX_PICTURE_BUDGET) is kept, e.g. a still smaller
        // one that spares a run the time of huge pictures drawn from tiny files.
        if (!std::getenv(kPictureBudgetVariable)) SetPictureBudget(256u << 20);
        return TPicture::FileFormats();
    }();
    return formats;
}

const TGraphicClass* ChooseClass(const std::string& extension) {
    if (const TGraphicClass* cls = TPicture::FindGraphicClass(extension)) return cls;
    const auto& formats = Formats();
    if (formats.empty()) return nullptr;
    std::size_t h = 0;
    for (char c : extension) h = h * 31 + static_cast<unsigned char>(c);
    return formats[h % formats.size()].GraphicClass;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Formats();
    static const char* const fixedExtension = std::getenv("QUORVIX_FUZZ_EXTENSION");
    std::string extension;
    std::size_t start = 0;
    if (fixedExtension) {
        extension = fixedExtension;
    } else {
        std::size_t split = 0;
        while (split < size && split < 8 && data[split] != '\n') ++split;
        extension.assign(reinterpret_cast<const char*>(data), split);
        start = split < size && data[split] == '\n' ? split + 1 : split;
    }
    const TGraphicClass* cls = ChooseClass(extension);
    if (!cls) return 0;
    try {
        std::unique_ptr<TGraphic> graphic = cls->Create();
        graphic->SetLoadSizeHint({{}, true});  // upright, as the converter asks by default
        TSpanStream stream({data + start, size - start});
        graphic->LoadFromStream(stream);
        if (graphic->Width() > 0 && graphic->Height() > 0 &&
            static_cast<std::uint64_t>(graphic->Width()) * static_cast<std::uint64_t>(graphic->Height()) <= (16u << 20)) {
            TBitmap work;
            work.SetSize(graphic->Width(), graphic->Height());
            work.Canvas().Draw(0, 0, *graphic);
            TBitmap withAlpha;
            graphic->ExtractPixels(withAlpha);
        }
    } catch (const std::exception&) {
        // Rejected input: every failure must surface as an exception.
    }
    return 0;
}
