// Drawing animated GIFs: the painter thread, its paint requests, disposal methods, and
// painters ending with their image.
#include <gtest/gtest.h>

#include "GifTestSupport.h"
#include "platform/Canvas.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

constexpr TColor kGrey = RGB(90, 90, 90);
// Global table: 0 black, 1 red, 2 green, 3 blue.
const TPalette kColors = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};

struct FrameSpec {
    int Left, Top, Width, Height;
    std::uint8_t Index;
    int Disposal;
    int Transparent = -1;  // transparent index, -1 for none
    int TransparentEvery = 0;  // every n-th pixel gets the transparent index
};

// A GIF with the given frames, saved and read back as a file would be.
std::unique_ptr<TGIFImage> MakeAnimation(int width, int height, const std::vector<FrameSpec>& frames) {
    TGIFImage built;
    built.FileHeader.GlobalColors.FromPaletteHandle(kColors);
    for (const FrameSpec& spec : frames) {
        auto frame = std::make_unique<TGIFSubImage>(&built);
        frame->SetLeft(spec.Left);
        frame->SetTop(spec.Top);
        frame->SetWidth(spec.Width);
        frame->SetHeight(spec.Height);
        for (std::size_t i = 0; i < frame->PixelData.size(); ++i)
            frame->PixelData[i] = (spec.TransparentEvery && i % spec.TransparentEvery == 0)
                                      ? static_cast<std::uint8_t>(spec.Transparent)
                                      : spec.Index;
        auto control = std::make_unique<TGIFGraphicControlExtension>(*frame);
        control->SetDelay(1);
        control->SetDisposal(spec.Disposal);
        if (spec.Transparent >= 0) {
            control->SetTransparent(true);
            control->SetTransparentColorIndex(spec.Transparent);
        }
        frame->FrameExtensions.Add(std::move(control));
        built.AddFrame(std::move(frame));
    }
    built.SetWidth(width);
    built.SetHeight(height);
    auto image = std::make_unique<TGIFImage>();
    TMemoryStream stream(SaveToBytes(built));
    image->LoadFromStream(stream);
    return image;
}

std::unique_ptr<TBitmap> GreySurface(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    bitmap->Canvas().Brush.Color = kGrey;
    bitmap->Canvas().FillRect(Rect(0, 0, width, height));
    return bitmap;
}

} // namespace

TEST(GifPainter, AnimatedDrawShowsFrameZeroAndDestroyingTheImageStopsThePainter) {
    // Frame 0 at (2, 3) in red with every third pixel transparent; later frames would paint
    // the whole screen.
    auto image = MakeAnimation(20, 20, {{2, 3, 5, 4, 1, 1, 0, 3}, {0, 0, 20, 20, 2, 1}, {0, 0, 20, 20, 3, 1}});
    auto target = GreySurface(20, 20);
    target->Canvas().Draw(0, 0, *image);

    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inFrame = x >= 2 && x < 7 && y >= 3 && y < 7;
            const bool transparent = inFrame && ((y - 3) * 5 + (x - 2)) % 3 == 0;
            ASSERT_EQ(target->Pixel(x, y), inFrame && !transparent ? clRed : kGrey) << x << "," << y;
        }
    // The painter goes on with the next frames on its own thread until the image goes.
    EXPECT_EQ(image->PainterCount(), 1);
    EXPECT_NE(image->ActivePainter(), nullptr);
    image.reset();
}

TEST(GifPainter, ThreadedPainterPlaysOnThroughPaintRequests) {
    auto image = MakeAnimation(8, 8, {{0, 0, 8, 8, 1, 1}, {0, 0, 8, 8, 2, 1}, {0, 0, 8, 8, 3, 1}});
    int painted = 0;
    bool ended = false;
    image->PainterEvents.OnPaint = [&](TGIFImage&) { ++painted; };
    image->PainterEvents.OnEndPaint = [&](TGIFImage&) { ended = true; };
    auto target = GreySurface(8, 8);
    target->Canvas().Draw(0, 0, *image);
    EXPECT_EQ(target->Pixel(4, 4), clRed);
    EXPECT_EQ(painted, 1);

    // Frames after the first are painted into the image's bitmap while its owner serves the
    // painter's requests; without a looping extension the animation plays once and ends.
    image->ProcessPaintRequestsUntil([&] { return ended; });
    EXPECT_TRUE(ended);
    EXPECT_EQ(painted, 3);
    image->StopPainters();
    EXPECT_EQ(image->PainterCount(), 0);
    // A later draw shows the image's bitmap as the last frame left it.
    auto again = GreySurface(8, 8);
    again->Canvas().Draw(0, 0, *image);
    EXPECT_EQ(again->Pixel(4, 4), clBlue);
}

TEST(GifPainter, DisposalMethodsOnThePainterOfTheCallingThread) {
    // Without PaintInThread the painter plays one pass on the calling thread; the draw shows
    // the last state. Frame 1 (blue, restore to previous) disappears again; frame 2 (green,
    // restore to background) leaves the target's original pixels; frame 3 stays.
    auto image = MakeAnimation(10, 10, {{0, 0, 10, 10, 1, 1}, {1, 1, 4, 4, 3, 3}, {6, 6, 2, 2, 2, 2}, {9, 9, 1, 1, 0, 1}});
    image->RenderOptions = static_cast<TGIFRenderOptions>(image->RenderOptions & ~((1u << PaintInThread) | (1u << PaintLoop)));
    int starts = 0, paints = 0, ends = 0;
    image->PainterEvents.OnStartPaint = [&](TGIFImage&) { ++starts; };
    image->PainterEvents.OnPaint = [&](TGIFImage&) { ++paints; };
    image->PainterEvents.OnEndPaint = [&](TGIFImage&) { ++ends; };
    auto target = GreySurface(10, 10);
    target->Canvas().Draw(0, 0, *image);

    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            TColor expected = clRed;
            if (x >= 6 && x < 8 && y >= 6 && y < 8) expected = kGrey;
            if (x == 9 && y == 9) expected = clBlack;
            ASSERT_EQ(target->Pixel(x, y), expected) << x << "," << y;
        }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(paints, 4);
    EXPECT_EQ(ends, 1);
}

TEST(GifPainter, DirectPaintersReturnAtOnceAndEndWithClear) {
    auto image = MakeAnimation(6, 6, {{0, 0, 6, 6, 1, 1}, {0, 0, 6, 6, 2, 1}});
    image->RenderOptions = static_cast<TGIFRenderOptions>(image->RenderOptions | (1u << PaintDirect));
    int shown = 0;
    image->PainterEvents.OnAfterPaint = [&](TGIFImage&) { ++shown; };
    auto target = GreySurface(6, 6);
    target->Canvas().Draw(0, 0, *image);
    // A second draw onto the same place does not start another painter.
    target->Canvas().Draw(0, 0, *image);
    EXPECT_EQ(image->PainterCount(), 1);
    // Serving the requests paints onto the target itself, the first frame first.
    image->ProcessPaintRequestsUntil([&] { return shown > 0; });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(target->Pixel(0, 0), clRed);
    image->Clear();
    EXPECT_EQ(image->PainterCount(), 0);
}
