/*
 * Implements the GIF picture: FileHeader holds the screen descriptor and global colour table, and
 * Frames holds the images. The code covers size checks, palette and bitmap caches, drawing,
 * animation, loading and saving. A single or fixed frame is drawn straight by the frame. Animation
 * runs TGIFPainter objects through paintQueue_, either straight onto the target or into the cached
 * imageBitmap_, which is then copied out. imageBitmap_ and ImagePalette are caches that are
 * dropped when size, palette or content change. loadFileBytes_, loadPixels_ and loadWarnings_
 * exist only while LoadFromStream runs; they give frames a shared pixel budget and fold repeated
 * warnings into one.
 */
#include "GifGraphic.h"

#include <algorithm>

#include "GifBitmapCopy.h"
#include "GifExtensions.h"
#include "platform/Canvas.h"
#include "platform/Palettes.h"
#include "platform/PictureSize.h"
#include "platform/Picture.h"
#include "platform/Warnings.h"

namespace quorvix {

// Built on the first call; each new TGIFImage copies its settings from here in the constructor, so
// a later change affects only images created after it.
TGIFDefaults& GIFDefaults() {
    static TGIFDefaults defaults;
    return defaults;
}

// One flag shared by every image, false until someone sets it.
bool& GIFRenderOnLoad() {
    static bool renderOnLoad = false;
    return renderOnLoad;
}

namespace {

// Palette displays (8 bits per pixel or fewer) get dithered frames; the platform's surfaces
// are true-colour, so the answer is fixed.
bool IsPaletteDisplay() { return BitsPerPixel(pfDeviceFormat) <= 8; }

// Compares the first three bytes without regard to case: OR with 0x20 lowers ASCII letters, so
// "GIF" and "gif" both match. It rewinds so the probe consumes nothing, and fewer than three bytes
// fail.
bool CanLoadGif(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t b[3] = {};
    const std::size_t n = stream.Read(b, 3);
    stream.SetPosition(start);
    return n == 3 && (b[0] | 0x20) == 'g' && (b[1] | 0x20) == 'i' && (b[2] | 0x20) == 'f';
}

} // namespace

const TGraphicClass& TGIFImage::StaticClass() {
    // CanLoadGif is the probe the picture system uses to recognise a stream as GIF.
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
    // Clear resets the header and frames, so a new image starts empty.
    Clear();
}

TGIFImage::~TGIFImage() {
    // Painters stop before the bitmap they may draw into is freed, and before the frames they read
    // go away.
    StopPainters();
    imageBitmap_.reset();
    Frames.Clear();
}

// ---- size ----------------------------------------------------------------------------------

void TGIFImage::SetWidth(int value) {
    // The screen must still hold every frame: a frame at Left 10 with width 50 needs a width of at
    // least 60, or this throws before anything changes.
    for (const auto& frame : Frames)
        if (value < frame->Left() + frame->Width()) throw GIFException(gifmsg::WidthTooSmall);
    // The screen width is a 16-bit field in the descriptor.
    if (value < 0 || value > 0xFFFF) throw GIFException(gifmsg::BadDimensions);
    if (value == Width()) return;
    FileHeader.ScreenDescriptor.ScreenWidth = static_cast<std::uint16_t>(value);
    // The cached bitmap has the old size.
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

// Only grows the screen: the clamp's lower bound is the current size and its upper bound is
// 0xFFFF. For a screen 100 wide, a right edge of 120 gives 120, one of 80 keeps 100, and one of
// 70000 gives 65535.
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
    // The result is the highest VersionNeeded of any frame; scanning stops once it reaches 2.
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
    // Resolution is the index bits of a table minus one, taking the largest over the global table
    // and every local table.
    int resolution = FileHeader.GlobalColors.IndexBits() - 1;
    for (const auto& frame : Frames) resolution = std::max(resolution, frame->LocalColors.IndexBits() - 1);
    return resolution;
}

bool TGIFImage::DoDither() const {
    // Dithers when PaintDither is set and either auto-dither is off or the display uses a palette.
    return HasRenderOption(RenderOptions, PaintDither) &&
           (!HasRenderOption(RenderOptions, PaintAutoDither) || IsPaletteDisplay());
}

// ---- notifications -------------------------------------------------------------------------

void TGIFImage::ReportWarning(TGIFSeverity severity, const std::string& message) {
    // The handler sees every warning, whether or not a load is running.
    if (OnWarning) OnWarning(*this, severity, message);
    // Outside a load, every warning is passed on.
    if (!loadWarnings_) {
        quorvix::ReportWarning(message);
    } else if (message == gifmsg::PrematureEnd || message == gifmsg::BitBufferUnderrun) {
        loadWarnings_->Incomplete = true;
    } else if (std::find(loadWarnings_->Passed.begin(), loadWarnings_->Passed.end(), message) ==
               loadWarnings_->Passed.end()) {
        loadWarnings_->Passed.push_back(message);
        quorvix::ReportWarning(message);
    }
}

void TGIFImage::NoteIncompleteData() {
    if (loadWarnings_) loadWarnings_->Incomplete = true;
    else WarnDamagedData(kGifLabel);
}

void TGIFImage::ReportProgress(TProgressStage stage, int percent, const std::string& message) {
    // The percent is clamped to 0 to 100 so that it fits the byte.
    Progress(stage, static_cast<std::uint8_t>(std::clamp(percent, 0, 100)), false, TRect{}, message);
}

void TGIFImage::DropImageBitmap() {
    if (!imageBitmap_) return;
    // A painter drawing into this bitmap is stopped before the bitmap goes.
    if (activePainter_ && activePainter_->Canvas() == imageBitmap_.get()) StopPainter(activePainter_);
    // retiredBitmaps_ is emptied only by StopPainters.
    if (paintQueue_.InsideClosure())
        retiredBitmaps_.push_back(std::move(imageBitmap_));  // a paint step up the stack may use it
    else
        imageBitmap_.reset();
}

void TGIFImage::DropImagePalette() {
    if (!ImagePalette) return;
    ImagePalette.reset();
    // Only an indexed bitmap depends on the palette; a true-colour cached bitmap is kept.
    if (imageBitmap_ && IsIndexed(imageBitmap_->PixelFormat())) {
        DropImageBitmap();
        paletteWasChanged_ = true;
        Changed();
    }
}

// ---- content -------------------------------------------------------------------------------

void TGIFImage::Clear() {
    // Painters use both the bitmap and the frames, so they stop first.
    StopPainters();
    DropImageBitmap();
    Frames.Clear();
    FileHeader.Clear();
    ImagePalette.reset();
}

void TGIFImage::Assign(const TPersistent& source) {
    // Assigning to itself would otherwise Clear the source before copying it.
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
        PainterEvents = gif->PainterEvents;
        OnWarning = gif->OnWarning;
        OnProgress = gif->OnProgress;
        try {
            const int count = gif->Frames.Count();
            for (int i = 0; i < count; ++i) {
                auto frame = std::make_unique<TGIFSubImage>(this);
                frame->Assign(gif->Frames[i]);
                Frames.Add(std::move(frame));
                // Progress is counted per frame: with 4 frames it reports 25, 50, 75 and 100.
                ReportProgress(psRunning, (i + 1) * 100 / count, "Copying...");
            }
            // Grows the copied screen so that it holds all the copied frames.
            FitScreenToFrames();
        } catch (...) {
            // The source's handlers serve only while the copy runs, and they are removed on
            // failure as on success.
            OnWarning = nullptr;
            OnProgress = nullptr;
            throw;
        }
        OnWarning = nullptr;
        OnProgress = nullptr;
        Changed();
        return;
    }
    // Any other source becomes a single frame.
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

void TGIFImage::TakeOverBitmap(TBitmap& source) {
    Clear();
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->TakeOverBitmap(source);
    Frames.Add(std::move(frame));
    Changed();
}

void TGIFImage::AssignTo(TPersistent& dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        // The bitmap is a cache built on demand, hence the const_cast in a const method.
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
    // Only graphics and frames are accepted, and this is checked before any frame is made.
    if (!dynamic_cast<const TGraphic*>(&source) && !dynamic_cast<const TGIFSubImage*>(&source))
        throw GIFException(gifmsg::UnsupportedObject);
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(source);
    return AddFrame(std::move(frame));
}

// ---- palette -------------------------------------------------------------------------------

std::optional<TPalette> TGIFImage::Palette() {
    // A nested call while a query is running throws; Guard clears the flag on every exit,
    // exceptions included.
    if (inPaletteQuery_) throw GIFException(gifmsg::NoColorTable);
    inPaletteQuery_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{inPaletteQuery_};
    // The order is: palette of a cached indexed bitmap, cached ImagePalette, web-safe palette when
    // dithering, global colour table, first frame's palette. Only the dithered and global results
    // are cached.
    if (imageBitmap_ && IsIndexed(imageBitmap_->PixelFormat()) && !imageBitmap_->Palette().empty())
        return imageBitmap_->Palette();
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
    // Only a bitmap whose palette differs is dropped.
    if (imageBitmap_ && imageBitmap_->Palette() != palette) {
        DropImageBitmap();
        paletteWasChanged_ = true;
        Changed();
    }
}

TBitmap* TGIFImage::ImageAsBitmap() {
    if (Frames.Count() == 0) return nullptr;
    if (imageBitmap_) return imageBitmap_.get();
    TGIFSubImage& frame = Frames[0];
    auto bitmap = std::make_unique<TBitmap>();
    // A frame that matches the screen size is rendered as is. Otherwise a screen-size bitmap is
    // made, 8-bit with the palette when there is one and 24-bit when not, and the frame is drawn
    // into it at its place.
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
    imageBitmap_ = std::move(bitmap);
    return imageBitmap_.get();
}

// ---- drawing -------------------------------------------------------------------------------

bool TGIFImage::ExtractPixels(TBitmap& surface) const {
    // The only surface made here is of a transparent frame without dithering; every false return
    // comes before Reshape, so the surface is then untouched.
    if (Frames.Count() == 0 || Width() <= 0 || Height() <= 0 || !HasRenderOption(RenderOptions, PaintTransparent) ||
        DoDither())
        return false;
    const bool fixed = Frames.Count() == 1 || !HasRenderOption(RenderOptions, PaintAnimate);
    // Picks the frame the same way Draw does.
    const TGIFSubImage& frame = Frames[fixed && FixedFrame >= 0 && FixedFrame < Frames.Count() ? FixedFrame : 0];
    if (!frame.IsTransparent || !frame.ControlExtension) return false;
    const int transparent = frame.ControlExtension->TransparentColorIndex();
    const std::span<const std::uint8_t> pixels = frame.Data();
    // Data shorter than width times height would be read past its end, so it is refused.
    if (pixels.size() < static_cast<std::size_t>(frame.Width()) * static_cast<std::size_t>(frame.Height())) return false;

    // The part of the screen the frame covers.
    const int left = std::min(frame.Left(), Width()), top = std::min(frame.Top(), Height());
    const int right = std::min(frame.Left() + frame.Width(), Width());
    const int bottom = std::min(frame.Top() + frame.Height(), Height());
    const auto frameWidth = static_cast<std::size_t>(frame.Width());
    const bool covers = left == 0 && top == 0 && right == Width() && bottom == Height();
    // A frame that covers the whole screen with no transparent pixel has nothing transparent to
    // show.
    if (covers && std::find(pixels.begin(), pixels.end(), transparent) == pixels.end()) return false;

    // Indices beyond the colour table are drawn black; the palette is padded to hold them.
    TPalette palette = frame.ActiveColorMap().ToPaletteHandle();
    // The palette must hold the transparent index and every pixel index: with 16 colours and a
    // pixel of 20, it grows to 21 entries, and entries 16 to 20 are black.
    std::size_t entries = std::max(palette.size(), static_cast<std::size_t>(transparent) + 1);
    for (const std::uint8_t index : pixels) entries = std::max(entries, static_cast<std::size_t>(index) + 1);
    palette.resize(entries, TPaletteEntry{0, 0, 0, 0});
    for (TPaletteEntry& e : palette) e.peFlags = 0;

    surface.Reshape(Width(), Height(), pf8bit, palette);
    for (int y = 0; y < Height(); ++y) {
        std::uint8_t* row = surface.ScanLine(y);
        // Every row starts fully transparent, so rows and columns outside the frame stay
        // transparent.
        std::fill_n(row, static_cast<std::size_t>(Width()), static_cast<std::uint8_t>(transparent));
        if (y < top || y >= bottom || right <= left) continue;
        // The source row is taken relative to the frame's top; the copy starts at the frame's
        // first column.
        const std::uint8_t* src = pixels.data() + static_cast<std::size_t>(y - frame.Top()) * frameWidth;
        // Copies only the visible width: a frame at Left 5 with width 20 on a 15-wide screen
        // copies 10 pixels.
        std::copy(src, src + (right - left), row + left);
    }
    // Binary alpha plus the index mark which pixels are transparent.
    surface.Metadata().Alpha = TAlphaKind::Binary;
    surface.Metadata().TransparentIndex = transparent;
    return true;
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
    // inDraw_ stops a nested Draw from the same image; Guard clears it on every exit.
    if (Frames.Count() == 0 || inDraw_) return;
    inDraw_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{inDraw_};
    const bool transparent = HasRenderOption(RenderOptions, PaintTransparent);
    const bool tile = HasRenderOption(RenderOptions, PaintTile);
    TBitmap& surface = canvas.Surface();
    // With one frame, or with animation off, no painter is used.
    if (Frames.Count() == 1 || !HasRenderOption(RenderOptions, PaintAnimate)) {
        const int index = (FixedFrame >= 0 && FixedFrame < Frames.Count()) ? FixedFrame : 0;
        Frames[index].DrawFrame(surface, rect, transparent, tile);
        return;
    }
    const bool direct = HasRenderOption(RenderOptions, PaintDirect);
    // A bitmap already made by a running animation is copied instead of starting a new painter.
    if (imageBitmap_ && !direct) {
        DrawImageBitmap(surface, rect, tile);
        return;
    }

    // Held for the rest of Draw, so the painter list does not change while it is searched and
    // extended.
    std::lock_guard lock(painterLock_);
    ReapEndedPainters();
    for (const auto& painter : painters_)
        if (painter->Canvas() == &surface && painter->PaintRect() == rect) return;  // already playing there
    // Only one painter is active; the earlier one is stopped.
    if (activePainter_) StopPainter(activePainter_);

    TBitmap* target = &surface;
    TRect paintRect = rect;
    if (!direct) {
        // The painter plays into the image's own bitmap, which starts as a copy of the target.
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(Width(), Height());
        paintRect = Rect(0, 0, Width(), Height());
        // The target area is copied in as the background, so transparent frames show what was
        // under them.
        CopyArea(*bitmap, paintRect, surface, rect);
        imageBitmap_ = std::move(bitmap);
        target = imageBitmap_.get();
    }
    // painters_ owns the painter, which runs its paint steps through the shared paintQueue_.
    painters_.push_back(std::make_unique<TGIFPainter>(*this, *target, paintRect, RenderOptions, paintQueue_));
    TGIFPainter* painter = painters_.back().get();
    activePainter_ = painter;
    painter->Start();
    // A direct painter draws on its own, and Draw returns at once.
    if (direct) return;

    // Waits until the first frame is painted or the painter ends, so the bitmap has content before
    // it is copied out.
    paintQueue_.WaitUntil([painter] { return painter->Started() || painter->Ended(); });
    if (!painter->Started()) {
        // The first frame could not be painted: report why, and leave no half-made bitmap.
        const std::exception_ptr error = painter->Error();
        StopPainter(painter);
        imageBitmap_.reset();
        if (error) std::rethrow_exception(error);
        return;
    }
    DrawImageBitmap(surface, rect, tile);
}

void TGIFImage::DrawImageBitmap(TBitmap& target, const TRect& rect, bool tile) {
    if (!tile) {
        StretchCopy(target, rect, *imageBitmap_);
        return;
    }
    // The max(1, ...) keeps a zero-size bitmap from looping for ever. A 32 x 32 bitmap over a 100
    // x 50 rect gives 4 x 2 tiles, and the last ones overhang the edge.
    const int w = std::max(1, imageBitmap_->Width()), h = std::max(1, imageBitmap_->Height());
    for (int y = rect.Top; y < rect.Bottom; y += h)
        for (int x = rect.Left; x < rect.Right; x += w) StretchCopy(target, Rect(x, y, x + w, y + h), *imageBitmap_);
}

// ---- painters ------------------------------------------------------------------------------

int TGIFImage::PainterCount() const {
    std::lock_guard lock(painterLock_);
    return static_cast<int>(painters_.size());
}

void TGIFImage::StopPainter(TGIFPainter* painter) {
    std::lock_guard lock(painterLock_);
    if (activePainter_ == painter) activePainter_ = nullptr;
    painter->Stop();
    // A paint step running on this thread belongs to a painter that waits for it: such a
    // painter ends on its own and is collected later.
    if (paintQueue_.InsideClosure()) return;
    // Waiting on the paint queue lets the painter's pending steps run until it ends; then it is
    // joined and removed.
    paintQueue_.WaitUntil([painter] { return painter->Ended(); });
    painter->Join();
    std::erase_if(painters_, [painter](const auto& p) { return p.get() == painter; });
}

void TGIFImage::StopPainters() {
    std::lock_guard lock(painterLock_);
    activePainter_ = nullptr;
    for (const auto& painter : painters_) painter->Stop();
    // As in StopPainter, inside a paint step the painters are only told to stop.
    if (paintQueue_.InsideClosure()) return;
    paintQueue_.WaitUntil([this] {
        return std::all_of(painters_.begin(), painters_.end(), [](const auto& p) { return p->Ended(); });
    });
    for (const auto& painter : painters_) painter->Join();
    painters_.clear();
    // Retired bitmaps are freed only once no painter can still be drawing into them.
    retiredBitmaps_.clear();
}

void TGIFImage::ProcessPaintRequestsUntil(const std::function<bool()>& done) {
    std::lock_guard lock(painterLock_);
    if (paintQueue_.InsideClosure()) return;
    paintQueue_.WaitUntil([&] {
        // Returns when done() holds or every painter has ended; an empty list ends at once.
        return done() || std::all_of(painters_.begin(), painters_.end(), [](const auto& p) { return p->Ended(); });
    });
}

void TGIFImage::ReapEndedPainters() {
    if (paintQueue_.InsideClosure()) return;
    std::erase_if(painters_, [this](const auto& p) {
        // Ended is read through the paint queue, and only ended painters are joined and removed.
        if (!paintQueue_.Read([&] { return p->Ended(); })) return false;
        p->Join();
        if (activePainter_ == p.get()) activePainter_ = nullptr;
        return true;
    });
}

// ---- streams -------------------------------------------------------------------------------

void TGIFImage::SaveToStream(TStream& stream) {
    // An image with no frames cannot be saved.
    if (Frames.Count() == 0) throw GIFException(gifmsg::BadVersion);
    ReportProgress(psStarting, 0, "Saving...");
    try {
        FileHeader.SaveToStream(stream);
        Frames.SaveToStream(stream);
        TGIFTrailer(this).SaveToStream(stream);
    } catch (...) {
        // A failed save reports its end at 0 percent before the exception goes on.
        ReportProgress(psEnding, 0, "Saving...");
        throw;
    }
    ReportProgress(psEnding, 100, "Saving...");
}

bool TGIFImage::ClaimLoadPixels(std::uint64_t pixels) {
    // Outside a load there is no limit.
    if (!loadFileBytes_) return true;
    // The budget adds up across frames: a frame is refused when the total so far plus its pixels
    // exceeds what the file size allows, and nothing is added on refusal.
    if (!PicturePixelsAllowed(loadPixels_ + pixels, *loadFileBytes_)) return false;
    loadPixels_ += pixels;
    return true;
}

void TGIFImage::LoadFromStream(TStream& stream) {
    ReportProgress(psStarting, 0, "Loading...");
    Clear();
    const std::int64_t start = stream.Position();
    // All frames together may have what one picture of the file's size may have.
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Size() - start));
    loadFileBytes_ = bytes;
    loadPixels_ = 0;
    loadWarnings_.emplace();
    // The destructor clears the load state on every exit, so ReportWarning and ClaimLoadPixels go
    // back to their behaviour outside a load.
    struct LoadEnd {
        std::optional<std::uint64_t>& fileBytes;
        std::optional<LoadWarnings>& warnings;
        ~LoadEnd() {
            fileBytes.reset();
            warnings.reset();
        }
    } loadEnd{loadFileBytes_, loadWarnings_};
    try {
        FileHeader.LoadFromStream(stream);
        Frames.LoadFromStream(stream, *this);
        FitScreenToFrames();
        // The screen is what gets drawn: a few bytes may declare a 65535 x 65535 screen (or
        // a 1 x 1 frame far out on it), so it is a picture of the file's size too.
        const TLogicalScreenDescriptor& screen = FileHeader.ScreenDescriptor;
        if (!PictureSizeAllowed(screen.ScreenWidth, screen.ScreenHeight, bytes)) throw GIFException(gifmsg::BadDimensions);
        // A file that ends before its first image (no trailer either) was cut short.
        const bool anyImage = std::any_of(Frames.begin(), Frames.end(), [](const auto& frame) { return !frame->Empty(); });
        // No image with data and the stream already at its end means there is not even a trailer
        // to read.
        if (!anyImage && stream.Position() >= stream.Size()) NoteIncompleteData();
        TGIFTrailer(this).LoadFromStream(stream);
    } catch (...) {
        // On failure the stream goes back to where the GIF started.
        stream.SetPosition(start);
        ReportProgress(psEnding, 0, "Loading...");
        throw;
    }
    // Every truncation warning of this load becomes this one damaged-data warning.
    if (loadWarnings_->Incomplete) WarnDamagedData(kGifLabel);
    ReportProgress(psEnding, 100, "Loading...");
    Changed();
}

// ---- registration --------------------------------------------------------------------------

void RegisterGIFFormat() { TPicture::RegisterFileFormat("gif", "GIF Image", TGIFImage::StaticClass()); }

// Removes the class that RegisterGIFFormat added.
void UnregisterGIFFormat() { TPicture::UnregisterGraphicClass(TGIFImage::StaticClass()); }

} // namespace quorvix
