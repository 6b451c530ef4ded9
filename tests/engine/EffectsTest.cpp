#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/Effects.h"

namespace quorvix {
namespace {

std::unique_ptr<TBitmap> Filled(int width, int height, TPixelFormat format, TColor colour) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b->SetPixel(x, y, colour);
    return b;
}

using test::RandomBitmap;

TEST(ApplyTone, PixelValues) {
    struct Case {
        TColor In;
        int Depth;
        TColor Out;
    };
    const Case cases[] = {
        {RGB(255, 255, 255), 20, RGB(255, 255, 255)},
        {RGB(0, 0, 0), 20, RGB(40, 20, 0)},
        {RGB(30, 60, 90), 20, RGB(100, 80, 60)},
        {RGB(250, 250, 250), 20, RGB(255, 255, 250)},
        {RGB(1, 1, 2), 20, RGB(41, 21, 1)},  // grey 4 div 3 = 1
        {RGB(30, 60, 90), 0, RGB(60, 60, 60)},
        {RGB(255, 0, 0), 0, RGB(85, 85, 85)},
    };
    for (const auto& c : cases) {
        auto b = Filled(2, 2, pf24bit, c.In);
        ApplyTone(*b, c.Depth);
        EXPECT_EQ(b->Pixel(1, 1), c.Out) << std::hex << c.In << " depth " << std::dec << c.Depth;
        EXPECT_EQ(b->PixelFormat(), pf24bit);
    }
}

// On a 15-bit surface the grey is stored as the nearest 5-bit level and read back before the
// tint: grey 60 is stored as 57, tinted to (97, 77, 57) and stored as (99, 74, 57). Tinting the
// unstored grey would give (99, 82, 57).
TEST(ApplyTone, TintsTheStoredGreyOnSurfacesWithFewerBits) {
    auto b = Filled(3, 1, pf15bit, RGB(30, 60, 90));
    ApplyTone(*b, 20);
    EXPECT_EQ(b->PixelFormat(), pf15bit);
    EXPECT_EQ(b->Pixel(2, 0), RGB(99, 74, 57));
}

TEST(InvertBitmap, InvertsEachChannel) {
    auto red = Filled(2, 3, pf24bit, clRed);
    const auto cyan = InvertBitmap(*red);
    EXPECT_EQ(cyan->Pixel(1, 2), RGB(0, 255, 255));

    const auto source = RandomBitmap(7, 5, pf24bit, 1);
    const auto twice = InvertBitmap(*InvertBitmap(*source));
    for (int y = 0; y < 5; ++y) ASSERT_EQ(0, std::memcmp(twice->ScanLine(y), source->ScanLine(y), 21));
}

TEST(InvertBitmap, AnyFormatGivesDeviceFormatOfSameSize) {
    auto source = Filled(5, 4, pf8bit, clBlue);
    const auto result = InvertBitmap(*source);
    EXPECT_EQ(result->PixelFormat(), pfDeviceFormat);
    EXPECT_EQ(result->Width(), 5);
    EXPECT_EQ(result->Height(), 4);
    EXPECT_EQ(result->Pixel(4, 3), clYellow);
}

TEST(EmbossBitmap, SingleRowIsUnchanged) {
    auto b = RandomBitmap(9, 1, pf24bit, 2);
    const auto before = RandomBitmap(9, 1, pf24bit, 2);
    EmbossBitmap(*b);
    EXPECT_EQ(0, std::memcmp(b->ScanLine(0), before->ScanLine(0), 27));
}

// Four passes of ((255 - below) + current) div 2 with the row below fixed:
// 100 against 50 goes 152, 178, 191, 198; 0 against 255 stays 0; 255 against 0 stays 255.
TEST(EmbossBitmap, FourPassesCompound) {
    auto b = Filled(1, 2, pf24bit, RGB(255, 0, 100));
    b->SetPixel(0, 1, RGB(0, 255, 50));
    EmbossBitmap(*b);
    EXPECT_EQ(b->Pixel(0, 0), RGB(255, 0, 198));
    EXPECT_EQ(b->Pixel(0, 1), RGB(0, 255, 50));  // the last row never changes
}

// Each pixel reads three columns to the right in the row below; the last three columns read the
// row's last pixel. Row 0 is black, row 1 greys 0 0 0 200 100:
// column 0 works against 255 - 200 = 55 (27, 41, 48, 51), the others against 155 (77, 116, 135, 145).
TEST(EmbossBitmap, ReadsThreeColumnsRightAndLastPixelAtTheEnd) {
    auto b = Filled(5, 2, pf24bit, 0);
    b->SetPixel(3, 1, RGB(200, 200, 200));
    b->SetPixel(4, 1, RGB(100, 100, 100));
    EmbossBitmap(*b);
    const std::uint8_t expected[] = {51, 145, 145, 145, 145};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b->Pixel(x, 0), RGB(expected[x], expected[x], expected[x])) << x;
}

// The passes follow each other over the whole picture; row y in pass p sees row y + 1 as pass
// p - 1 left it. Checked against the plain four-pass loop on pictures of several shapes.
TEST(EmbossBitmap, MatchesFourSeparatePasses) {
    const int sizes[][2] = {{1, 3}, {2, 5}, {3, 4}, {4, 3}, {7, 6}, {33, 17}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        auto b = RandomBitmap(w, h, pf24bit, 5);
        auto expected = RandomBitmap(w, h, pf24bit, 5);
        for (int pass = 0; pass < 4; ++pass)
            for (int y = 0; y + 1 < h; ++y) {
                std::uint8_t* current = expected->ScanLine(y);
                const std::uint8_t* below = expected->ScanLine(y + 1);
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const int n = std::min(x + 3, w - 1);
                        current[3 * x + k] = static_cast<std::uint8_t>((255 - below[3 * n + k] + current[3 * x + k]) / 2);
                    }
            }
        EmbossBitmap(*b);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(0, std::memcmp(b->ScanLine(y), expected->ScanLine(y), 3 * w)) << w << "x" << h << " row " << y;
    }
}

TEST(EmbossBitmap, OtherFormatsAreConvertedToTrueColourFirst) {
    auto b = Filled(4, 2, pf8bit, clWhite);
    b->SetPixel(3, 1, clBlack);
    EmbossBitmap(*b);
    EXPECT_EQ(b->PixelFormat(), pf24bit);
    // Pixel 0 reads the black pixel 3 below: 255 stays 255; pixel 1 reads the last pixel too.
    EXPECT_EQ(b->Pixel(0, 0), clWhite);
    // White against white: 255 -> 127 -> 63 -> 31 -> 15.
    auto w = Filled(5, 2, pf8bit, clWhite);
    EmbossBitmap(*w);
    EXPECT_EQ(w->Pixel(0, 0), RGB(15, 15, 15));
}

} // namespace
} // namespace quorvix
