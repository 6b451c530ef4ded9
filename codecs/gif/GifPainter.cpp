/*
 * Plays a GIF's frames into one rectangle of a bitmap, either on a thread of its own or on the
 * calling thread. The constructor takes each frame's delay, the looping count and the background
 * colour from the image. When any frame disposes to background or to previous, it also copies the
 * canvas rectangle into work surfaces. Start runs Execute through Run; Execute walks the frames
 * pass after pass, sleeping between them and painting each one through Synchronize, so that in
 * threaded mode the drawing happens on the thread that serves the paint queue. Stop sets
 * terminated_ under the queue's lock, after which Sleep and Synchronize return false and Execute
 * ends; Run then stores ended_ and any exception the same way.
 */
#include "GifPainter.h"

#include <algorithm>
#include <chrono>

#include "GifBitmapCopy.h"
#include "GifExtensions.h"
#include "GifGraphic.h"
#include "GifPaintQueue.h"
#include "GifSubImage.h"
#include "platform/Bitmap.h"
#include "platform/MulDiv.h"
#include "platform/SystemColors.h"

namespace quorvix {

namespace {

using Clock = std::chrono::steady_clock;

// A 24-bit bitmap of the given size, used for the backup and background copies of the paint
// rectangle.
std::unique_ptr<TBitmap> NewSurface(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    return bitmap;
}

} // namespace

TGIFPainter::TGIFPainter(TGIFImage& image, TBitmap& canvas, const TRect& rect, TGIFRenderOptions options,
                         TGIFPaintQueue& queue)
    : image_(image), canvas_(&canvas), rect_(rect), options_(options), queue_(queue), events_(image.PainterEvents),
      speed_(image.AnimationPercent) {
    // With fewer than two frames the thread and animate bits are cleared, so Start paints the one
    // frame on the calling thread and Execute returns after it.
    if (image.Frames.Count() < 2)
        options_ &= static_cast<TGIFRenderOptions>(~((1u << PaintInThread) | (1u << PaintAnimate)));
    threaded_ = HasRenderOption(options_, PaintInThread);

    const TGIFGlobalColorMap& global = image.FileHeader.GlobalColors;
    // Background colour: the image's backdrop colour unless it is clNone; else the system window
    // colour when there is no global table; else the global table entry at the screen's background
    // index.
    if (image.BackdropColor != clNone)
        background_ = image.BackdropColor;
    else if (global.Count() == 0)
        background_ = SystemColor(COLOR_WINDOW);
    else
        background_ = global.ColorAt(image.FileHeader.ScreenDescriptor.BackgroundColorIndex);

    // Timing is taken now: the painter's thread never reads the image.
    bool restoreBackground = HasRenderOption(options_, PaintClearOnLoop);
    bool restorePrevious = false;
    for (const auto& frame : image.Frames) {
        const TGIFGraphicControlExtension* control = frame->ControlExtension;
        int delay = control ? control->Delay() : 0;
        // Delays are in hundredths of a second: 0 becomes 10, and 1 or 2 become 3, so a frame with
        // delay 1 waits as if it had 3.
        if (delay == 0)
            delay = 10;
        else if (delay < 3)
            delay = 3;
        // An unthreaded painter sleeps on its caller's thread, so its delays are capped at 1000
        // hundredths.
        if (!threaded_) delay = std::min(delay, 1000);
        // Each frame records the count of its first looping extension, or -1 when it has none.
        int loops = -1;
        for (const auto& extension : frame->FrameExtensions)
            if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extension.get())) {
                loops = loop->Loops;
                break;
            }
        timing_.push_back({delay, loops});
        // A frame without a control extension counts as disposal 1; a single frame with disposal 2
        // or 3, or the clear-on-loop option, is enough to make the backup surface.
        const int disposal = control ? control->Disposal() : 1;
        restoreBackground = restoreBackground || disposal == 2;
        restorePrevious = restorePrevious || disposal == 3;
    }

    const int width = rect.Width(), height = rect.Height();
    // With an empty rectangle no work surface is made, so PaintFrame draws each frame straight
    // onto the canvas.
    if (width <= 0 || height <= 0) return;
    const TRect local = Rect(0, 0, width, height);
    // The background copy keeps what lay under the rectangle, so a transparent animation is
    // restored to that picture instead of to a flat background colour.
    if (restoreBackground && HasRenderOption(options_, PaintTransparent)) {
        backgroundCopy_ = NewSurface(width, height);
        CopyArea(*backgroundCopy_, local, canvas, rect);
    }
    // backup_ starts as the canvas rectangle; frames are composed on it and then copied to the
    // canvas.
    if (restoreBackground || restorePrevious) {
        backup_ = NewSurface(width, height);
        CopyArea(*backup_, local, canvas, rect);
    }
}

TGIFPainter::~TGIFPainter() {
    // Stop must come first: a threaded painter whose speed is below 1 sleeps until it is stopped,
    // so joining without Stop would never return.
    Stop();
    Join();
}

void TGIFPainter::Start() {
    if (threaded_)
        thread_ = std::thread([this] { Run(); });
    else
        Run();
}

void TGIFPainter::Stop() {
    queue_.Update([this] { terminated_ = true; });
}

void TGIFPainter::Join() {
    if (thread_.joinable()) thread_.join();
}

// Execute's exception is caught here so that it never leaves the thread, where it would end the
// program; it reaches the owner through error_.
void TGIFPainter::Run() {
    std::exception_ptr error;
    try {
        Execute();
    } catch (...) {
        error = std::current_exception();
    }
    queue_.Update([&] {
        ended_ = true;
        error_ = error;
    });
}

bool TGIFPainter::Synchronize(const std::function<void()>& fn) {
    // Threaded: queue_.Call has fn run by the queue's serving thread and is given terminated_ so
    // it can refuse once stopped. Unthreaded: fn runs here unless a stop has already been
    // recorded.
    if (threaded_) return queue_.Call(fn, terminated_);
    if (queue_.Read([this] { return terminated_; })) return false;
    fn();
    return true;
}

bool TGIFPainter::Sleep(long long ms) {
    if (threaded_) {
        if (ms < 0) {
            queue_.Wait([this] { return terminated_; });
            return false;
        }
        // WaitFor is true when terminated_ became set, so the result is negated: true means the
        // full time passed.
        return !queue_.WaitFor(std::chrono::milliseconds(ms), [this] { return terminated_; });
    }
    // On the calling thread: short steps, so that a stop from a paint event ends it soon.
    for (; ms > 0; ms -= 100) {
        if (queue_.Read([this] { return terminated_; })) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(ms, 100)));
    }
    return !queue_.Read([this] { return terminated_; });
}

// An event that is not set is skipped; a set one runs wherever painting happens.
void TGIFPainter::Fire(const TGIFPainterEvent& event) {
    if (event) Synchronize([&] { event(image_); });
}

void TGIFPainter::Execute() {
    Fire(events_.OnStartPaint);
    const int count = static_cast<int>(timing_.size());
    const bool animate = HasRenderOption(options_, PaintAnimate);
    const bool loop = HasRenderOption(options_, PaintLoop);
    int loopCount = -1;
    long long wait = 0;
    // A pass plays every frame once; with no frames the loop never runs, and only the start and
    // end events fire.
    for (int pass = 0; count > 0; ++pass) {
        if (pass > 0) Fire(events_.OnLoop);
        for (int i = 0; i < count; ++i) {
            // wait is the time computed after the previous frame, so there is no sleep before the
            // very first frame, but there is one between passes.
            if ((pass > 0 || i > 0) && !Sleep(wait)) return;
            const Clock::time_point shown = Clock::now();
            Fire(events_.OnPaint);
            // loopCount stays -1 until a frame with a looping extension is reached, and then keeps
            // that frame's count.
            if (loopCount < 0) loopCount = timing_[static_cast<std::size_t>(i)].LoopCount;
            if (!Synchronize([this, i] { PaintFrame(i); })) return;
            // started_ is set once, after the first frame is painted, under the queue's lock
            // because the owner thread reads it.
            if (!started_) queue_.Update([this] { started_ = true; });
            Fire(events_.OnAfterPaint);
            // Without animation only frame 0 is painted, and OnEndPaint is not fired.
            if (!animate) return;
            if (speed_ < 1) {
                // A speed below 1 means no timed advance: a threaded painter waits until it is
                // stopped, and an unthreaded one sleeps 12000 ms.
                wait = threaded_ ? -1 : 1000 * 12;
            } else {
                const auto spent =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shown).count();
                // Half the time spent painting is taken off the scaled delay. Delay 10, 30 ms
                // spent and speed 100 give 120 - 15 = 105 ms; at speed 50 the result doubles to
                // 210 ms; a negative result becomes 0.
                wait = std::max<long long>(0, MulDivNearest(timing_[static_cast<std::size_t>(i)].Delay * 12LL - spent / 2, 100, speed_));
            }
        }
        if (!loop) break;
        // Only a threaded painter loops forever, on loop count 0 or PaintLoopForever. Otherwise
        // max(1, loopCount) passes are played: count 3 stops after passes 0, 1 and 2, and count -1
        // stops after one.
        const bool forever = threaded_ && (loopCount == 0 || HasRenderOption(options_, PaintLoopForever));
        if (!forever && pass + 1 >= std::max(1, loopCount)) break;
    }
    Fire(events_.OnEndPaint);
}

// Scales the frame's place on the logical screen to the rectangle, relative to its top-left. A
// frame at left 25 and width 50 on a 100-wide screen, drawn 200 wide, spans 50 to 150. max(1, ...)
// keeps a zero-sized image from dividing by zero.
TRect TGIFPainter::FrameArea(int index) const {
    const TGIFSubImage& frame = image_.Frames[index];
    const int sw = std::max(1, image_.Width()), sh = std::max(1, image_.Height());
    const int w = rect_.Width(), h = rect_.Height();
    return Rect(static_cast<int>(MulDivNearest(frame.Left(), w, sw)), static_cast<int>(MulDivNearest(frame.Top(), h, sh)),
                static_cast<int>(MulDivNearest(frame.Left() + frame.Width(), w, sw)),
                static_cast<int>(MulDivNearest(frame.Top() + frame.Height(), h, sh)));
}

void TGIFPainter::RestoreBackground(const TRect& area) {
    // Works only on backup_, so callers need one. The area gets the saved background picture when
    // there is one, else the background colour.
    if (backgroundCopy_)
        CopyArea(*backup_, area, *backgroundCopy_, area);
    else
        FillArea(*backup_, area, background_);
}

void TGIFPainter::PaintFrame(int index) {
    // An index past the image's frames paints nothing and leaves previousDisposal_ as it was.
    if (index >= image_.Frames.Count()) return;
    TGIFSubImage& frame = image_.Frames[index];
    const int disposal = frame.ControlExtension ? frame.ControlExtension->Disposal() : 1;
    const bool transparent = HasRenderOption(options_, PaintTransparent);
    const bool tile = HasRenderOption(options_, PaintTile);
    // Without backup_ nothing has to be restored, so frames build up directly on the canvas.
    if (!backup_) {
        frame.DrawFrame(*canvas_, rect_, transparent, tile);
        previousDisposal_ = disposal;
        return;
    }
    const TRect local = Rect(0, 0, rect_.Width(), rect_.Height());
    // Each pass with clear-on-loop starts frame 0 from the background.
    if (index == 0 && HasRenderOption(options_, PaintClearOnLoop)) RestoreBackground(local);
    if (disposal == 3) {
        // Restore to previous: the backup keeps the picture from before this frame.
        if (previousDisposal_ < 2) {
            frame.DrawFrame(*canvas_, rect_, transparent, tile);
        } else {
            if (!frameBuffer_) frameBuffer_ = std::make_unique<TBitmap>();
            frameBuffer_->Assign(*backup_);
            frame.DrawFrame(*frameBuffer_, local, transparent, tile);
            CopyArea(*canvas_, rect_, *frameBuffer_, local);
        }
    } else {
        // The frame is drawn into backup_, which carries it forward to later frames, and is then
        // shown. With disposal 2 the frame's area of backup_ is reset afterwards, while the canvas
        // keeps showing the frame until the next one is copied over.
        frame.DrawFrame(*backup_, local, transparent, tile);
        CopyArea(*canvas_, rect_, *backup_, local);
        if (disposal == 2) RestoreBackground(FrameArea(index));
    }
    previousDisposal_ = disposal;
}

} // namespace quorvix
