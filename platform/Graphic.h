// Base class of every picture object (bitmaps, icons, JPEG, GIF, PNG and the format library's readers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Classes.h"
#include "PictureMetadata.h"
#include "Types.h"

namespace quorvix {

class TBitmap;
class TCanvas;
class TGraphic;

// A graphic class as a value: its name, a factory and, for readers that have one, a signature
// test. Classes are identified by the address of their descriptor; Parent links a class to the
// class it derives from.
struct TGraphicClass {
    const char* Name = "";
    std::unique_ptr<TGraphic> (*Create)() = nullptr;
    const TGraphicClass* Parent = nullptr;
    // Tells whether the stream, at its position, holds this class's format; leaves the position as found.
    bool (*CanLoadStream)(TStream& stream) = nullptr;

    bool InheritsFrom(const TGraphicClass& ancestor) const {
        for (const TGraphicClass* c = this; c; c = c->Parent)
            if (c == &ancestor) return true;
        return false;
    }
};

template <class T>
std::unique_ptr<TGraphic> CreateGraphic() {
    return std::make_unique<T>();
}

// Width and height of a picture in pixels.
struct TPixelSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TPixelSize&) const = default;
};

// Shrink-on-load: before loading, the converter tells the reader the size the picture will be
// resampled to (TargetSize, computed from the picture's full size); a reader whose library
// decodes at 1/2, 1/4, ... of the size may then decode smaller. Upright: the target is for the
// picture turned by its orientation, so orientations 5 to 8 swap width and height. Without a
// TargetSize every reader decodes in full.
struct TLoadSizeHint {
    std::function<TPixelSize(TPixelSize full)> TargetSize;
    bool Upright = false;
};

// The largest reduction, as a shift (decoded at 1/2^shift) of at most maxShift, at which
// reducedSize(shift), the size the library decodes, is still at least twice the hint's target in
// both directions. 0 (decode in full) without a hint, for a target that is empty or more than
// half the picture in either direction.
int ChooseReduction(const TLoadSizeHint& hint, TPixelSize full, int orientation, int maxShift,
                    const std::function<TPixelSize(int shift)>& reducedSize);

// Side of a picture decoded at 1/2^shift by a library that rounds partial blocks up.
inline int ReducedSide(int side, int shift) {
    return static_cast<int>((std::int64_t{side} + (std::int64_t{1} << shift) - 1) >> shift);
}

enum class TProgressStage { psStarting, psRunning, psEnding };
using enum TProgressStage;

using TProgressEvent = std::function<void(TGraphic& sender, TProgressStage stage, std::uint8_t percentDone,
                                          bool redrawNow, const TRect& area, const std::string& message)>;

class TGraphic : public TPersistent {
public:
    ~TGraphic() override = default;
    std::string ClassName() const override { return GraphicClass().Name; }
    virtual const TGraphicClass& GraphicClass() const = 0;

    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int value);
    virtual void SetHeight(int value);

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);

    // Paints the graphic scaled into rect of the canvas's surface.
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

    // True when Draw covers every pixel of its rectangle with the graphic's own colours, so that
    // drawing it at its own size onto a 24-bit surface equals assigning it to that surface.
    virtual bool DrawsOpaque() const { return false; }

    // For a graphic whose pixels carry transparency that drawing would flatten: fills surface with
    // the graphic's pixels at its own size, as a 32-bit surface with straight alpha (or an indexed
    // one with a transparent index), sets the surface's Metadata() alpha fields to match, and
    // returns true. False when the graphic has no transparency of its own to hand over; the
    // converter then draws it as before.
    virtual bool ExtractPixels(TBitmap& surface) const {
        (void)surface;
        return false;
    }

    // For a graphic about to be dropped whose picture is held as an opaque bitmap: moves that
    // bitmap into surface without copying its pixels and leaves the graphic empty. False when the
    // graphic holds no such bitmap; the caller then copies or draws it.
    virtual bool MovePixelsTo(TBitmap& surface) {
        (void)surface;
        return false;
    }

    virtual bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool value) { transparent_ = value; }
    bool Modified() const { return modified_; }

    // What the graphic holds besides its colours (alpha kind, orientation, profile, resolution,
    // metadata blocks); readers fill it while loading, a reader that knows none leaves it empty.
    TPictureMetadata& Metadata() { return metadata_; }
    const TPictureMetadata& Metadata() const { return metadata_; }
    void SetModified(bool value) { modified_ = value; }

    // Set before loading; a reader that cannot decode at a reduced size ignores it.
    void SetLoadSizeHint(TLoadSizeHint hint) { loadSizeHint_ = std::move(hint); }
    const TLoadSizeHint& LoadSizeHint() const { return loadSizeHint_; }
    // The picture's size as stored in its file. The pixels the graphic hands over are smaller
    // when its reader took the load size hint.
    virtual TPixelSize StoredSize() const { return {Width(), Height()}; }

    TProgressEvent OnProgress;
    std::function<void(TGraphic& sender)> OnChange;

protected:
    // Raises the progress event when someone listens.
    void Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& area,
                  const std::string& message);
    // Marks the graphic modified and raises OnChange.
    virtual void Changed();

private:
    bool transparent_ = false;
    bool modified_ = false;
    TPictureMetadata metadata_;
    TLoadSizeHint loadSizeHint_;
};

} // namespace quorvix
