// Import of bitmap surfaces into frames, by pixel format, with transparency; the image as a
// bitmap again; the converter's GIF writer.
#include <gtest/gtest.h>

#include "GifTestSupport.h"
#include "platform/Metafile.h"
#include "tests/support/MetafileFixtures.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

// Looks up each pixel index in the frame's local table and appends its red, green and blue. This
// lets tests compare against the source colours however the table is ordered.
Bytes FrameColorsRGB(const TGIFSubImage& frame) {
    Bytes rgb;
    for (std::uint8_t p : frame.PixelData) {
        const TGIFColor& c = frame.LocalColors[p];
        rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
    }
    return rgb;
}

} // namespace

TEST(GifImport, IndexedBitmapsKeepIndicesAndPalette) {
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit}) {
        // 1, 4 and 8 bits per pixel give 2, 16 and 256 palette entries.
        const int colors = 1 << BitsPerPixel(format);
        const TPalette palette = DistinctPalette(colors);
        const int width = 13, height = 5;
        // Random indices below colors, one per pixel, in row-major order.
        const Bytes indices = RandomIndices(static_cast<std::size_t>(width) * height, colors, 3);
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(format);
        bitmap->SetSize(width, height);
        bitmap->SetPalette(palette);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t v = indices[static_cast<std::size_t>(y) * width + x];
                std::uint8_t* row = bitmap->ScanLine(y);
                if (format == pf8bit) row[x] = v;
                // 4-bit rows hold two pixels per byte, with even x in the high nibble. For x = 3
                // the value goes into the low nibble of row[1] and its high nibble is kept.
                if (format == pf4bit) row[x / 2] = static_cast<std::uint8_t>(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | (v << 4));
                // 1-bit rows hold eight pixels per byte, most significant bit first. For x = 3 the
                // mask is 0x80 >> 3 = 0x10 and the value is shifted left by 4.
                if (format == pf1bit) row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~(0x80 >> (x % 8))) | (v << (7 - x % 8)));
            }
        TGIFImage image;
        image.Assign(*bitmap);
        const TGIFSubImage& frame = image.Frames[0];
        // Indexed surfaces come in unreduced: the same indices and the palette in the same order.
        EXPECT_EQ(frame.PixelData, indices) << BitsPerPixel(format);
        ASSERT_EQ(frame.LocalColors.Count(), colors);
        for (int i = 0; i < colors; ++i)
            EXPECT_EQ(ToColor(palette[i]), RGB(frame.LocalColors[i].Red, frame.LocalColors[i].Green, frame.LocalColors[i].Blue));
    }
}

TEST(GifImport, TrueColourWithoutReductionBuildsTableInOrderOfFirstUse) {
    // Colours in an order that exercises the 8-slot cache: revisits, then a 9th colour.
    const TColor colors[] = {clRed, clLime, clBlue, clRed, clWhite, clBlack, clYellow, clAqua, clFuchsia, clGray, clLime};
    // Row 0 takes colors left to right and row 1 right to left, so row 1 only revisits colours
    // already seen.
    auto bitmap = MakeBitmap(11, 2, pf24bit, [&](int x, int y) { return y == 0 ? colors[x] : colors[10 - x]; });
    TGIFImage image;
    image.ReductionMethod = ReduceNone;
    image.Assign(*bitmap);
    const TGIFSubImage& frame = image.Frames[0];
    // The 11 slots hold 9 distinct colours, since red and lime repeat. Lime keeps index 1 from its
    // first use, and gray is the ninth new colour, at index 8.
    ASSERT_EQ(frame.LocalColors.Count(), 9);
    EXPECT_EQ(frame.LocalColors.ColorAt(0), clRed);
    EXPECT_EQ(frame.LocalColors.ColorAt(1), clLime);
    EXPECT_EQ(frame.LocalColors.ColorAt(8), clGray);
    Bytes expected;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 11; ++x) {
            const TColor c = y == 0 ? colors[x] : colors[10 - x];
            expected.insert(expected.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
    EXPECT_EQ(FrameColorsRGB(frame), expected);
}

TEST(GifImport, TooManyColoursWithoutReductionOverflow) {
    // x from 0 to 256 gives 257 distinct colours (x = 256 is RGB(0, 1, 0)), one more than a table
    // holds.
    auto bitmap = MakeBitmap(257, 1, pf24bit, [](int x, int) { return RGB(x & 0xFF, x >> 8, 0); });
    TGIFImage image;
    image.ReductionMethod = ReduceNone;
    try {
        image.Assign(*bitmap);
        FAIL() << "no exception";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }
    // The failed import leaves no partial frame behind.
    EXPECT_EQ(image.Frames.Count(), 0);
}

TEST(GifImport, InvalidReductionMethodFailsCleanly) {
    auto bitmap = MakeBitmap(4, 4, pf24bit, [](int, int) { return clRed; });
    TGIFImage image;
    // A value cast into TColorReduction that the import rejects. The check is against the base
    // Exception type, and afterwards no frame is left.
    image.ReductionMethod = static_cast<TColorReduction>(10);
    EXPECT_THROW(image.Assign(*bitmap), Exception);
    EXPECT_EQ(image.Frames.Count(), 0);
}

TEST(GifImport, OtherPixelFormatsAreReduced) {
    for (TPixelFormat format : {pf15bit, pf16bit, pf32bit}) {
        // Pixel (0,0) is RGB(255, 0, 0) in every format, so all three formats must map it to the
        // same index.
        auto bitmap = MakeBitmap(6, 6, format, [](int x, int y) { return RGB(255, x * 51, y * 51); });
        TGIFImage image;
        image.Assign(*bitmap);
        const TGIFSubImage& frame = image.Frames[0];
        EXPECT_EQ(frame.LocalColors.Count(), 256);
        EXPECT_EQ(frame.PixelData[0], 180) << BitsPerPixel(format);  // pure red on the web-safe cube
        EXPECT_EQ(bitmap->PixelFormat(), format);                     // the caller's surface is untouched
    }
}

TEST(GifImport, TransparentBitmapGetsControlExtensionAndReorderedTable) {
    // The transparent colour is the bottom-left pixel's (blue); it covers 3 pixels.
    auto bitmap = MakeBitmap(4, 2, pf24bit, [](int x, int y) {
        if (y == 1 && x < 3) return clBlue;
        return x % 2 ? clRed : clWhite;
    });
    bitmap->SetTransparent(true);
    TGIFImage image;
    image.ReductionMethod = ReduceNone;
    image.Assign(*bitmap);
    const TGIFSubImage& frame = image.Frames[0];
    ASSERT_EQ(frame.FrameExtensions.Count(), 1);
    ASSERT_NE(frame.ControlExtension, nullptr);
    EXPECT_TRUE(frame.IsTransparent);
    EXPECT_TRUE(frame.ControlExtension->Transparent());
    const int t = frame.ControlExtension->TransparentColorIndex();
    // The transparent slot is the last entry and holds black. The blue pixels at (0,1) and (2,1),
    // indices 4 and 6, point at it; index 7 is the red pixel at (3,1).
    EXPECT_EQ(t, frame.LocalColors.Count() - 1);
    EXPECT_EQ(frame.LocalColors.ColorAt(t), clBlack);
    EXPECT_EQ(frame.PixelData[4], t);
    EXPECT_EQ(frame.PixelData[6], t);
    EXPECT_NE(frame.PixelData[7], t);
    // Reordered by use: blue and red (3 pixels each) before white (2).
    EXPECT_EQ(frame.LocalColors.ColorAt(0), clBlue);

    REQUIRE_TOOL(kGiftext);
    const std::string path = SharedTempDir().Write("transparent.gif", SaveToBytes(image));
    const Bytes file = ReadBytes(path);
    // The control extension makes the file GIF89a. giflib must report the same transparent index
    // and decode the same indices.
    EXPECT_EQ(AsText(Bytes(file.begin(), file.begin() + 6)), "GIF89a");
    const std::string text = RunChecked(std::string(kGiftext) + " -e " + ShellQuote(path));
    EXPECT_NE(text.find("Transparent Index: " + std::to_string(t)), std::string::npos) << text;
    EXPECT_EQ(GiflibIndices(path), frame.PixelData);
}

// The converter hands its picture over instead of having it copied; the file must be the one a
// copy gives, for every kind of source, and the picture is left empty.
TEST(GifImport, TakingABitmapOverWritesWhatAssigningWrites) {
    // Hashes x and y into red and green, with a simple ramp in blue, so neighbouring pixels
    // differ.
    const auto noise = [](int x, int y) {
        const unsigned h = (static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u) * 2654435761u;
        return RGB(h >> 24, (h >> 16) & 0xFF, (x * 9 + y) & 0xFF);
    };
    struct Case {
        const char* Name;
        int Width, Height;
        TPixelFormat Format;
        TColorReduction Reduction;
        bool Transparent;
    };
    const Case cases[] = {
        {"Photo", 37, 23, pf24bit, ReduceWebSafe, false},      {"Optimized", 33, 17, pf24bit, ReduceOptimized, false},
        {"OneRow", 41, 1, pf24bit, ReduceWebSafe, false},      {"OneColumn", 1, 29, pf24bit, ReduceOptimized, false},
        {"WithAlphaSurface", 13, 11, pf32bit, ReduceWebSafe, false}, {"Indexed", 19, 7, pf8bit, ReduceWebSafe, false},
        {"KeyColour", 21, 9, pf24bit, ReduceWebSafe, true},    {"Unreduced", 7, 5, pf24bit, ReduceNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Returns a fresh, identical bitmap on each call, because TakeOverBitmap empties the one
        // it gets. Each surface is drawn at 24 bits and then converted to the case's format.
        auto make = [&] {
            // Without reduction the picture must have few colours.
            auto bitmap = MakeBitmap(c.Width, c.Height, pf24bit, [&](int x, int y) {
                // At most 7 x 5 pixels of RGB(x*30, y*40, 0) give 35 distinct colours, which one
                // table holds.
                return c.Reduction == ReduceNone ? RGB(x * 30, y * 40, 0) : noise(x, y);
            });
            bitmap->SetPixelFormat(c.Format);
            bitmap->SetTransparent(c.Transparent);
            return bitmap;
        };
        TGIFImage copied;
        copied.ReductionMethod = c.Reduction;
        // Both images share reduction and dither settings, so any difference in the saved bytes
        // can only come from taking over versus copying.
        copied.DitherMethod = DitherFloydSteinberg;
        copied.Assign(*make());
        TGIFImage taken;
        taken.ReductionMethod = c.Reduction;
        taken.DitherMethod = DitherFloydSteinberg;
        auto bitmap = make();
        taken.TakeOverBitmap(*bitmap);
        EXPECT_TRUE(bitmap->Empty());
        EXPECT_EQ(SaveToBytes(taken), SaveToBytes(copied));
    }
}

TEST(GifImport, FrameCopyAndImageCopyKeepEverything) {
    auto bitmap = MakeBitmap(5, 3, pf24bit, [](int x, int y) { return x == y ? clBlue : clRed; });
    bitmap->SetTransparent(true);
    TGIFImage source;
    source.ReductionMethod = ReduceNone;
    source.Assign(*bitmap);
    TGIFImage copy;
    // Assigning one TGIFImage to another copies frames, extensions and ReductionMethod. The copy's
    // ControlExtension points at its own first extension.
    copy.Assign(source);
    ASSERT_EQ(copy.Frames.Count(), 1);
    const TGIFSubImage& a = source.Frames[0];
    const TGIFSubImage& b = copy.Frames[0];
    EXPECT_EQ(b.PixelData, a.PixelData);
    EXPECT_EQ(b.FrameExtensions.Count(), 1);
    EXPECT_EQ(b.ControlExtension, b.FrameExtensions.Item(0));
    EXPECT_TRUE(b.IsTransparent);
    EXPECT_EQ(copy.ReductionMethod, ReduceNone);
    EXPECT_EQ(SaveToBytes(copy), SaveToBytes(source));
}

TEST(GifImport, ImageAsBitmapShowsFrameZero) {
    // 0, 51 and 255 all lie on the web-safe cube's 51-step grid, so the default reduction keeps
    // both colours exactly.
    auto bitmap = MakeBitmap(6, 4, pf24bit, [](int x, int) { return x < 3 ? RGB(255, 0, 0) : RGB(0, 51, 255); });
    TGIFImage image;
    image.Assign(*bitmap);
    TBitmap out;
    // Assigning the image renders frame 0 at screen size. Assigning the frame itself gives an
    // 8-bit surface.
    out.Assign(image);
    ASSERT_EQ(out.Width(), 6);
    ASSERT_EQ(out.Height(), 4);
    EXPECT_EQ(out.Pixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(out.Pixel(5, 3), RGB(0, 51, 255));
    TBitmap frameBitmap;
    frameBitmap.Assign(image.Frames[0]);
    EXPECT_EQ(frameBitmap.PixelFormat(), pf8bit);
    EXPECT_EQ(frameBitmap.Pixel(5, 3), RGB(0, 51, 255));

    // A frame smaller than the screen is drawn at its place.
    image.SetWidth(8);
    image.SetHeight(5);
    image.Frames[0].SetLeft(2);
    // Drops the cached picture so ImageAsBitmap renders again with the new screen and offset.
    // Screen pixel (2,0) is frame pixel (0,0), and (7,3) is frame pixel (5,3).
    image.DropImageBitmap();
    TBitmap* whole = image.ImageAsBitmap();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->Width(), 8);
    EXPECT_EQ(whole->Pixel(2, 0), RGB(255, 0, 0));
    EXPECT_EQ(whole->Pixel(7, 3), RGB(0, 51, 255));
}

TEST(GifImport, GrowingAFrameWarnsOnlyForANonEmptyScreen) {
    TGIFImage image;
    std::vector<std::string> warnings;
    image.OnWarning = [&](TGIFImage&, TGIFSeverity, const std::string& m) { warnings.push_back(m); };
    // The frame names image as its owner without being added. While the screen is 0 x 0, the first
    // size grows it silently to 4.
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetWidth(4);
    frame->SetHeight(4);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(image.Width(), 4);
    // Once the screen has a size, widening past it raises both warnings, in this order, and still
    // widens the screen to 6.
    frame->SetWidth(6);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Image width too small for contained frames",
                                                  "Image exceeds Logical Screen size"}));
    EXPECT_EQ(image.Width(), 6);
    // 70000 does not fit GIF's 16-bit width field.
    EXPECT_THROW(frame->SetWidth(70000), GIFException);
}

namespace {
// What the converter's GIF writer does: a default image, the bitmap assigned, saved.
void WriteWithDefaults(const TBitmap& bitmap, const std::string& path) {
    TGIFImage gif;
    gif.Assign(bitmap);
    gif.SaveToFile(path);
}
} // namespace

TEST(GifWriter, DefaultImagesProduceFilesDecodersRead) {
    REQUIRE_TOOL(kConvert);
    // 24-bit: the web-safe reduction; 4-bit: the 16 colours kept.
    auto truecolour = MakeBitmap(40, 30, pf24bit, [](int x, int y) { return RGB(x * 6, y * 8, 200); });
    const std::string path24 = SharedTempDir() / "writer24.gif";
    WriteWithDefaults(*truecolour, path24);
    // Each source colour is run through TNetscapeColorLookup; the default import must give exactly
    // these web-safe colours.
    Bytes expected;
    TNetscapeColorLookup web;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            TRGB out;
            web.PickIndex(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8), 200, out);
            expected.insert(expected.end(), {out.R, out.G, out.B});
        }
    // value_or makes a failed decode compare as an empty pixel list instead of throwing.
    EXPECT_EQ(MagickDecode(path24).value_or(RawImage{}).Pixels, expected);

    // Pixel x takes VGA colour x, so each row holds all 16 and the 4-bit import keeps them as they
    // are.
    auto vga = MakeBitmap(16, 2, pf4bit, [](int x, int) { return ToColor(Vga16Palette()[x]); });
    const std::string path4 = SharedTempDir() / "writer4.gif";
    WriteWithDefaults(*vga, path4);
    const Bytes file = ReadBytes(path4);
    EXPECT_EQ(file[13 + 9], 0x83);  // 16-entry local table
    Bytes rgb;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x) {
            const TPaletteEntry& e = Vga16Palette()[x];
            rgb.insert(rgb.end(), {e.peRed, e.peGreen, e.peBlue});
        }
    EXPECT_EQ(MagickDecode(path4).value_or(RawImage{}).Pixels, rgb);
}

TEST(GifImport, MetafileFrameIsTransparentWhereTheMetafilePaintsNothing) {
    // White and black rectangles on a 20 x 10 picture; the rest is not painted. The painted
    // white and black stay opaque, whatever they share with the two backgrounds.
    WmfFile file;
    // White covers x 0-4 and black x 5-9, both full height. Red covers x 10-14 for y 0-4. Nothing
    // paints x 15-19 or the lower half of x 10-14.
    file.Right = 20;
    file.Bottom = 10;
    file.Records = {wmf::Pen(5, 0, 0, 0, 0), wmf::Select(0), wmf::Brush(255, 255, 255), wmf::Select(1),
                    wmf::Rectangle(0, 0, 5, 10), wmf::Brush(0, 0, 0), wmf::Select(2), wmf::Rectangle(5, 0, 10, 10),
                    wmf::Brush(255, 0, 0), wmf::Select(3), wmf::Rectangle(10, 0, 15, 5)};
    TMetafile mf;
    TMemoryStream stream(file.Build());
    mf.LoadFromStream(stream);
    TGIFImage image;
    image.ReductionMethod = ReduceNone;
    image.Assign(mf);
    const TGIFSubImage& frame = image.Frames[0];
    ASSERT_EQ(frame.Width(), 20);
    ASSERT_EQ(frame.Height(), 10);
    ASSERT_NE(frame.ControlExtension, nullptr);
    ASSERT_TRUE(frame.ControlExtension->Transparent());
    const int t = frame.ControlExtension->TransparentColorIndex();
    // PixelData is row-major, 20 indices per row.
    const auto at = [&](int x, int y) { return frame.PixelData[static_cast<std::size_t>(y) * 20 + x]; };
    EXPECT_EQ(frame.LocalColors.ColorAt(at(2, 5)), clWhite);
    EXPECT_EQ(frame.LocalColors.ColorAt(at(7, 5)), clBlack);
    // (7,5) is inside the black rectangle, so it must not use the transparent index. (12,7) and
    // (18,2) lie outside every rectangle.
    EXPECT_NE(at(7, 5), t);
    EXPECT_EQ(frame.LocalColors.ColorAt(at(12, 2)), clRed);
    EXPECT_EQ(at(12, 7), t);
    EXPECT_EQ(at(18, 2), t);
}
