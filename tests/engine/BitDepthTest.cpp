// Bit depth changes of the working bitmap and the PNG output writer.
#include <gtest/gtest.h>

#include <set>

#include "EngineTestSupport.h"
#include "codecs/png/PngImage.h"
#include "engine/BitDepth.h"
#include "engine/OutputWriters.h"
#include "platform/Palettes.h"
#include "startup/FormatStartup.h"

namespace quorvix {
namespace {

using test::TempDir;

// Black, white, maroon, a near red and a colour between several standard ones.
const TColor kColours[5] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(128, 0, 0), RGB(250, 5, 5), RGB(132, 66, 255)};

// Puts the five kColours into one 24-bit row, pixel x holding kColours[x], so every depth case
// starts from the same values and indexes its expectations by x.
void FillTiny(TBitmap& bitmap) {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(5, 1);
    for (int x = 0; x < 5; ++x) bitmap.SetPixel(x, 0, kColours[x]);
}

// Reads pixel x of row 0 as a little-endian word, low byte first: the bytes 0x21, 0x78 give
// 0x7821. This only makes sense after a 15- or 16-bit change, where each pixel takes two bytes.
std::uint16_t Word(const TBitmap& bitmap, int x) {
    const std::uint8_t* p = bitmap.ScanLine(0) + 2 * x;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// An empty Colours or Words list is skipped, so each case checks only the form that suits its
// format: Pixel() colours, or the raw stored words.
struct DepthCase {
    int Depth;
    TPixelFormat Format;
    std::vector<TColor> Colours;       // Pixel() after the change (indexed and 24/32-bit formats)
    std::vector<std::uint16_t> Words;  // stored words (15 and 16 bits)
};

class BitDepthTable : public ::testing::TestWithParam<DepthCase> {};

// Each depth sets the pixel format, converting every pixel to the nearest colour of the new
// format without dithering.
TEST_P(BitDepthTable, ConvertsToTheNearestColourOfTheFormat) {
    const DepthCase& c = GetParam();
    TBitmap bitmap;
    FillTiny(bitmap);
    // The 15-bit words match rounding each channel to the nearest of 32 levels. For the near red
    // (250, 5, 5), 250*31/255 ≈ 30.4 gives 30 in bits 10–14, and 5*31/255 ≈ 0.6 gives 1 for both
    // green and blue, so the word is 0x7821.
    ChangeBitDepth(bitmap, c.Depth);
    ASSERT_EQ(bitmap.PixelFormat(), c.Format);
    ASSERT_EQ(bitmap.Width(), 5);
    for (int x = 0; x < 5; ++x) {
        if (!c.Colours.empty()) {
            EXPECT_EQ(bitmap.Pixel(x, 0), c.Colours[x]) << "pixel " << x;
        }
        if (!c.Words.empty()) {
            EXPECT_EQ(Word(bitmap, x), c.Words[x]) << "pixel " << x;
        }
    }
    if (c.Format == pf1bit) {
        EXPECT_EQ(bitmap.Palette(), BlackWhitePalette());
    }
    if (c.Format == pf4bit) {
        EXPECT_EQ(bitmap.Palette(), Vga16Palette());
    }
    if (c.Format == pf32bit) {
        // Pixel 4 starts at byte 16 because 32-bit pixels take four bytes. Its bytes are in blue,
        // green, red order, so RGB(132, 66, 255) is stored as 255, 66, 132.
        const std::uint8_t* p = bitmap.ScanLine(0) + 4 * 4;
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{255, 66, 132}));  // blue, green, red
    }
}

// The name generator appends the depth, so each case reports as its own test, such as ".../15".
INSTANTIATE_TEST_SUITE_P(
    Depths, BitDepthTable,
    ::testing::Values(DepthCase{1, pf1bit, {clBlack, clWhite, clBlack, clBlack, clWhite}, {}},
                      DepthCase{4, pf4bit, {clBlack, clWhite, clMaroon, clRed, clFuchsia}, {}},
                      DepthCase{15, pf15bit, {}, {0x0000, 0x7FFF, 0x4000, 0x7821, 0x411F}},
                      DepthCase{16, pf16bit, {}, {0x0000, 0xFFFF, 0x8000, 0xF021, 0x821F}},
                      DepthCase{24, pf24bit, {kColours, kColours + 5}, {}},
                      DepthCase{32, pf32bit, {kColours, kColours + 5}, {}}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::to_string(info.param.Depth); });

// 8 bits: a quality-100 JPEG round trip whose decoder chooses at most 236 colours.
TEST(BitDepth, EightBitsGoThroughTheJpegQuantiser) {
    auto bitmap = test::MakeColourBitmap(96, 64);
    // The original is copied before the change so the quantised pixels can be compared with the
    // colours they replaced.
    TBitmap original;
    original.Assign(*bitmap);
    ChangeBitDepth(*bitmap, 8);
    ASSERT_EQ(bitmap->PixelFormat(), pf8bit);
    ASSERT_EQ(bitmap->Width(), 96);
    ASSERT_EQ(bitmap->Height(), 64);
    // More than 16 entries, at most 236, and not the halftone palette: the palette was chosen for
    // this image rather than taken from a fixed table.
    EXPECT_LE(bitmap->Palette().size(), 236u);
    EXPECT_GT(bitmap->Palette().size(), 16u);
    EXPECT_NE(bitmap->Palette(), HalftonePalette());

    long error = 0;
    for (int y = 0; y < 64; ++y) {
        const std::uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < 96; ++x) {
            // Each stored byte is a palette index and must be smaller than the palette size.
            ASSERT_LT(row[x], bitmap->Palette().size());
            const TColor got = bitmap->Pixel(x, y), want = original.Pixel(x, y);
            error += std::abs(GetRValue(got) - GetRValue(want)) + std::abs(GetGValue(got) - GetGValue(want)) +
                     std::abs(GetBValue(got) - GetBValue(want));
        }
    }
    // The sum covers 96*64 pixels with 3 channels each. Integer division rounds the mean down, so
    // the mean must stay below 8.
    EXPECT_LT(error / (96 * 64 * 3), 8) << "mean error per channel";
}

TEST(BitDepth, EightBitsKeepsFlatColoursClose) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(32, 16);
    bitmap.Canvas().Brush.Color = RGB(200, 30, 40);
    bitmap.Canvas().FillRect(Rect(0, 0, 16, 16));
    bitmap.Canvas().Brush.Color = RGB(20, 90, 220);
    bitmap.Canvas().FillRect(Rect(16, 0, 32, 16));
    // Each half is a single colour. A sample taken at x=4 and x=27 on row 8 must stay within 6 per
    // channel of the colour painted there.
    ChangeBitDepth(bitmap, 8);
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    for (const auto& [x, want] : {std::pair{4, RGB(200, 30, 40)}, std::pair{27, RGB(20, 90, 220)}}) {
        const TColor got = bitmap.Pixel(x, 8);
        EXPECT_NEAR(GetRValue(got), GetRValue(want), 6);
        EXPECT_NEAR(GetGValue(got), GetGValue(want), 6);
        EXPECT_NEAR(GetBValue(got), GetBValue(want), 6);
    }
}

TEST(BitDepth, EmptyBitmapAndUnknownDepth) {
    TBitmap empty;
    // An empty bitmap still takes the new pixel format without throwing.
    ChangeBitDepth(empty, 8);
    EXPECT_EQ(empty.PixelFormat(), pf8bit);
    TBitmap bitmap;
    FillTiny(bitmap);
    // Depth 7 throws, and the bitmap keeps its 24-bit format.
    EXPECT_THROW(ChangeBitDepth(bitmap, 7), Exception);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
}

// PNG output is 8-bit truecolour without alpha whatever the bitmap's format.
TEST(PngOutput, WritesTruecolourFromEveryFormat) {
    TempDir dir;
    for (int depth : {1, 4, 8, 15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        auto bitmap = test::MakeColourBitmap(21, 6);
        ChangeBitDepth(*bitmap, depth);
        TBitmap expected;
        // The expected pixels are the changed bitmap widened to 24 bits, because the PNG writer
        // stores truecolour.
        expected.Assign(*bitmap);
        expected.SetPixelFormat(pf24bit);
        const std::string path = dir / "out.png";
        SaveBitmapAsPngFile(*bitmap, path);
        // Saving leaves the bitmap itself in 24-bit format.
        EXPECT_EQ(bitmap->PixelFormat(), pf24bit);

        TPngImage image;
        image.LoadPngFile(path);
        // In PNG, colour type 2 is RGB without alpha. Combined with a bit depth of 8, that means
        // three bytes per pixel.
        EXPECT_EQ(image.ColorType, 2);
        EXPECT_EQ(image.BitDepth, 8);
        TBitmap back;
        image.RenderToBitmap(back, 0, 0);
        EXPECT_TRUE(test::SamePixels(back, expected));
    }
}

TEST(PngOutput, UnwritablePathRaises) {
    auto bitmap = test::MakeColourBitmap(4, 4);
    EXPECT_THROW(SaveBitmapAsPngFile(*bitmap, "/nonexistent-dir/out.png"), EStreamError);
}

// The converter reads ".png" input with the PNG class and ends a damaged file with status 1.
class PngConversion : public ::testing::Test {
protected:
    TempDir dir_;
    TFormatStartup startup_;
};

TEST_F(PngConversion, EightBitPngOutputUsesAtMost236Colours) {
    auto bitmap = test::MakeColourBitmap(64, 48);
    SaveBitmapAsPngFile(*bitmap, dir_ / "in.png");
    const test::RunResult r = test::RunInProcess({"-i", dir_ / "in.png", "-o", dir_ / "out.png", "-bit", "8"}, false);
    ASSERT_EQ(r.Status, 0) << r.Err;
    TPngImage image;
    image.LoadPngFile(dir_ / "out.png");
    EXPECT_EQ(image.ColorType, 2);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < image.PixelData().size(); i += 3)
        colours.insert((image.PixelData()[i] << 16) | (image.PixelData()[i + 1] << 8) | image.PixelData()[i + 2]);
    EXPECT_LE(colours.size(), 236u);
    EXPECT_GT(colours.size(), 16u);
}

TEST_F(PngConversion, DamagedPngEndsTheRunWithStatusOne) {
    auto bitmap = test::MakeColourBitmap(16, 16);
    SaveBitmapAsPngFile(*bitmap, dir_ / "in.png");
    std::string bytes = test::ReadFile(dir_ / "in.png");
    // rfind finds the last IDAT chunk type. The chunk's four-byte big-endian length comes just
    // before it, and only its low two bytes are read here.
    const std::size_t type = bytes.rfind("IDAT");
    ASSERT_NE(type, std::string::npos);
    const std::size_t length = (static_cast<std::uint8_t>(bytes[type - 2]) << 8) | static_cast<std::uint8_t>(bytes[type - 1]);
    // The CRC follows the 4 type bytes and the data bytes. Flipping bits with 0x55 makes it
    // disagree with the chunk.
    bytes[type + 4 + length] ^= 0x55;  // the chunk's CRC
    test::WriteFile(dir_ / "in.png", bytes);
    const test::RunResult r = test::RunInProcess({"-i", dir_ / "in.png", "-o", dir_ / "out.bmp"}, false);
    EXPECT_EQ(r.Status, 1);
    // The error text must name the damaged chunk.
    EXPECT_NE(r.Err.find("IDAT"), std::string::npos) << r.Err;
    EXPECT_FALSE(FileExists(dir_ / "out.bmp"));
}

} // namespace
} // namespace quorvix
