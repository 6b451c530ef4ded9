// TGIFPainter: plays the frames of a GIF onto a bitmap. A threaded painter keeps time on its
// own thread and has every paint step run by the image's owner thread (TGIFPaintQueue); an
// unthreaded one plays the whole animation on the calling thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "GifTypes.h"
#include "platform/Types.h"

namespace quorvix {

class TBitmap;
class TGIFImage;
class TGIFPaintQueue;

using TGIFPainterEvent = std::function<void(TGIFImage& image)>;

// The five painter events; each runs on the owner thread.
struct TGIFPainterEvents {
    TGIFPainterEvent OnStartPaint;
    TGIFPainterEvent OnPaint;
    TGIFPainterEvent OnAfterPaint;
    TGIFPainterEvent OnLoop;
    TGIFPainterEvent OnEndPaint;
};

class TGIFPainter {
public:
    // Paints into rect of canvas; options are the image's RenderOptions (bits 0 and 2 are
    // cleared for a single frame). Timing, loop counts and events are taken now.
    TGIFPainter(TGIFImage& image, TBitmap& canvas, const TRect& rect, TGIFRenderOptions options,
                TGIFPaintQueue& queue);
    // Stops the painter and waits for its thread (its queue must be served meanwhile: the
    // image stops its painters before it lets them go).
    ~TGIFPainter();
    TGIFPainter(const TGIFPainter&) = delete;
    TGIFPainter& operator=(const TGIFPainter&) = delete;

    // Threaded: starts the thread. Otherwise plays every pass now and returns at the end.
    void Start();
    // Asks the painter to end soon and wakes it; does not wait.
    void Stop();
    // Waits for the thread to end (call once Ended() holds or while serving the queue).
    void Join();

    // Read under the queue's lock (inside TGIFPaintQueue predicates) or on the owner thread.
    bool Started() const { return started_; }
    bool Ended() const { return ended_; }
    std::exception_ptr Error() const { return error_; }
    bool Threaded() const { return threaded_; }
    const TBitmap* Canvas() const { return canvas_; }
    const TRect& PaintRect() const { return rect_; }

private:
    struct FrameTiming {
        int Delay;      // hundredths, after the frame is shown
        int LoopCount;  // -1 without a looping extension
    };

    void Execute();
    void Run();
    // Runs fn where painting happens; false when the painter was stopped first.
    bool Synchronize(const std::function<void()>& fn);
    // Sleeps ms milliseconds (ms < 0: until stopped); false when stopped.
    bool Sleep(long long ms);
    void Fire(const TGIFPainterEvent& event);
    void PaintFrame(int index);
    void RestoreBackground(const TRect& area);
    TRect FrameArea(int index) const;

    TGIFImage& image_;
    TBitmap* canvas_;
    TRect rect_;
    TGIFRenderOptions options_;
    TGIFPaintQueue& queue_;
    TGIFPainterEvents events_;
    std::vector<FrameTiming> timing_;
    int speed_;
    bool threaded_;
    TColor background_;

    // Work bitmaps of the rectangle's size (made when disposal methods need them; the frame
    // buffer on first use).
    std::unique_ptr<TBitmap> backup_;
    std::unique_ptr<TBitmap> frameBuffer_;
    std::unique_ptr<TBitmap> backgroundCopy_;
    int previousDisposal_ = 0;

    // Shared with the owner thread, under the queue's lock.
    bool started_ = false;
    bool ended_ = false;
    bool terminated_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace quorvix
