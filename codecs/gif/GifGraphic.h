// TGIFImage: a GIF as a platform graphic. Holds the header and the frames, the settings of
// colour reduction and encoding, and the cached renderings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GifItems.h"
#include "GifLists.h"
#include "GifPaintQueue.h"
#include "GifPainter.h"
#include "GifSubImage.h"
#include "GifTypes.h"
#include "platform/Bitmap.h"
#include "platform/Graphic.h"

namespace quorvix {

class TGIFImage;
using TGIFWarning = std::function<void(TGIFImage& sender, TGIFSeverity severity, const std::string& message)>;

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    static const TGraphicClass& StaticClass();
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }

    bool Empty() const override { return Frames.Count() == 0; }
    int Width() const override { return FileHeader.ScreenDescriptor.ScreenWidth; }
    int Height() const override { return FileHeader.ScreenDescriptor.ScreenHeight; }
    // A value below a frame's extent raises "Image width (height) too small for contained frames".
    void SetWidth(int value) override;
    void SetHeight(int value) override;

    // None clears; another GIF image is copied; any other graphic becomes the single frame.
    void Assign(const TPersistent& source) override;
    // The bitmap as the single frame, as Assign makes it, its pixel block reused for the frame's
    // reduced picture: the bitmap is left empty.
    void TakeOverBitmap(TBitmap& source);
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    // One frame (or no animation): frame FixedFrame at its place. Several frames with
    // PaintAnimate: a painter plays them; the call returns once the first frame is painted
    // (at once with PaintDirect).
    void Draw(TCanvas& canvas, const TRect& rect) override;
    // When the frame that drawing shows first has transparent pixels: an 8-bit surface of the
    // screen's size with that frame's palette and transparent index, the area the frame does not
    // cover transparent.
    bool ExtractPixels(TBitmap& surface) const override;

    // Stops every painter of the image and waits for them, running their paint requests
    // meanwhile.
    void StopPainters();
    // Runs the paint requests of threaded painters that are waiting now (for owners that keep
    // an animation going between draws).
    void ProcessPaintRequests() { paintQueue_.ProcessPending(); }
    // Runs the paint requests of threaded painters as they arrive until done() holds (checked
    // on this thread after each request) or no painter is left playing; for owners that wait
    // for a painter's event.
    void ProcessPaintRequestsUntil(const std::function<bool()>& done);
    int PainterCount() const;

    // Appends a frame made from a graphic, or a frame object as it is; answers its index.
    int AddFrame(const TPersistent& source);
    int AddFrame(std::unique_ptr<TGIFSubImage> frame);
    void Clear();
    // Runs the optimization passes chosen by the option bits of GifOptimize.h.
    void OptimizeImage(unsigned options);

    // The palette of the image (cached), or none when there is nothing to make it from.
    std::optional<TPalette> Palette();
    void SetPalette(const TPalette& palette);
    bool Equals(const TGraphic& other) const { return &other == this; }

    // The whole image as a bitmap (frame 0 on the screen), made on first use; nullptr when
    // the image has no frames.
    TBitmap* ImageAsBitmap();

    // 1 or 2 for the frames' needs (0 without frames).
    int Version() const;
    // Largest number of bits of any colour table, global or local.
    int BitsPerPixel() const;
    // Largest (bits - 1) of any colour table.
    int ColorResolution() const;
    // Grows the screen so that every frame fits.
    void FitScreenToFrames();
    // Frames are rendered dithered to the web-safe palette.
    bool DoDither() const;

    // During a load: adds pixels to the frames' total, false when the total would be more than
    // the picture size rule allows for the file (a small file cannot describe many huge
    // frames). Outside a load every claim is granted.
    bool ClaimLoadPixels(std::uint64_t pixels);

    // Calls OnWarning when set, and passes the warning on to the platform's warning channel
    // (platform/Warnings.h). During a load, data that ran out ("Premature end of data", "Decoder
    // bit buffer under-run", a frame with fewer pixels than it declares) is reported once as
    // damaged GIF data when the load ends, and any other text once per load.
    virtual void ReportWarning(TGIFSeverity severity, const std::string& message);
    // A frame was left partly or wholly unfilled because its data ran out.
    void NoteIncompleteData();
    // Progress through the graphic's progress event.
    void ReportProgress(TProgressStage stage, int percent, const std::string& message);
    void DropImagePalette();
    void DropImageBitmap();
    void NotifyChanged() { Changed(); }

    TGIFImageList Frames;
    TGIFHeader FileHeader;
    std::optional<TPalette> ImagePalette;
    TGIFRenderOptions RenderOptions;
    TColorReduction ReductionMethod;
    int PaletteBits;
    TDitherMode DitherMethod;
    TGIFEncoderKind EncoderKind;
    TThreadPriority PainterPriority;
    int AnimationPercent;
    TColor BackdropColor = clNone;
    int FixedFrame = -1;
    TGIFWarning OnWarning;
    TGIFPainterEvents PainterEvents;

    // Set when a palette change dropped a cached bitmap; rendering then signals a change.
    bool PaletteWasChanged() const { return paletteWasChanged_; }
    void MarkPaletteChanged() { paletteWasChanged_ = true; }
    // The painter started by the last animated draw (owned by the painter list), or none.
    TGIFPainter* ActivePainter() const { return activePainter_; }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    void StopPainter(TGIFPainter* painter);
    void ReapEndedPainters();
    void DrawImageBitmap(TBitmap& target, const TRect& rect, bool tile);

    // The whole image as a bitmap (see ImageAsBitmap), made on first use.
    std::unique_ptr<TBitmap> imageBitmap_;
    bool paletteWasChanged_ = false;
    // Re-entrancy guards of drawing and of the palette query.
    bool inDraw_ = false;
    bool inPaletteQuery_ = false;
    TGIFPainter* activePainter_ = nullptr;
    // During a load: bytes of the file from the load's start, and the frame pixels claimed.
    std::optional<std::uint64_t> loadFileBytes_;
    std::uint64_t loadPixels_ = 0;
    // During a load: whether data ran out, and the other warning texts already passed on.
    // No member initialisers: clang cannot default-construct a nested class that has them inside
    // its enclosing class; emplace() value-initialises, so Incomplete starts false.
    struct LoadWarnings {
        bool Incomplete;
        std::vector<std::string> Passed;
    };
    std::optional<LoadWarnings> loadWarnings_;
    // Declared before the painters: they hand their work to it until they end.
    TGIFPaintQueue paintQueue_;
    mutable std::recursive_mutex painterLock_;
    std::vector<std::unique_ptr<TGIFPainter>> painters_;
    // Bitmaps dropped while a paint step may still use them; freed once painters stop.
    std::vector<std::unique_ptr<TBitmap>> retiredBitmaps_;
};

// Registers "gif" / "GIF Image" with the picture container; UnregisterGIFFormat withdraws it.
void RegisterGIFFormat();
void UnregisterGIFFormat();

} // namespace quorvix
