/*
 * Checks the resize functions ScaleBitmap, StretchBitmap and CutExtendBitmap directly on random
 * bitmaps. Scaling by percent is checked for its sizes, its rounding and its errors on sides that
 * round to zero or results too large. The plain stretch must match the canvas's StretchDraw pixel
 * for pixel. The proportional rule derives the height from the width for stretch and cut alike.
 * Cut and extend must keep the top-left pixels, the format and the palette, fill the new area, and
 * print the fill colour. The Cut helper captures the reporter's lines next to the result so tests
 * can check both.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "EngineTestSupport.h"
#include "engine/Resize.h"
#include "platform/Canvas.h"
#include "platform/SysUtils.h"

namespace quorvix {
namespace {

using test::RandomBitmap;

// Gives "WxH" so that a size mismatch shows both numbers in one failure message.
std::string Size(const TBitmap& b) { return std::to_string(b.Width()) + "x" + std::to_string(b.Height()); }

// ASSERT returns only from this helper, so the calling test goes on after the first differing
// pixel is reported.
void ExpectSamePixels(const TBitmap& a, const TBitmap& b) {
    ASSERT_EQ(Size(a), Size(b));
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << "at " << x << "," << y;
}

TEST(ScaleBitmap, SizesRoundHalvesAwayFromZero) {
    struct Case {
        int W, H, Percent;
        const char* Expected;
    };
    // Halves round away from zero: 3 at 50 % is 1.5 to 2, 5 at 10 % is 0.5 to 1, 1 at 250 % is 2.5
    // to 3, and 30 at 15 % is 4.5 to 5, where rounding to even would give 4.
    const Case cases[] = {
        {200, 100, 50, "100x50"}, {200, 100, 100, "200x100"}, {200, 100, 150, "300x150"},
        {3, 3, 50, "2x2"},        {5, 5, 10, "1x1"},          {7, 3, 50, "4x2"},
        {1, 1, 250, "3x3"},       {10, 30, 15, "2x5"},
    };
    for (const auto& c : cases) {
        const auto source = RandomBitmap(c.W, c.H, pf24bit);
        const auto result = ScaleBitmap(*source, c.Percent);
        EXPECT_EQ(Size(*result), c.Expected) << c.W << "x" << c.H << " at " << c.Percent << "%";
        EXPECT_EQ(result->PixelFormat(), pfDeviceFormat);
    }
}

TEST(ScaleBitmap, SideRoundingToZeroIsAnError) {
    const struct {
        int W, H, Percent;
    } cases[] = {{5, 5, 0}, {1, 1, 49}, {100, 1, 40}, {0, 0, 50}};
    for (const auto& c : cases) {
        const auto source = RandomBitmap(c.W, c.H, pf24bit);
        EXPECT_THROW(ScaleBitmap(*source, c.Percent), Exception) << c.W << "x" << c.H << " at " << c.Percent;
    }
}

TEST(ScaleBitmap, HugeResultIsRefusedNotAllocated) {
    const auto source = RandomBitmap(100, 100, pf24bit);
    // 100 times 2000000000 does not fit in an int, and 100000 % would mean 100000 x 100000 pixels;
    // both must throw instead of producing a bitmap.
    EXPECT_THROW(ScaleBitmap(*source, 2000000000), Exception);
    EXPECT_THROW(ScaleBitmap(*source, 100000), Exception);  // 100000 x 100000 pixels
}

// The resize must give exactly what the canvas's stretch-draw gives.
TEST(StretchBitmap, SamplesLikeStretchDraw) {
    // Reductions, enlargements, a 1 x 1 source spread out and 33 x 7 squeezed to a single pixel,
    // each tried for all five source formats.
    const int sizes[][4] = {{4, 1, 2, 1}, {3, 3, 2, 2}, {7, 5, 16, 11}, {16, 11, 7, 5}, {5, 9, 5, 20}, {1, 1, 6, 4},
                            {33, 7, 1, 1}};
    for (TPixelFormat format : {pf24bit, pf8bit, pf1bit, pf16bit, pf32bit})
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " to " + std::to_string(s[2]) + "x" +
                         std::to_string(s[3]) + ", format " + std::to_string(BitsPerPixel(format)));
            const auto source = RandomBitmap(s[0], s[1], format, 3);
            const auto result = StretchBitmap(*source, s[2], s[3], false);
            // The reference is drawn onto a bitmap with no format set, so any difference in the
            // sampled positions shows up pixel for pixel.
            TBitmap expected;
            expected.SetSize(s[2], s[3]);
            expected.Canvas().StretchDraw(Rect(0, 0, s[2], s[3]), *source);
            EXPECT_EQ(result->PixelFormat(), pfDeviceFormat);
            ExpectSamePixels(*result, expected);
        }
}

TEST(StretchBitmap, HalfWidthTakesEverySecondColumn) {
    auto source = RandomBitmap(4, 1, pf24bit);
    // 4 to 2 takes source columns 0 and 2: each target column samples the source at twice its
    // index.
    const auto result = StretchBitmap(*source, 2, 1, false);
    EXPECT_EQ(result->Pixel(0, 0), source->Pixel(0, 0));
    EXPECT_EQ(result->Pixel(1, 0), source->Pixel(2, 0));
}

TEST(StretchBitmap, EmptySourceGivesWhiteSurface) {
    TBitmap source;
    source.SetSize(0, 5);
    // A zero-width source still gives the requested size, all white; (2, 1) is its last pixel.
    const auto result = StretchBitmap(source, 3, 2, false);
    EXPECT_EQ(Size(*result), "3x2");
    EXPECT_EQ(result->Pixel(2, 1), clWhite);
}

// Proportional height: (W / w0) * h0 rounded with halves to even, for stretch and cut alike.
TEST(ProportionalResize, HeightRoundsHalvesToEven) {
    struct Case {
        int W0, H0, Width;
        const char* Expected;
    };
    // 4 x 5 to width 2 gives 2.5, rounded to 2; 4 x 7 gives 3.5, rounded to 4; 4 x 3 to width 6
    // gives 4.5, rounded to 4; 3 x 1 to width 1 gives 0.33, a height of 0 that is not an error
    // here.
    const Case cases[] = {{640, 480, 320, "320x240"}, {4, 5, 2, "2x2"}, {4, 7, 2, "2x4"}, {4, 3, 6, "6x4"},
                          {3, 1, 1, "1x0"},           {2, 2, 0, "0x0"}};
    // Built with false and no stream, unlike the reporter in Cut, so the fill line is not captured
    // here.
    ConsoleReporter quiet(false);
    for (const auto& c : cases) {
        const auto source = RandomBitmap(c.W0, c.H0, pf24bit);
        // The height 999 is ignored when proportional is true; only the width and the source's
        // aspect count.
        EXPECT_EQ(Size(*StretchBitmap(*source, c.Width, 999, true)), c.Expected);
        EXPECT_EQ(Size(*CutExtendBitmap(*source, c.Width, 999, true, false, 0, quiet)), c.Expected);
    }
}

TEST(ProportionalResize, ZeroWidthSourceIsAnError) {
    TBitmap source;
    source.SetSize(0, 4);
    ConsoleReporter quiet(false);
    // Both throw because the proportional rule works from the source width, which is 0 here.
    EXPECT_THROW(StretchBitmap(source, 10, 10, true), Exception);
    EXPECT_THROW(CutExtendBitmap(source, 10, 10, true, true, clRed, quiet), Exception);
    // Without the proportional rule the width 0 is harmless.
    EXPECT_EQ(Size(*StretchBitmap(source, 2, 3, false)), "2x3");
}

// A cut's result together with everything the reporter printed, so tests can check the fill line.
struct CutResult {
    std::unique_ptr<TBitmap> Bitmap;
    std::string Lines;
};

CutResult Cut(const TBitmap& source, int w, int h, bool fill, TColor colour) {
    std::ostringstream lines;
    ConsoleReporter reporter(true, &lines);
    // Proportional is false here, so w and h are taken as given.
    auto b = CutExtendBitmap(source, w, h, false, fill, colour, reporter);
    return {std::move(b), lines.str()};
}

TEST(CutExtendBitmap, ExtendRightFillsBandAndDropsRows) {
    const auto source = RandomBitmap(100, 100, pf24bit);
    for (const bool fill : {true, false}) {
        // 100 x 100 to 150 x 80: the bottom 20 rows go and a 50-pixel band on the right is new;
        // without fill it stays white and no line is printed.
        const auto r = Cut(*source, 150, 80, fill, clRed);
        ASSERT_EQ(Size(*r.Bitmap), "150x80");
        EXPECT_EQ(r.Lines, fill ? "Process: Image will be filled with the color: clRed\n" : "");
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 100; ++x) ASSERT_EQ(r.Bitmap->Pixel(x, y), source->Pixel(x, y));
            for (int x = 100; x < 150; ++x) ASSERT_EQ(r.Bitmap->Pixel(x, y), fill ? clRed : clWhite);
        }
    }
}

TEST(CutExtendBitmap, ExtendBothWaysFillsRightBandAndFullWidthBottomBand) {
    const auto source = RandomBitmap(3, 2, pf24bit);
    const auto r = Cut(*source, 5, 4, true, RGB(0x12, 0x34, 0x56));
    // This colour has no name, so it is printed as a hex TColor with blue in the high byte:
    // RGB(0x12, 0x34, 0x56) reads $00563412.
    EXPECT_EQ(r.Lines, "Process: Image will be filled with the color: $00563412\n");
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(r.Bitmap->Pixel(x, y), x < 3 && y < 2 ? source->Pixel(x, y) : RGB(0x12, 0x34, 0x56));
}

TEST(CutExtendBitmap, ShrinkKeepsTopLeftAndPaintsNothing) {
    const auto source = RandomBitmap(100, 100, pf24bit);
    const auto r = Cut(*source, 50, 50, true, clRed);
    // The fill line is printed even though a shrink leaves nothing to paint.
    EXPECT_EQ(r.Lines, "Process: Image will be filled with the color: clRed\n");
    ASSERT_EQ(Size(*r.Bitmap), "50x50");
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(r.Bitmap->Pixel(x, y), source->Pixel(x, y));
}

// Cutting keeps the pixel format and palette; odd widths of packed formats keep partial bytes right.
TEST(CutExtendBitmap, KeepsPixelFormatAndPalette) {
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(format));
        auto source = RandomBitmap(13, 3, format, 9);
        // Only the 8-bit source gets an explicitly set grey palette of 256 entries, which the
        // palette comparison below must find in the result.
        if (format == pf8bit) {
            TPalette grey(256);
            for (int i = 0; i < 256; ++i) grey[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                                      static_cast<std::uint8_t>(i), 0};
            source->SetPalette(grey);
        }
        // 5 cuts, 13 keeps the width and 20 extends, while the height 4 always adds one row; a
        // width of 13 ends inside a byte at 1 bit (13 bits) and at 4 bits (6.5 bytes).
        for (const int width : {5, 13, 20}) {
            const auto r = Cut(*source, width, 4, false, 0);
            EXPECT_EQ(r.Bitmap->PixelFormat(), format);
            EXPECT_EQ(r.Bitmap->Palette(), source->Palette());
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(r.Bitmap->Pixel(x, y), x < 13 && y < 3 ? source->Pixel(x, y) : clWhite)
                        << "width " << width << " at " << x << "," << y;
        }
    }
}

TEST(StretchBitmap, IndexedSourceBecomesDeviceFormat) {
    // An 8-bit source comes out of both stretch and scale in the device format, not in its palette
    // format.
    const auto source = RandomBitmap(8, 8, pf8bit);
    EXPECT_EQ(StretchBitmap(*source, 4, 4, false)->PixelFormat(), pfDeviceFormat);
    EXPECT_EQ(ScaleBitmap(*source, 50)->PixelFormat(), pfDeviceFormat);
}

} // namespace
} // namespace quorvix
