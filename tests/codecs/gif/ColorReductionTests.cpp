// Colour lookups, ditherers, the octree quantiser, palette reduction and table reordering.
#include <gtest/gtest.h>

#include <numeric>

#include "GifTestSupport.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

// Casts each channel to a byte before asking the lookup, so callers pass plain ints; the returned
// value is the palette index, and the colour the lookup answers with is copied out only when out
// is given.
int Pick(TColorLookup& lookup, int r, int g, int b, TRGB* out = nullptr) {
    TRGB o;
    const int index = lookup.PickIndex(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>(b), o);
    if (out) *out = o;
    return index;
}

// Indices of a reduced bitmap, rows top first.
Bytes IndicesOf(const TBitmap& bitmap) {
    // Copies Width bytes from each scan line, one index per pixel, so it suits only 8-bit bitmaps
    // and leaves out any padding at the end of a row.
    Bytes out;
    for (int y = 0; y < bitmap.Height(); ++y)
        out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width());
    return out;
}

} // namespace

TEST(ColorLookup, FixedLookupsMapAsDefined) {
    // The web lookup indexes a 6x6x6 cube with red weighted 36, green 6 and blue 1: (48,0,0) gives
    // 36 and (0,98,99) gives 6*1+2 = 8. The cases pin the level bounds (47 gives level 0, 48 gives
    // 51, 99 gives 102, 128 gives 102), which are not the halfway points between levels.
    TNetscapeColorLookup web;
    // Grey maps (100,0,0) to 30, so red alone counts for 30 percent of the grey value.
    TGrayScaleLookup grey;
    // Monochrome gives black for (0,216,0), so its 128 threshold is not applied to the largest
    // channel.
    TMonochromeLookup mono;
    TRGB out;
    struct Case {
        TColorLookup* Lookup;
        int R, G, B;
        int Index;
        TRGB Out;
    };
    const Case cases[] = {
        {&web, 255, 0, 0, 180, {255, 0, 0}},   {&web, 47, 47, 47, 0, {0, 0, 0}},
        {&web, 48, 0, 0, 36, {51, 0, 0}},      {&web, 0, 98, 99, 6 * 1 + 2, {0, 51, 102}},
        {&web, 128, 128, 128, 86, {102, 102, 102}},
        {&grey, 255, 255, 255, 255, {255, 255, 255}}, {&grey, 100, 0, 0, 30, {30, 30, 30}},
        {&mono, 128, 128, 128, 1, {255, 255, 255}},   {&mono, 127, 127, 127, 0, {0, 0, 0}},
        {&mono, 0, 216, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pick(*c.Lookup, c.R, c.G, c.B, &out), c.Index) << c.R << "," << c.G << "," << c.B;
        EXPECT_EQ(out.R, c.Out.R);
        EXPECT_EQ(out.G, c.Out.G);
        EXPECT_EQ(out.B, c.Out.B);
    }
}

TEST(ColorLookup, FastLookupCachesTheFirstColourOfACell) {
    const TPalette palette = {{0, 0, 0, 0}, {10, 0, 0, 0}, {6, 0, 0, 0}, {200, 200, 200, 0}};
    TFastColorLookup lookup(palette);
    // Entry 2 still counts in PaletteSize although entry 0 owns its cell.
    EXPECT_EQ(lookup.PaletteSize, 4);
    // Entries 0 and 2 share cell 0: the first entry owns it.
    EXPECT_EQ(Pick(lookup, 6, 0, 0), 0);
    // An empty cell is searched by absolute difference; later colours of that cell reuse it.
    EXPECT_EQ(Pick(lookup, 9, 1, 0), 1);
    EXPECT_EQ(Pick(lookup, 15, 7, 7), 1);
    TRGB out;
    // The output colour is the palette entry's red of 200, not the 190 asked for.
    EXPECT_EQ(Pick(lookup, 190, 190, 190, &out), 3);
    EXPECT_EQ(out.R, 200);
}

TEST(ColorLookup, SlowLookupTakesNearestByDistanceFirstOnTies) {
    // Entry 3 repeats entry 1 and is never expected back.
    const TPalette palette = {{0, 0, 0, 0}, {100, 0, 0, 0}, {0, 100, 0, 0}, {100, 0, 0, 0}};
    TSlowColorLookup lookup(palette);
    EXPECT_EQ(Pick(lookup, 90, 0, 0), 1);
    // The squared distances are 40*40 + 60*60 = 5200 from entry 1 and 60*60 + 40*40 = 5200 from
    // entry 2; the tie goes to the lower index.
    EXPECT_EQ(Pick(lookup, 60, 60, 0), 1);  // tie between 1 and 2
    // The squared distances are 1700 from entry 2, 3700 from entry 0 and 11700 from entry 1.
    EXPECT_EQ(Pick(lookup, 10, 60, 0), 2);
    EXPECT_EQ(Pick(lookup, 90, 0, 0), 1);  // answered from the cache
}

TEST(Dithering, PlainEngineIsADirectLookupWithSerpentineRows) {
    // Channels stay within 0..240, so the byte casts in Pick do not wrap.
    auto bitmap = MakeBitmap(7, 4, pf24bit, [](int x, int y) { return RGB(x * 40, y * 60, (x + y) * 20); });
    // With DitherOff each index must equal a single lookup of that pixel, with no error carried
    // from neighbours.
    auto reduced = ReduceToPalette(*bitmap, ReduceWebSafe, DitherOff, nullptr, 8);
    TNetscapeColorLookup web;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(reduced->ScanLine(y)[x], Pick(web, x * 40, y * 60, (x + y) * 20)) << x << "," << y;

    TDitherEngine engine(3, web);
    EXPECT_EQ(engine.ScanColumn, 0);
    // A width of 3 starts at column 0 scanning right; EndRow reverses the direction and starts the
    // next row at the last column, 2.
    engine.EndRow();
    EXPECT_EQ(engine.ScanDirection, -1);
    EXPECT_EQ(engine.ScanColumn, 2);
}

TEST(Dithering, FloydSteinbergOnUniformGreyMixesNeighbours) {
    auto bitmap = MakeBitmap(64, 64, pf24bit, [](int, int) { return RGB(128, 128, 128); });
    // 128 is not a web level: the nearest greys are 102 (index 2*36 + 2*6 + 2 = 86) and 153 (index
    // 129), so diffusion has to mix them.
    auto reduced = ReduceToPalette(*bitmap, ReduceWebSafe, DitherFloydSteinberg, nullptr, 8);
    const Bytes indices = IndicesOf(*reduced);
    long sum = 0;
    for (std::uint8_t i : indices) {
        // Only the greys 102 (index 86) and 153 (index 129) appear.
        ASSERT_TRUE(i == 86 || i == 129) << int(i);
        sum += i == 86 ? 102 : 153;
    }
    // The mean of the two greys is (102 + 153) / 2 = 127.5, so roughly half of each lands within
    // 0.5 of 128.
    EXPECT_NEAR(static_cast<double>(sum) / indices.size(), 128.0, 0.5);
}

TEST(Dithering, FloydSteinbergSpreadsErrorsExactly) {
    // One row of three pixels and a second row: checked against the weights by hand.
    // Grey lookup has zero error, so use the monochrome lookup: (100,100,100) -> black, e=100.
    TMonochromeLookup mono;
    TFloydSteinbergDitherer d(3, mono);
    TRGB out;
    EXPECT_EQ(d.DitherPixel(100, 100, 100, out), 0);  // e = 100; 7e carried
    // Next pixel: 100 + (700 + 8) / 16 = 144 -> white (e = -111).
    EXPECT_EQ(d.DitherPixel(100, 100, 100, out), 1);
    // Next: 100 + (-777 + 8) / 16 = 52 -> black.
    EXPECT_EQ(d.DitherPixel(100, 100, 100, out), 0);
    d.EndRow();
    // After EndRow the scan runs right to left, so the next pixel is column 2, which received
    // error from the row above.
    EXPECT_EQ(d.ScanColumn, 2);
    // Column 2 of the next row holds 5e(2) + 1e(1) = 5*52 - 111 = 149: 100 + 157/16 = 109 -> black.
    EXPECT_EQ(d.DitherPixel(100, 100, 100, out), 0);
}

TEST(Dithering, EveryDithererScansSerpentineAndStaysInsideItsMargins) {
    const TDitherMode modes[] = {DitherOff, DitherFloydSteinberg, DitherStucki, DitherSierra,
                                 DitherJarvisJudiceNinke, DitherStevensonArce, DitherBurkes};
    for (TDitherMode mode : modes) {
        for (int width : {1, 2, 5}) {
            // Widths 1 and 2 are narrower than the diffusion kernels, so error writes near both
            // edges of a row are exercised; green changes with the row.
            auto bitmap = MakeBitmap(width, 9, pf24bit, [](int x, int y) { return RGB(90 + 9 * x, 70 * y % 255, 33); });
            auto reduced = ReduceToPalette(*bitmap, ReduceBlackWhite, mode, nullptr, 8);
            ASSERT_EQ(reduced->Width(), width);
            // Black-and-white output has only indices 0 and 1.
            for (std::uint8_t i : IndicesOf(*reduced)) EXPECT_LE(i, 1);
        }
        TMonochromeLookup mono;
        auto ditherer = CreateDitherer(mode, 4, mono);
        const Bytes row = {10, 10, 10, 200, 200, 200, 10, 10, 10, 200, 200, 200};
        Bytes out(4, 0xEE);
        ditherer->DitherRow(row.data(), out.data());
        ditherer->EndRow();
        // After one row of width 4 every mode, DitherOff included, reverses and starts at column
        // 3.
        EXPECT_EQ(ditherer->ScanColumn, 3);
        EXPECT_EQ(ditherer->ScanDirection, -1);
    }
    TMonochromeLookup mono;
    // The cast value 7 names none of the modes above, so no ditherer is made.
    EXPECT_EQ(CreateDitherer(static_cast<TDitherMode>(7), 4, mono), nullptr);
}

TEST(Dithering, WeightedDitherersKeepExactColoursUnchanged) {
    // Colours that the lookup reproduces exactly have no error to spread.
    auto bitmap = MakeBitmap(11, 6, pf24bit, [](int x, int y) { return RGB(51 * (x % 6), 51 * (y % 6), 0); });
    auto plain = ReduceToPalette(*bitmap, ReduceWebSafe, DitherOff, nullptr, 8);
    for (TDitherMode mode : {DitherFloydSteinberg, DitherStucki, DitherSierra, DitherJarvisJudiceNinke,
                             DitherStevensonArce, DitherBurkes}) {
        auto dithered = ReduceToPalette(*bitmap, ReduceWebSafe, mode, nullptr, 8);
        // Any nonzero error would move some index away from the plain reduction.
        EXPECT_EQ(IndicesOf(*dithered), IndicesOf(*plain)) << int(mode);
    }
}

TEST(Dithering, DiffusingDitherersPreserveAverageBrightness) {
    // Each row is a grey ramp from 0 to 235 in steps of 5.
    auto bitmap = MakeBitmap(48, 48, pf24bit, [](int x, int) { return RGB(x * 5, x * 5, x * 5); });
    for (TDitherMode mode : {DitherFloydSteinberg, DitherStucki, DitherSierra, DitherJarvisJudiceNinke,
                             DitherStevensonArce, DitherBurkes}) {
        auto reduced = ReduceToPalette(*bitmap, ReduceBlackWhite, mode, nullptr, 8);
        long white = 0;
        // Index 1 is white, so summing the indices counts white pixels.
        for (std::uint8_t i : IndicesOf(*reduced)) white += i;
        // Source mean is 117.5 of 255.
        EXPECT_NEAR(255.0 * white / (48 * 48), 117.5, 6.0) << int(mode);
    }
}

TEST(ColorReduction, MethodsGivePalettesAndIndices) {
    // The left half is pure red; the right half is green, with red rising by row.
    auto bitmap = MakeBitmap(8, 8, pf24bit, [](int x, int y) { return x < 4 ? RGB(255, 0, 0) : RGB(y * 30, 200, 10); });
    struct Case {
        TColorReduction Method;
        int PaletteEntries;  // leading entries of the 256-entry table checked below
    };
    const TPalette grey4 = SystemGreyPalette4();
    // Every method here yields an 8-bit bitmap with a full 256-entry palette, whatever colours it
    // uses.
    for (TColorReduction method : {ReduceSystem20, ReduceHalftone, ReduceSystemGrey, ReduceBlackWhite, ReduceGrey256,
                                   ReduceWebSafe, ReduceOptimized, ReduceOptimizedSystem}) {
        auto reduced = ReduceToPalette(*bitmap, method, DitherOff, nullptr, 8);
        ASSERT_EQ(reduced->PixelFormat(), pf8bit) << int(method);
        ASSERT_EQ(reduced->Palette().size(), 256u);
        EXPECT_EQ(reduced->Width(), 8);
    }
    auto greys = ReduceToPalette(*bitmap, ReduceSystemGrey, DitherOff, nullptr, 8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(greys->Palette()[i].peRed, grey4[i].peRed);
    // Entry 4, just after the four system greys, has red 0.
    EXPECT_EQ(greys->Palette()[4].peRed, 0);

    auto none = ReduceToPalette(*bitmap, ReduceNone, DitherOff, nullptr, 8);
    EXPECT_EQ(none->PixelFormat(), pf24bit);
    // ReduceNone leaves the 24-bit pixels unchanged.
    EXPECT_EQ(none->Pixel(0, 0), RGB(255, 0, 0));

    const TPalette custom = {{0, 0, 0, 0}, {250, 10, 10, 0}};
    // Pure red is 5*5 + 10*10 + 10*10 = 225 from entry 1 and 65025 from black, so the red pixels
    // take index 1.
    auto mine = ReduceToPalette(*bitmap, ReduceCustomPalette, DitherOff, &custom, 8);
    EXPECT_EQ(mine->ScanLine(0)[0], 1);
    EXPECT_EQ(mine->Palette()[1].peRed, 250);

    // Invalid method or dither values, and an empty custom palette, give an empty bitmap.
    EXPECT_TRUE(ReduceToPalette(*bitmap, static_cast<TColorReduction>(10), DitherOff, nullptr, 8)->Empty());
    EXPECT_TRUE(ReduceToPalette(*bitmap, ReduceWebSafe, static_cast<TDitherMode>(7), nullptr, 8)->Empty());
    EXPECT_TRUE(ReduceToPalette(*bitmap, ReduceCustomPalette, DitherOff, nullptr, 8)->Empty());
}

// The reduction over the picture's own memory writes each row's indices where the 8-bit row
// goes, over 24-bit rows not all read yet: it must give what the copying reduction gives, for
// widths with and without row padding, single rows and columns, and 32-bit sources.
TEST(ColorReduction, InPlaceReductionEqualsTheCopy) {
    struct Method {
        TColorReduction Reduction;
        TDitherMode Dither;
    };
    const Method methods[] = {{ReduceOptimized, DitherFloydSteinberg}, {ReduceWebSafe, DitherStucki},
                              {ReduceBlackWhite, DitherBurkes},        {ReduceOptimizedSystem, DitherOff},
                              {ReduceGrey256, DitherSierra},           {ReduceNone, DitherOff}};
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {5, 7}, {4, 3}, {37, 13}};
    for (const TPixelFormat format : {pf24bit, pf32bit})
        for (const auto& [width, height] : sizes)
            for (const Method& m : methods) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " format " + std::to_string(BitsPerPixel(format)) +
                             " method " + std::to_string(m.Reduction) + " dither " + std::to_string(m.Dither));
                auto source = MakeBitmap(width, height, pf24bit, [](int x, int y) {
                    // Scrambles the coordinates so red and green look random and the optimised
                    // palette meets many distinct colours; blue follows a plain gradient.
                    const unsigned h = (static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u) * 2654435761u;
                    return RGB(h >> 24, (h >> 16) & 0xFF, (x * 40 + y * 7) & 0xFF);
                });
                // The same picture is also tried as a 32-bit source.
                source->SetPixelFormat(format);
                // The copy is taken first because the in-place reduction overwrites source.
                const auto copy = ReduceToPalette(*source, m.Reduction, m.Dither, nullptr, 8);
                ReduceToPaletteInPlace(*source, m.Reduction, m.Dither, nullptr, 8);
                ASSERT_EQ(source->PixelFormat(), copy->PixelFormat());
                ASSERT_EQ(source->Width(), width);
                ASSERT_EQ(source->Height(), height);
                EXPECT_EQ(source->Palette(), copy->Palette());
                if (copy->PixelFormat() == pf8bit)
                    EXPECT_EQ(IndicesOf(*source), IndicesOf(*copy));
                else
                    for (int y = 0; y < height; ++y)
                        ASSERT_TRUE(std::equal(source->ScanLine(y), source->ScanLine(y) + 3 * width, copy->ScanLine(y)));
            }
    auto bitmap = MakeBitmap(3, 2, pf24bit, [](int x, int) { return RGB(x, 0, 0); });
    ReduceToPaletteInPlace(*bitmap, ReduceCustomPalette, DitherOff, nullptr, 8);
    EXPECT_TRUE(bitmap->Empty()) << "no palette gives an empty surface, as the copy does";
}

TEST(ColorReduction, OptimizedPaletteOfThreeColours) {
    // Two columns each of red, green and blue.
    auto bitmap = MakeBitmap(6, 3, pf24bit, [](int x, int) {
        return x < 2 ? RGB(200, 10, 10) : x < 4 ? RGB(10, 200, 10) : RGB(10, 10, 200);
    });
    auto reduced = ReduceToPalette(*bitmap, ReduceOptimized, DitherOff, nullptr, 8);
    const TPalette& p = reduced->Palette();
    ASSERT_EQ(p.size(), 256u);
    // Tree order: child index (r, g, b) bits, so blue (001) < green (010) < red (100).
    EXPECT_EQ(ToColor(p[0]), RGB(10, 10, 200));
    EXPECT_EQ(ToColor(p[1]), RGB(10, 200, 10));
    EXPECT_EQ(ToColor(p[2]), RGB(200, 10, 10));
    // Only three colours exist, so the remaining 253 entries stay black.
    for (int i = 3; i < 256; ++i) EXPECT_EQ(ToColor(p[i]), clBlack);
    // Column 0 is red, entry 2; column 5 is blue, entry 0.
    EXPECT_EQ(reduced->ScanLine(0)[0], 2);
    EXPECT_EQ(reduced->ScanLine(0)[5], 0);

    auto system = ReduceToPalette(*bitmap, ReduceOptimizedSystem, DitherOff, nullptr, 8);
    const TPalette& s = system->Palette();
    const TPalette& stock = DefaultPalette20();
    // The optimised-system table keeps the first ten stock colours at 0..9 and the last ten at
    // 246..255; the quantised colours start at entry 10, blue first as above.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ToColor(s[i]), ToColor(stock[i]));
        EXPECT_EQ(ToColor(s[246 + i]), ToColor(stock[10 + i]));
    }
    EXPECT_EQ(ToColor(s[10]), RGB(10, 10, 200));
}

TEST(ColorReduction, QuantizerMergesToTheColourLimit) {
    // 4096 colours into 16 leaves: never more than the limit, averages inside the range.
    TColorQuantizer quantizer(16, 8);
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b)
                quantizer.AddColor(static_cast<std::uint8_t>(r * 17), static_cast<std::uint8_t>(g * 17),
                                   static_cast<std::uint8_t>(b * 17));
    EXPECT_LE(quantizer.Leaves(), 16);
    const TPalette table = quantizer.ColorTable();
    EXPECT_EQ(static_cast<int>(table.size()), quantizer.Leaves());
    // The lower bound checks that merging does not fall far below the limit.
    EXPECT_GE(table.size(), 8u);
}

TEST(ColorReduction, LargeSingleColourAreasKeepTheirAverage) {
    // More pixels of one colour than a 32-bit channel sum could hold.
    TColorQuantizer quantizer(4, 8);
    // 9,000,000 * 255 = 2,295,000,000, above the signed 32-bit maximum of 2,147,483,647, so a sum
    // held in that type would overflow and spoil the average.
    for (int i = 0; i < 9'000'000; ++i) quantizer.AddColor(255, 254, 253);
    const TPalette table = quantizer.ColorTable();
    // One colour makes a single leaf.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(ToColor(table[0]), RGB(255, 254, 253));
}

TEST(ColorTableOrder, ReorderingByUseDropsUnusedEntries) {
    TGIFImage image;
    auto frame = std::make_unique<TGIFSubImage>(&image);
    // Table entries 0 to 3 are red, green, blue and white.
    for (TColor c : {clRed, clGreen, clBlue, clWhite}) frame->LocalColors.AddColor(c);
    frame->SetWidth(5);
    frame->SetHeight(1);
    // White (3) is used three times and green (1) twice; red and blue are unused.
    frame->PixelData = {3, 1, 3, 3, 1};
    image.AddFrame(std::move(frame));
    // The frame pointer was moved into the image, so the frame is reached through Frames.
    TGIFSubImage& f = image.Frames[0];
    EXPECT_TRUE(f.LocalColors.Optimize());
    EXPECT_TRUE(f.LocalColors.Sorted());
    ASSERT_EQ(f.LocalColors.Count(), 2);
    EXPECT_EQ(f.LocalColors.ColorAt(0), clWhite);
    EXPECT_EQ(f.LocalColors.ColorAt(1), clGreen);
    // White moves to 0 and green stays at 1, so every 3 is rewritten to 0 and every 1 stays 1.
    EXPECT_EQ(f.PixelData, (Bytes{0, 1, 0, 0, 1}));

    // Already in order: sorted, nothing dropped.
    f.LocalColors.AddColor(clBlue);
    EXPECT_TRUE(f.LocalColors.Optimize());
    // Blue is appended unused at index 2 and still kept, and the pixels are untouched.
    EXPECT_EQ(f.LocalColors.Count(), 3);
    EXPECT_EQ(f.PixelData, (Bytes{0, 1, 0, 0, 1}));

    TGIFImage single;
    single.FileHeader.GlobalColors.AddColor(clRed);
    // A one-entry global table of an image with no frames reports false.
    EXPECT_FALSE(single.FileHeader.GlobalColors.Optimize());
}
