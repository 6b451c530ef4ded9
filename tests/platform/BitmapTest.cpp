/*
 * Tests the bitmap surface and its canvas: how pixels are laid out in memory for each pixel
 * format, how resizing and format changes keep or convert pixels, and how the canvas fills,
 * stretches and draws. Rows are addressed from the top down, and each row is padded to a multiple
 * of four bytes. Changing the format maps every pixel to the nearest colour the format can hold
 * and installs that format's standard palette. The palette helpers and the nearest-entry search
 * are checked last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Palettes.h"
#include "platform/SystemColors.h"

using namespace quorvix;

namespace {

// Pixels are set row by row from colors; once the list runs out, the rest keep the colour SetSize
// gave them, which is white.
void Make24(TBitmap& b, int w, int h, std::initializer_list<TColor> colors) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    auto it = colors.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w && it != colors.end(); ++x, ++it) b.SetPixel(x, y, *it);
}

} // namespace

TEST(Bitmap, NewSurfaceIsDeviceFormatAndResizingKeepsTopLeftAndPaintsWhite) {
    TBitmap b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    b.SetWidth(2);
    b.SetHeight(2);
    b.Canvas().SetPixel(0, 0, clRed);
    b.Canvas().SetPixel(1, 1, clBlue);
    // Shrinking to one row drops row 1, and growing back fills the new pixels white.
    b.SetSize(3, 1);
    EXPECT_EQ(b.Pixel(0, 0), clRed);
    EXPECT_EQ(b.Pixel(1, 0), clWhite);
    EXPECT_EQ(b.Pixel(2, 0), clWhite);
    b.SetHeight(2);
    EXPECT_EQ(b.Pixel(1, 1), clWhite);  // the blue pixel was dropped by the shrink
}

TEST(Bitmap, RowsAreTopDownBgrAndPaddedToFourBytes) {
    TBitmap b;
    Make24(b, 1, 2, {clRed, clLime});
    // One 24-bit pixel is three bytes, padded to four.
    EXPECT_EQ(b.RowBytes(), 4u);
    const std::uint8_t* top = b.ScanLine(0);
    EXPECT_EQ(top[0], 0x00);
    EXPECT_EQ(top[2], 0xFF);  // red is the third byte
    EXPECT_EQ(b.ScanLine(1)[1], 0xFF);
    EXPECT_THROW(b.ScanLine(2), EInvalidGraphicOperation);
}

// A surface for a caller that writes every pixel: the format, size and palette asked for, and row
// padding that is zero even where the memory held other bytes before.
TEST(Bitmap, ReshapeForOverwriteSetsOnlyThePadding) {
    const TPalette palette{{1, 2, 3, 0}, {4, 5, 6, 0}};
    // Padding per row: 24-bit width 5 is 15 bytes rounded to 16 (1), 4-bit width 3 is 12 bits or 2
    // bytes rounded to 4 (2), and 8-bit width 6 is 6 bytes rounded to 8 (2).
    for (const auto& [format, width, padding] : {std::tuple{pf24bit, 5, 1}, {pf4bit, 3, 2}, {pf8bit, 6, 2}}) {
        {
            // This bitmap fills its rows with 0xAB and is freed first, so the new one may reuse
            // that memory, and the check shows that the padding is zeroed.
            TBitmap used;
            used.SetPixelFormat(format);
            used.SetSize(width, 3);
            for (int y = 0; y < 3; ++y) std::fill_n(used.ScanLine(y), used.RowBytes(), 0xAB);
        }
        TBitmap b;
        b.ReshapeForOverwrite(width, 3, format, palette);
        EXPECT_EQ(b.PixelFormat(), format);
        EXPECT_EQ(b.Width(), width);
        EXPECT_EQ(b.Height(), 3);
        // Indexed formats take the palette passed in; other formats get their standard one.
        EXPECT_EQ(b.Palette(), IsIndexed(format) ? palette : StandardPalette(format));
        ASSERT_EQ(b.RowBytes() - b.RowDataBytes(), static_cast<std::size_t>(padding));
        for (int y = 0; y < 3; ++y)
            for (std::size_t i = b.RowDataBytes(); i < b.RowBytes(); ++i) EXPECT_EQ(b.ScanLine(y)[i], 0) << y << " " << i;
    }
}

TEST(Bitmap, SubBytePixelsSurviveResizeOfPartialBytes) {
    TBitmap b;
    b.SetPixelFormat(pf1bit);
    b.SetSize(5, 1);
    for (int x = 0; x < 5; ++x) b.SetPixel(x, 0, x % 2 ? clBlack : clWhite);
    // Shrinking to 3 keeps white, black, white inside a partly used byte; growing to 9 adds white,
    // not the old pixels 3 and 4.
    b.SetWidth(3);
    b.SetWidth(9);
    const TColor expected[9] = {clWhite, clBlack, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(b.Pixel(x, 0), expected[x]) << x;
}

struct FormatCase {
    TPixelFormat format;
    TColor in;
    TColor out;
};

class PixelFormatChange : public testing::TestWithParam<FormatCase> {};

// Converting back to 24-bit reveals the stored colour, which must stay the one the smaller format
// picked.
TEST_P(PixelFormatChange, MapsToNearestColourOfTheFormat) {
    const auto& c = GetParam();
    TBitmap b;
    Make24(b, 1, 1, {c.in});
    b.SetPixelFormat(c.format);
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(b.Pixel(0, 0), c.out);
    b.SetPixelFormat(pf24bit);
    EXPECT_EQ(b.Pixel(0, 0), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PixelFormatChange,
    testing::Values(FormatCase{pf1bit, RGB(200, 200, 200), clWhite}, FormatCase{pf1bit, RGB(60, 60, 60), clBlack},
                    FormatCase{pf4bit, RGB(250, 10, 10), clRed}, FormatCase{pf4bit, RGB(120, 130, 128), clGray},
                    FormatCase{pf4bit, RGB(190, 190, 200), clSilver},
                    FormatCase{pf8bit, RGB(0x33, 0x66, 0x99), RGB(0x33, 0x66, 0x99)},
                    FormatCase{pf15bit, RGB(0xFF, 0x08, 0x84), RGB(0xFF, 0x08, 0x84)},
                    FormatCase{pf15bit, RGB(0x03, 0x05, 0x80), RGB(0x00, 0x08, 0x84)},
                    FormatCase{pf16bit, RGB(0x03, 0x05, 0x80), RGB(0x00, 0x04, 0x84)},
                    FormatCase{pf32bit, RGB(1, 2, 3), RGB(1, 2, 3)}));

TEST(Bitmap, FormatChangeGivesStandardPalettes) {
    TBitmap b;
    Make24(b, 1, 1, {clWhite});
    b.SetPixelFormat(pf4bit);
    EXPECT_EQ(b.Palette(), Vga16Palette());
    b.SetPixelFormat(pf8bit);
    EXPECT_EQ(b.Palette().size(), 256u);
    b.SetPixelFormat(pf1bit);
    EXPECT_EQ(b.Palette(), BlackWhitePalette());
    // White stays white through all three format changes.
    EXPECT_EQ(b.Pixel(0, 0), clWhite);
}

TEST(Bitmap, SixteenBitLayoutUses565Masks) {
    TBitmap b;
    Make24(b, 1, 1, {clLime});
    b.SetPixelFormat(pf16bit);
    const std::uint8_t* p = b.ScanLine(0);
    // The pixel is read as a little-endian 16-bit value: lime sets the six green bits (0x07E0) and
    // red the top five (0xF800).
    EXPECT_EQ(p[0] | (p[1] << 8), 0x07E0);
    b.SetPixel(0, 0, clRed);
    EXPECT_EQ(p[0] | (p[1] << 8), 0xF800);
}

TEST(Bitmap, AssignCopiesPixelsFormatAndPalette) {
    TBitmap a;
    a.SetPixelFormat(pf8bit);
    a.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
    a.SetSize(2, 1);
    // Index 1 selects the second palette entry, so Pixel reports RGB(4, 5, 6).
    a.ScanLine(0)[1] = 1;
    TBitmap b;
    b.Assign(a);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.Palette(), a.Palette());
    EXPECT_EQ(b.Pixel(1, 0), RGB(4, 5, 6));
}

TEST(Canvas, PixelsOutsideAreIgnoredAndSystemColoursSubstituted) {
    TBitmap b;
    Make24(b, 2, 2, {});
    b.Canvas().SetPixel(-1, 0, clBlack);
    b.Canvas().SetPixel(2, 0, clBlack);
    // Reading outside the surface gives -1 instead of throwing.
    EXPECT_EQ(b.Canvas().Pixel(5, 5), -1);
    // System colours are turned into concrete RGB values when drawn.
    b.Canvas().SetPixel(0, 0, SystemColor(COLOR_WINDOW));
    EXPECT_EQ(b.Canvas().Pixel(0, 0), clWhite);
    b.Canvas().SetPixel(1, 0, SystemColor(COLOR_BTNFACE));
    EXPECT_EQ(b.Canvas().Pixel(1, 0), RGB(0xF0, 0xF0, 0xF0));
}

TEST(Canvas, FillRectIncludesLeftTopAndExcludesRightBottom) {
    TBitmap b;
    Make24(b, 4, 4, {});
    b.Canvas().Brush.Color = clRed;
    b.Canvas().FillRect(Rect(1, 1, 3, 3));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(b.Pixel(x, y), (x >= 1 && x < 3 && y >= 1 && y < 3) ? clRed : clWhite) << x << "," << y;
    b.Canvas().Brush.Color = clBlue;
    // The inverted rectangle draws nothing, so pixel (2, 2) stays red, and the clipped one paints
    // only column 3 of row 0.
    b.Canvas().FillRect(Rect(3, 3, 1, 1));   // inverted
    b.Canvas().FillRect(Rect(2, 0, 2, 4));   // empty
    b.Canvas().FillRect(Rect(3, -5, 10, 1)); // clipped
    EXPECT_EQ(b.Pixel(3, 0), clBlue);
    EXPECT_EQ(b.Pixel(2, 2), clRed);
}

TEST(Canvas, StretchDrawRepeatsAndDropsRowsAndColumns) {
    TBitmap src;
    Make24(src, 3, 1, {clRed, clLime, clBlue});
    TBitmap up;
    Make24(up, 6, 2, {});
    up.Canvas().StretchDraw(Rect(0, 0, 6, 2), src);
    // Each destination column takes source column x * 3 / 6, so every colour appears twice.
    const TColor expectUp[6] = {clRed, clRed, clLime, clLime, clBlue, clBlue};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(up.Pixel(x, 0), expectUp[x]);
        EXPECT_EQ(up.Pixel(x, 1), expectUp[x]);
    }
    TBitmap down;
    Make24(down, 2, 1, {});
    down.Canvas().StretchDraw(Rect(0, 0, 2, 1), src);
    EXPECT_EQ(down.Pixel(0, 0), clRed);   // source column 0
    EXPECT_EQ(down.Pixel(1, 0), clLime);  // source column 3/2 = 1
}

TEST(Canvas, DrawPlacesGraphicAtItsOwnSizeAndConvertsFormats) {
    TBitmap src;
    Make24(src, 1, 1, {clRed});
    src.SetPixelFormat(pf4bit);
    TBitmap dst;
    dst.SetPixelFormat(pf8bit);
    dst.SetSize(3, 3);
    // The 4-bit source still holds pure red, which the 8-bit target shows unchanged; pixels
    // outside the 1x1 source stay white.
    dst.Canvas().Draw(1, 1, src);
    EXPECT_EQ(dst.Pixel(1, 1), clRed);
    EXPECT_EQ(dst.Pixel(2, 2), clWhite);
}

TEST(Palettes, NearestTakesFirstEntryOnTies) {
    const TPalette p = {{10, 0, 0, 0}, {0, 10, 0, 0}, {0, 0, 0, 0}};
    // (5, 5, 0) is equally far from the first two entries and the first one wins; (0, 0, 1) is
    // nearest the black third entry.
    EXPECT_EQ(NearestPaletteIndex(p, 5, 5, 0), 0);
    EXPECT_EQ(NearestPaletteIndex(p, 0, 0, 1), 2);
    EXPECT_EQ(HalftonePalette().size(), 256u);
    EXPECT_EQ(DefaultPalette20().size(), 20u);
}
