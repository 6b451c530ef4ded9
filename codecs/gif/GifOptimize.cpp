// Optimization passes of a GIF image. Each pass keeps what the animation shows: the frame on
// screen after every step is the same as before, only stored with fewer pixels, colours,
// extensions or frames.
#include "GifOptimize.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "GifGraphic.h"

namespace quorvix {

namespace {

int DisposalOf(const TGIFSubImage& frame) {
    return frame.ControlExtension ? frame.ControlExtension->Disposal() : 0;
}

int TransparentIndexOf(const TGIFSubImage& frame) {
    const TGIFGraphicControlExtension* control = frame.ControlExtension;
    return frame.IsTransparent && control && control->Transparent() ? control->TransparentColorIndex() : -1;
}

// The colour of index in the frame's active table; nothing for an index outside it.
const TGIFColor* ColorOf(const TGIFSubImage& frame, int index) {
    const TGIFColorMap& map = frame.ActiveColorMap();
    return index < map.Count() ? &map[index] : nullptr;
}

bool Contains(const TRect& outer, const TRect& inner) {
    return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
           inner.Bottom <= outer.Bottom;
}

TGIFGraphicControlExtension& ControlOf(TGIFSubImage& frame) {
    if (!frame.ControlExtension) {
        auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
        frame.FrameExtensions.Add(std::move(control));
    }
    return *frame.ControlExtension;
}

// Transparency whose index no pixel uses is dropped. A frame restored to the background or to
// the previous state needs no restoring when the next frame is opaque and covers all of it.
void DropNeedlessTransparencyAndDisposal(TGIFImageList& frames) {
    for (const auto& frame : frames) {
        const int t = TransparentIndexOf(*frame);
        if (t >= 0 && std::ranges::find(frame->PixelData, t) == frame->PixelData.end())
            frame->ControlExtension->SetTransparent(false);
    }
    for (int i = 0; i + 1 < frames.Count(); ++i) {
        TGIFSubImage& frame = frames[i];
        const TGIFSubImage& next = frames[i + 1];
        const int disposal = DisposalOf(frame);
        if ((disposal == 2 || disposal == 3) && !next.Empty() && TransparentIndexOf(next) < 0 &&
            Contains(next.BoundsRect(), frame.BoundsRect()))
            frame.ControlExtension->SetDisposal(0);
    }
}

// An index that can mark the frame's transparent pixels: one its pixels do not use, else a new
// entry of its active table; -1 when the table is full.
int FreeIndex(TGIFSubImage& frame) {
    TGIFColorMap& map = frame.ActiveColorMap();
    std::vector<bool> used(static_cast<std::size_t>(map.Count()), false);
    for (const std::uint8_t p : frame.PixelData)
        if (p < used.size()) used[p] = true;
    const auto unused = std::ranges::find(used, false);
    if (unused != used.end()) return static_cast<int>(unused - used.begin());
    return map.Count() > 0 && map.Count() < 256 ? map.AddColor(clBlack) : -1;
}

// Pixels of frame that repeat the colour shown below them by the earlier frame become transparent.
void MergeWith(TGIFSubImage& frame, const TGIFSubImage& below) {
    const TRect a = frame.BoundsRect(), b = below.BoundsRect();
    const TRect overlap = Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                               std::min(a.Bottom, b.Bottom));
    if (frame.Empty() || below.Empty() || overlap.Left >= overlap.Right || overlap.Top >= overlap.Bottom) return;
    const int t = TransparentIndexOf(frame);
    const int belowT = TransparentIndexOf(below);
    std::vector<std::size_t> same;
    for (int y = overlap.Top; y < overlap.Bottom; ++y)
        for (int x = overlap.Left; x < overlap.Right; ++x) {
            const int p = frame.Pixel(x - a.Left, y - a.Top);
            const int q = below.Pixel(x - b.Left, y - b.Top);
            if (p == t || q == belowT) continue;  // already see-through, or showing what lies under both
            const TGIFColor* mine = ColorOf(frame, p);
            const TGIFColor* theirs = ColorOf(below, q);
            if (mine && theirs && *mine == *theirs)
                same.push_back(static_cast<std::size_t>(y - a.Top) * static_cast<std::size_t>(frame.Width()) +
                               static_cast<std::size_t>(x - a.Left));
        }
    if (same.empty()) return;
    const int index = t >= 0 ? t : FreeIndex(frame);
    if (index < 0) return;
    if (t < 0) {
        TGIFGraphicControlExtension& control = ControlOf(frame);
        control.SetTransparent(true);
        control.SetTransparentColorIndex(index);
    }
    for (const std::size_t i : same) frame.PixelData[i] = static_cast<std::uint8_t>(index);
    frame.DropRenderedBitmap();
}

// From the last frame back to frame 1, each frame merges with the frame on screen below it: the
// nearest earlier frame whose disposal does not restore the previous state. A frame whose area is
// cleared to the background afterwards shows nothing below, so it is no partner.
void MergeFrames(TGIFImageList& frames) {
    for (int i = frames.Count() - 1; i >= 1; --i) {
        int j = i - 1;
        while (j >= 0 && DisposalOf(frames[j]) == 3) --j;
        if (j >= 0 && DisposalOf(frames[j]) != 2) MergeWith(frames[i], frames[j]);
    }
}

// Transparent frames shrink to the rectangle of their visible pixels; frames without any are
// deleted and their delay goes to the frame before. Frames cleared to the background afterwards
// keep their area, which the clearing covers.
void CropFrames(TGIFImageList& frames) {
    for (int i = 0; i < frames.Count(); ++i) {
        TGIFSubImage& frame = frames[i];
        const int t = TransparentIndexOf(frame);
        if (t < 0 || frame.Empty() || DisposalOf(frame) == 2) continue;
        const int w = frame.Width(), h = frame.Height();
        int left = w, top = h, right = -1, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (frame.Pixel(x, y) != t) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0) {
            if (i == 0) continue;  // no frame before to take its time
            if (const int delay = frame.ControlExtension->Delay()) {
                TGIFGraphicControlExtension& previous = ControlOf(frames[i - 1]);
                previous.SetDelay(std::min(previous.Delay() + delay, 0xFFFF));
            }
            frames.Delete(i--);
            continue;
        }
        const int cw = right - left + 1, ch = bottom - top + 1;
        if (cw == w && ch == h) continue;
        std::vector<std::uint8_t> cropped(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch));
        for (int y = 0; y < ch; ++y) {
            const std::uint8_t* src = frame.PixelData.data() + static_cast<std::size_t>(top + y) * w + left;
            std::copy(src, src + cw, cropped.begin() + static_cast<std::ptrdiff_t>(y) * cw);
        }
        frame.DropRenderedBitmap();
        frame.Descriptor.Left = static_cast<std::uint16_t>(frame.Left() + left);
        frame.Descriptor.Top = static_cast<std::uint16_t>(frame.Top() + top);
        frame.Descriptor.Width = static_cast<std::uint16_t>(cw);
        frame.Descriptor.Height = static_cast<std::uint16_t>(ch);
        frame.PixelData = std::move(cropped);
    }
}

// Whether an extension can go: comments, texts and unknown application data always; looping
// except on frame 0 of an animation; graphic controls that change nothing.
bool Needless(const TGIFExtension& extension, bool firstFrame, bool single) {
    if (const auto* control = dynamic_cast<const TGIFGraphicControlExtension*>(&extension))
        return !control->Transparent() && !control->UserInput() && (control->Delay() == 0 || single) &&
               (control->Disposal() < 2 || single);
    if (dynamic_cast<const TGIFAppExtNSLoop*>(&extension)) return !firstFrame || single;
    return true;
}

void DeleteNeedlessExtensionsAndFrames(TGIFImageList& frames) {
    const bool single = frames.Count() == 1;
    for (int i = 0; i < frames.Count(); ++i) {
        TGIFExtensionList& extensions = frames[i].FrameExtensions;
        for (int k = extensions.Count() - 1; k >= 0; --k)
            if (Needless(extensions[k], i == 0, single)) extensions.Delete(k);
    }
    for (int i = frames.Count() - 1; i >= 0; --i)
        if (frames[i].Empty() && frames[i].FrameExtensions.Count() == 0) frames.Delete(i);
}

} // namespace

void TGIFImage::OptimizeImage(unsigned options) {
    // Refused before anything changes.
    if ((options & ooReduceColors) && ReductionMethod == ReduceCustomPalette)
        throw GIFException(gifmsg::BadReductionMethod);
    StopPainters();
    std::lock_guard lock(painterLock_);
    ReportProgress(psStarting, 0, "Optimizing...");
    try {
        if (options & ooColorMap) {
            FileHeader.GlobalColors.Optimize();
            for (const auto& frame : Frames) frame->LocalColors.Optimize();
        }
        if (options & ooCleanup) DropNeedlessTransparencyAndDisposal(Frames);
        if (options & ooMerge) MergeFrames(Frames);
        if (options & ooCrop) CropFrames(Frames);
        if (options & ooCleanup) DeleteNeedlessExtensionsAndFrames(Frames);
    } catch (...) {
        ReportProgress(psEnding, 0, "Optimizing...");
        throw;
    }
    DropImageBitmap();
    DropImagePalette();
    Changed();
    ReportProgress(psEnding, 100, "Optimizing...");
}

} // namespace quorvix
