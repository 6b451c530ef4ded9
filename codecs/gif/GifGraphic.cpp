#include "GifGraphic.h"

#include <algorithm>

#include "GifExtensions.h"
#include "platform/Canvas.h"
#include "platform/Palettes.h"
#include "platform/Picture.h"

namespace quorvix {

TGIFDefaults& GIFDefaults() {
    static TGIFDefaults defaults;
    return defaults;
}

namespace {

// Palette displays (8 bits per pixel or fewer) get dithered frames; the platform's surfaces
// are true-colour, so the answer is fixed.
bool IsPaletteDisplay() { return BitsPerPixel(pfDeviceFormat) <= 8; }

bool CanLoadGif(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t b[3] = {};
    const std::size_t n = stream.Read(b, 3);
    stream.SetPosition(start);
    return n == 3 && (b[0] | 0x20) == 'g' && (b[1] | 0x20) == 'i' && (b[2] | 0x20) == 'f';
}

} // namespace

const TGraphicClass& TGIFImage::StaticClass() {
    static const TGraphicClass c{"TGIFImage", CreateGraphic<TGIFImage>, nullptr, CanLoadGif};
    return c;
}

TGIFImage::TGIFImage()
    : Frames(this),
      FileHeader(this),
      RenderOptions(GIFDefaults().RenderOptions),
      ReductionMethod(GIFDefaults().ReductionMethod),
      PaletteBits(GIFDefaults().PaletteBits),
      DitherMethod(GIFDefaults().DitherMethod),
      EncoderKind(GIFDefaults().EncoderKind),
      PainterPriority(GIFDefaults().PainterPriority),
      AnimationPercent(GIFDefaults().AnimationPercent) {
    Clear();
}

TGIFImage::~TGIFImage() {
    ImageBitmap.reset();
    Frames.Clear();
}

// ---- size ----------------------------------------------------------------------------------

void TGIFImage::SetWidth(int value) {
    for (const auto& frame : Frames)
        if (value < frame->Left() + frame->Width()) throw GIFException(gifmsg::WidthTooSmall);
    if (value < 0 || value > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
    if (value == Width()) return;
    FileHeader.ScreenDescriptor.ScreenWidth = static_cast<std::uint16_t>(value);
    DropImageBitmap();
    Changed();
}

void TGIFImage::SetHeight(int value) {
    for (const auto& frame : Frames)
        if (value < frame->Top() + frame->Height()) throw GIFException(gifmsg::HeightTooSmall);
    if (value < 0 || value > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
    if (value == Height()) return;
    FileHeader.ScreenDescriptor.ScreenHeight = static_cast<std::uint16_t>(value);
    DropImageBitmap();
    Changed();
}

void TGIFImage::FitScreenToFrames() {
    TLogicalScreenDescriptor& screen = FileHeader.ScreenDescriptor;
    for (const auto& frame : Frames) {
        screen.ScreenWidth = static_cast<std::uint16_t>(
            std::clamp<int>(frame->Left() + frame->Width(), screen.ScreenWidth, 0xFFFF));
        screen.ScreenHeight = static_cast<std::uint16_t>(
            std::clamp<int>(frame->Top() + frame->Height(), screen.ScreenHeight, 0xFFFF));
    }
}

// ---- tables and version ----------------------------------------------------------------------

int TGIFImage::Version() const {
    int version = 0;
    for (const auto& frame : Frames) {
        version = std::max(version, frame->VersionNeeded());
        if (version >= 2) break;
    }
    return version;
}

int TGIFImage::BitsPerPixel() const {
    int bits = FileHeader.GlobalColors.IndexBits();
    for (const auto& frame : Frames) bits = std::max(bits, frame->LocalColors.IndexBits());
    return bits;
}

int TGIFImage::ColorResolution() const {
    int resolution = FileHeader.GlobalColors.IndexBits() - 1;
    for (const auto& frame : Frames) resolution = std::max(resolution, frame->LocalColors.IndexBits() - 1);
    return resolution;
}

bool TGIFImage::DoDither() const {
    return HasRenderOption(RenderOptions, PaintDither) &&
           (!HasRenderOption(RenderOptions, PaintAutoDither) || IsPaletteDisplay());
}

// ---- notifications -------------------------------------------------------------------------

void TGIFImage::ReportWarning(TGIFSeverity severity, const std::string& message) {
    if (OnWarning) OnWarning(*this, severity, message);
}

void TGIFImage::ReportProgress(TProgressStage stage, int percent, const std::string& message) {
    Progress(stage, static_cast<std::uint8_t>(std::clamp(percent, 0, 100)), false, TRect{}, message);
}

void TGIFImage::DropImageBitmap() { ImageBitmap.reset(); }

void TGIFImage::DropImagePalette() {
    if (!ImagePalette) return;
    ImagePalette.reset();
    if (ImageBitmap && IsIndexed(ImageBitmap->PixelFormat())) {
        DropImageBitmap();
        PaletteWasChanged = true;
        Changed();
    }
}

// ---- content -------------------------------------------------------------------------------

void TGIFImage::Clear() {
    DropImageBitmap();
    Frames.Clear();
    FileHeader.Clear();
    ImagePalette.reset();
}

void TGIFImage::Assign(const TPersistent& source) {
    if (&source == this) return;
    if (const auto* gif = dynamic_cast<const TGIFImage*>(&source)) {
        Clear();
        FileHeader.Assign(gif->FileHeader);
        PainterPriority = gif->PainterPriority;
        BackdropColor = gif->BackdropColor;
        RenderOptions = gif->RenderOptions;
        ReductionMethod = gif->ReductionMethod;
        DitherMethod = gif->DitherMethod;
        FixedFrame = gif->FixedFrame;
        OnWarning = gif->OnWarning;
        OnProgress = gif->OnProgress;
        try {
            const int count = gif->Frames.Count();
            for (int i = 0; i < count; ++i) {
                auto frame = std::make_unique<TGIFSubImage>(this);
                frame->Assign(gif->Frames[i]);
                Frames.Add(std::move(frame));
                ReportProgress(psRunning, (i + 1) * 100 / count, "Copying...");
            }
            FitScreenToFrames();
        } catch (...) {
            OnWarning = nullptr;
            OnProgress = nullptr;
            throw;
        }
        OnWarning = nullptr;
        OnProgress = nullptr;
        Changed();
        return;
    }
    Clear();
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
        frame->Assign(source);
    } catch (const EConvertError&) {
        frame.reset();
        TGraphic::Assign(source);
        return;
    }
    Frames.Add(std::move(frame));
    Changed();
}

void TGIFImage::AssignTo(TPersistent& dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        TBitmap* image = const_cast<TGIFImage*>(this)->ImageAsBitmap();
        if (image)
            bitmap->Assign(*image);
        else
            bitmap->Assign(TBitmap());
        return;
    }
    TGraphic::AssignTo(dest);
}

int TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
    const int index = Frames.Add(std::move(frame));
    DropImageBitmap();
    Changed();
    return index;
}

int TGIFImage::AddFrame(const TPersistent& source) {
    if (!dynamic_cast<const TGraphic*>(&source) && !dynamic_cast<const TGIFSubImage*>(&source))
        throw GIFException(gifmsg::UnsupportedObject);
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(source);
    return AddFrame(std::move(frame));
}

// ---- palette -------------------------------------------------------------------------------

std::optional<TPalette> TGIFImage::Palette() {
    if (InPaletteQuery) throw GIFException(gifmsg::NoColorTable);
    InPaletteQuery = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{InPaletteQuery};
    if (ImageBitmap && IsIndexed(ImageBitmap->PixelFormat()) && !ImageBitmap->Palette().empty())
        return ImageBitmap->Palette();
    if (ImagePalette) return ImagePalette;
    if (DoDither()) {
        ImagePalette = WebSafePalette();
        return ImagePalette;
    }
    if (FileHeader.GlobalColors.Count() > 0) {
        ImagePalette = FileHeader.GlobalColors.ToPaletteHandle();
        return ImagePalette;
    }
    if (Frames.Count() > 0) return Frames[0].FramePaletteOf();
    return std::nullopt;
}

void TGIFImage::SetPalette(const TPalette& palette) {
    ImagePalette = palette;
    if (ImageBitmap && ImageBitmap->Palette() != palette) {
        DropImageBitmap();
        PaletteWasChanged = true;
        Changed();
    }
}

TBitmap* TGIFImage::ImageAsBitmap() {
    if (Frames.Count() == 0) return nullptr;
    if (ImageBitmap) return ImageBitmap.get();
    TGIFSubImage& frame = Frames[0];
    auto bitmap = std::make_unique<TBitmap>();
    if (frame.Width() == Width() && frame.Height() == Height()) {
        bitmap->Assign(frame.RenderFrame());
    } else {
        const std::optional<TPalette> palette = Palette();
        if (palette && !palette->empty()) {
            bitmap->SetPixelFormat(pf8bit);
            bitmap->SetSize(Width(), Height());
            bitmap->SetPalette(*palette);
        } else {
            bitmap->SetPixelFormat(pf24bit);
            bitmap->SetSize(Width(), Height());
        }
        frame.DrawFrame(*bitmap, Rect(0, 0, Width(), Height()), false, false);
    }
    ImageBitmap = std::move(bitmap);
    return ImageBitmap.get();
}

// ---- drawing -------------------------------------------------------------------------------

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
    if (Frames.Count() == 0 || InDraw) return;
    InDraw = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{InDraw};
    const bool transparent = HasRenderOption(RenderOptions, PaintTransparent);
    const bool tile = HasRenderOption(RenderOptions, PaintTile);
    if (Frames.Count() == 1 || !HasRenderOption(RenderOptions, PaintAnimate)) {
        const int index = (FixedFrame >= 0 && FixedFrame < Frames.Count()) ? FixedFrame : 0;
        Frames[index].DrawFrame(canvas.Surface(), rect, transparent, tile);
        return;
    }
    // An animation shows its first frame over the target's pixels.
    Frames[0].DrawFrame(canvas.Surface(), rect, transparent, tile);
}

// ---- streams -------------------------------------------------------------------------------

void TGIFImage::SaveToStream(TStream& stream) {
    if (Frames.Count() == 0) throw GIFException(gifmsg::BadVersion);
    ReportProgress(psStarting, 0, "Saving...");
    try {
        FileHeader.SaveToStream(stream);
        Frames.SaveToStream(stream);
        TGIFTrailer(this).SaveToStream(stream);
    } catch (...) {
        ReportProgress(psEnding, 0, "Saving...");
        throw;
    }
    ReportProgress(psEnding, 100, "Saving...");
}

void TGIFImage::LoadFromStream(TStream& stream) {
    ReportProgress(psStarting, 0, "Loading...");
    Clear();
    const std::int64_t start = stream.Position();
    try {
        FileHeader.LoadFromStream(stream);
        Frames.LoadFromStream(stream, *this);
        FitScreenToFrames();
        TGIFTrailer(this).LoadFromStream(stream);
    } catch (...) {
        stream.SetPosition(start);
        ReportProgress(psEnding, 0, "Loading...");
        throw;
    }
    ReportProgress(psEnding, 100, "Loading...");
    Changed();
}

// ---- registration --------------------------------------------------------------------------

void RegisterGIFFormat() { TPicture::RegisterFileFormat("gif", "GIF Image", TGIFImage::StaticClass()); }

void UnregisterGIFFormat() { TPicture::UnregisterGraphicClass(TGIFImage::StaticClass()); }

} // namespace quorvix
