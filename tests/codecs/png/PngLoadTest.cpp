// Loading PNG files of every colour type, bit depth and interlace method, checked pixel by
// pixel against ImageMagick's decode of the same file.
#include <gtest/gtest.h>

#include "PngTestSupport.h"
#include "codecs/png/PngImage.h"
#include "platform/Bitmap.h"
#include "platform/Warnings.h"

namespace quorvix {
namespace {

using namespace test;

constexpr int kW = 13;  // odd sizes exercise partial bytes and interlace passes
constexpr int kH = 9;

// Colours that vary in every channel; the first rows opaque, then transparent, partly
// transparent and opaque pixels mixed.
Bytes SourceRgba() {
    Bytes rgba;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Rows 0 to 2 are fully opaque; from row 3 on, every pixel with (x + y) divisible by 4
            // is fully transparent and the rest take (x x 40 + y x 7) mod 256. For example, x = 1,
            // y = 3 gives 0, and x = 2, y = 3 gives 101.
            const int alpha = y < 3 ? 255 : (x + y) % 4 == 0 ? 0 : (x * 40 + y * 7) & 255;
            // The casts wrap each channel modulo 256, so x = 12, y = 8 gives red 444 + 88 = 532,
            // stored as 20.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * 5 + y * 71),
                                     static_cast<std::uint8_t>((x ^ y) * 29), static_cast<std::uint8_t>(alpha)});
        }
    return rgba;
}

// Rounds a 16-bit sample to the nearest 8-bit value by scaling by 255 and adding half of 65535
// before dividing. 65535 gives 255, and 32896 gives (8388480 + 32767) div 65535 = 128.
std::uint8_t To8(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

// The bitmap colour of one RGBA pixel composited over white: (o x 255 + (255 - o) x c) div 255
// with the inverted alpha o.
std::uint8_t OverWhite(std::uint8_t c, std::uint8_t alpha) {
    // Alpha 255 gives o = 0 and returns c unchanged; alpha 0 gives o = 255 and returns 255
    // (white); alpha 128 with c = 0 gives (127 x 255) div 255 = 127.
    const unsigned o = 255u - alpha;
    return static_cast<std::uint8_t>((o * 255u + (255u - o) * c) / 255u);
}

// Compares a rendered bitmap with ImageMagick's RGBA decode of file.
void ExpectMatchesMagick(const TBitmap& bitmap, const std::string& file) {
    // A failed decode becomes a default RawImage instead of an empty optional, so the size check
    // below reports it under the label "ImageMagick decode".
    const RawImage rgba = MagickDecode(file, kRgba16).value_or(RawImage{});
    // The decode must hold four 16-bit samples (R, G, B, A) for every bitmap pixel.
    ASSERT_EQ(rgba.SampleCount(), static_cast<std::size_t>(bitmap.Width()) * bitmap.Height() * 4) << "ImageMagick decode";
    // The comparison below reads three bytes per pixel, so the rendered bitmap must be 24-bit.
    ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
    int mismatches = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::size_t p = (static_cast<std::size_t>(y) * bitmap.Width() + x) * 4;
            const std::uint8_t a = To8(rgba.Sample(p + 3));
            // The scanline stores blue, green, red, so want[0] is built from sample p + 2 (blue)
            // and want[2] from sample p (red).
            const std::uint8_t want[3] = {OverWhite(To8(rgba.Sample(p + 2)), a), OverWhite(To8(rgba.Sample(p + 1)), a),
                                          OverWhite(To8(rgba.Sample(p)), a)};
            // Every differing channel is counted, but only the first five get their own failure
            // message, which keeps a badly broken decode from flooding the log.
            for (int c = 0; c < 3; ++c)
                if (row[3 * x + c] != want[c] && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(row[3 * x + c])
                                  << " != " << int(want[c]);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// One row of the table: how to make the fixture with ImageMagick, the IHDR values the fixture must
// have, and the layout TPngImage must produce after loading it.
struct MagickCase {
    const char* Name;
    std::string Options;  // ImageMagick options and output prefix
    // Compared against bytes 24, 25 and 28 of the file, which are the bit depth, colour type and
    // interlace fields of the IHDR chunk.
    int FileBitDepth, FileColorType, FileInterlace;
    // These can differ from the file: sub-byte greys load as 8-bit, palettes load as truecolour,
    // and a transparency chunk adds an alpha channel.
    int ColorType, BitDepth, BytesPerPixel;  // after loading
};

class PngLoadMagick : public ::testing::TestWithParam<MagickCase> {};

TEST_P(PngLoadMagick, DecodesLikeImageMagick) {
    REQUIRE_TOOL(kConvert);
    const MagickCase& c = GetParam();
    TempDir dir;
    // The source is written as a PAM with alpha so that each case can drop, keep or threshold it
    // through its own options.
    ASSERT_TRUE(WritePamRgba(dir / "src.pam", kW, kH, SourceRgba()));
    const std::string file = dir / "fixture.png";
    // Each Options string ends with an output prefix such as "PNG24:", so the quoted path follows
    // it directly with no space.
    ASSERT_EQ(RunShell(std::string(kConvert) + " " + ShellQuote(dir / "src.pam") + " -strip " + c.Options + "'" + file + "'").Status, 0);
    const Bytes bytes = ReadBytes(file);
    // 29 bytes reach the interlace byte at offset 28: 8 bytes of signature, then the IHDR length
    // and type (8 bytes), then 13 bytes of header data.
    ASSERT_GT(bytes.size(), 29u);
    ASSERT_EQ(bytes[24], c.FileBitDepth) << "fixture bit depth";
    ASSERT_EQ(bytes[25], c.FileColorType) << "fixture colour type";
    ASSERT_EQ(bytes[28], c.FileInterlace) << "fixture interlace";

    TPngImage image;
    image.LoadPngFile(file);
    EXPECT_EQ(image.Width, kW);
    EXPECT_EQ(image.Height, kH);
    EXPECT_EQ(image.ColorType, c.ColorType);
    EXPECT_EQ(image.BitDepth, c.BitDepth);
    EXPECT_EQ(image.BytesPerPixel, c.BytesPerPixel);
    EXPECT_EQ(image.Interlace, c.FileInterlace);
    // Pixel data is packed without row padding: for Rgb16 that is 13 x 9 x 6 = 702 bytes.
    EXPECT_EQ(image.PixelData().size(), static_cast<std::size_t>(kW * kH * c.BytesPerPixel));

    TBitmap bitmap;
    // Rendering at 0,0 into an empty bitmap sizes it to the picture, as the two checks below
    // confirm.
    image.RenderToBitmap(bitmap, 0, 0);
    ASSERT_EQ(bitmap.Width(), kW);
    ASSERT_EQ(bitmap.Height(), kH);
    ExpectMatchesMagick(bitmap, file);
}

// Drops alpha and reduces the colours to grey, for the greyscale colour types that carry no alpha
// channel.
const std::string kGrey = "-alpha off -colorspace gray ";
// Scaling keeps 16-bit samples off the multiples of 257 that an 8-bit source would give.
const std::string kWide = "-evaluate multiply 0.97 ";

// The last three numbers of each case give the loaded layout. GreyTrns becomes grey with alpha (4)
// at 2 bytes per pixel, RgbTrns becomes RGBA (6) at 4 bytes, palettes become RGB (2) or RGBA when
// they carry transparency, and bit depths 1, 2 and 4 load as 8.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngLoadMagick,
    ::testing::Values(
        MagickCase{"Rgb8", "-alpha off PNG24:", 8, 2, 0, 2, 8, 3},
        MagickCase{"Rgba8", "PNG32:", 8, 6, 0, 6, 8, 4},
        MagickCase{"Rgb16", kWide + "-alpha off PNG48:", 16, 2, 0, 2, 16, 6},
        MagickCase{"Rgba16", kWide + "PNG64:", 16, 6, 0, 6, 16, 8},
        MagickCase{"Grey1", kGrey + "-threshold 50% -define png:color-type=0 -define png:bit-depth=1 PNG:", 1, 0, 0, 0, 8, 1},
        MagickCase{"Grey2", kGrey + "-depth 2 -define png:color-type=0 -define png:bit-depth=2 PNG:", 2, 0, 0, 0, 8, 1},
        MagickCase{"Grey4", kGrey + "-depth 4 -define png:color-type=0 -define png:bit-depth=4 PNG:", 4, 0, 0, 0, 8, 1},
        MagickCase{"Grey8", kGrey + "-define png:color-type=0 -define png:bit-depth=8 PNG:", 8, 0, 0, 0, 8, 1},
        MagickCase{"Grey16", kWide + kGrey + "-define png:color-type=0 -define png:bit-depth=16 PNG:", 16, 0, 0, 0, 16, 2},
        MagickCase{"GreyAlpha8", "-colorspace gray -define png:color-type=4 -define png:bit-depth=8 PNG:", 8, 4, 0, 4, 8, 2},
        MagickCase{"GreyAlpha16", kWide + "-colorspace gray -define png:color-type=4 -define png:bit-depth=16 PNG:", 16, 4, 0,
                   4, 16, 4},
        MagickCase{"GreyTrns", kGrey + "-fill black -draw 'point 0,0' -transparent black -define png:color-type=0 PNG:", 8,
                   0, 0, 4, 8, 2},
        MagickCase{"RgbTrns", "-alpha off -fill black -draw 'point 0,0' -transparent black -define png:color-type=2 PNG:",
                   8, 2, 0, 6, 8, 4},
        MagickCase{"Palette1", "-alpha off -threshold 50% -define png:color-type=3 -define png:bit-depth=1 PNG:", 1, 3, 0,
                   2, 8, 3},
        MagickCase{"Palette8", "-alpha off PNG8:", 8, 3, 0, 2, 8, 3},
        MagickCase{"PaletteTrns", "PNG8:", 8, 3, 0, 6, 8, 4},
        MagickCase{"InterlacedRgba8", "-interlace PNG PNG32:", 8, 6, 1, 6, 8, 4},
        MagickCase{"InterlacedRgba16", kWide + "-interlace PNG PNG64:", 16, 6, 1, 6, 16, 8},
        MagickCase{"InterlacedGrey1",
                   kGrey + "-threshold 50% -interlace PNG -define png:color-type=0 -define png:bit-depth=1 PNG:", 1, 0, 1, 0,
                   8, 1}),
    [](const ::testing::TestParamInfo<MagickCase>& info) { return std::string(info.param.Name); });

// A palette with partial alpha in its transparency chunk (ImageMagick writes only binary
// transparency for palettes, so this file is built by hand; ImageMagick still decodes it).
TEST(PngLoad, PaletteWithPartialAlphaBlendsOverWhite) {
    PngRecipe recipe;
    recipe.Width = 4;
    recipe.Height = 1;
    recipe.ColorType = 3;
    recipe.BitDepth = 2;
    // Four palette entries of three bytes each, but only three tRNS values (255, 0, 128), so the
    // fourth entry stays opaque.
    recipe.Before = {Chunk("PLTE", {200, 10, 20, 30, 40, 250, 0, 0, 0, 90, 180, 60}), Chunk("tRNS", {255, 0, 128})};
    // At 2 bits per pixel this single byte holds the indices 0, 1, 2 and 3, one for each of the
    // four pixels.
    recipe.Rows = {{0b00011011}};
    const Bytes file = BuildPng(recipe);
    TMemoryStream stream(file);
    TPngImage image;
    image.LoadPngStream(stream);
    EXPECT_EQ(image.ColorType, 6);
    EXPECT_EQ(image.BytesPerPixel, 4);
    // Alpha is held inverted.
    const std::vector<std::uint8_t> expected{200, 10, 20, 0, 30, 40, 250, 255, 0, 0, 0, 127, 90, 180, 60, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(image.PixelData().begin(), image.PixelData().end()), expected);

    TBitmap bitmap;
    image.RenderToBitmap(bitmap, 0, 0);
    // Opaque, transparent (white left), half (127 x 255 + 128 x 0) div 255 = 127, opaque.
    const TColor want[4] = {RGB(200, 10, 20), RGB(255, 255, 255), RGB(127, 127, 127), RGB(90, 180, 60)};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bitmap.Pixel(x, 0), want[x]) << x;

    // The pixel checks above run in every environment; only this cross-check with ImageMagick
    // needs the tool.
    if (!HaveTool(kConvert)) return;
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir / "p.png", file));
    ExpectMatchesMagick(bitmap, dir / "p.png");
}

// Rendering at an offset grows the bitmap (new area white) and blends into what is there.
TEST(PngLoad, RenderToBitmapGrowsAndBlendsIntoExistingPixels) {
    PngRecipe recipe;
    recipe.Width = 2;
    recipe.Height = 1;
    recipe.ColorType = 6;
    // Pixel 0 is opaque (10,20,30); pixel 1 is fully transparent.
    recipe.Rows = {{10, 20, 30, 255, 100, 100, 100, 0}};
    TMemoryStream stream(BuildPng(recipe));
    TPngImage image;
    image.LoadPngStream(stream);

    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetPixel(1, 1, RGB(1, 2, 3));
    bitmap.SetPixel(0, 1, RGB(4, 5, 6));
    image.RenderToBitmap(bitmap, -1, 1);  // column 0 of the picture falls outside
    // The size stays 2 x 2 because the picture's right edge, -1 + 2 = 1, and bottom edge, 1 + 1 =
    // 2, both fit inside the bitmap.
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.Pixel(0, 1), RGB(4, 5, 6));  // transparent pixel of column 1 leaves it

    // The right edge is now 1 + 2 = 3, so the bitmap widens to 3. The opaque pixel replaces
    // (1,2,3) at (1,1); the transparent pixel lands on the new white column and leaves it white.
    image.RenderToBitmap(bitmap, 1, 1);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Pixel(1, 1), RGB(10, 20, 30));
    EXPECT_EQ(bitmap.Pixel(2, 1), RGB(255, 255, 255));
    EXPECT_EQ(bitmap.Pixel(2, 0), RGB(255, 255, 255));
}

TEST(PngLoad, TextChunksFillTextsAndFields) {
    PngRecipe recipe;
    const std::string longText(20000, 'x');  // read by libpng in one request
    // Keywords are matched to fields regardless of case ("title", "AUTHOR"). A value may contain
    // '=', as "a=b" shows.
    recipe.Before = {Chunk("tEXt", TextData("title", "Harbour")), Chunk("tEXt", TextData("Comment", "a=b")),
                   Chunk("tEXt", TextData("Description", longText))};
    // tIME data is a two-byte big-endian year followed by month, day, hour, minute and second, one
    // byte each. A text chunk after the image data is still read, and it is appended last to
    // Texts.
    recipe.After = {Chunk("tEXt", TextData("AUTHOR", "Ines")), Chunk("tIME", {0x07, 0xE8, 2, 29, 23, 59, 58})};
    recipe.Rows = {{1, 2, 3}};
    TMemoryStream stream(BuildPng(recipe));
    TPngImage image;
    image.LoadPngStream(stream);
    EXPECT_EQ(image.Title, "Harbour");
    EXPECT_EQ(image.Author, "Ines");
    EXPECT_EQ(image.Description, longText);
    // Texts keeps every chunk in file order as keyword=value, with the keyword spelled as in the
    // file.
    const std::vector<std::string> texts{"title=Harbour", "Comment=a=b", "Description=" + longText, "AUTHOR=Ines"};
    EXPECT_EQ(image.Texts, texts);
    ASSERT_TRUE(image.ModifiedTime.has_value());
    EXPECT_EQ(*image.ModifiedTime, (TPngDateTime{2024, 2, 29, 23, 59, 58}));
}

TEST(PngLoad, LibraryWarningsReachTheWarningChannelOnce) {
    // Two text chunks with broken checksums: libpng skips them with a warning each time; the
    // pixels load, and the warning channel hears the text once.
    Bytes broken = Chunk("tEXt", TextData("title", "Harbour"));
    // Flipping the last byte of the chunk breaks its CRC, so libpng skips the chunk.
    broken.back() ^= 0xFF;
    PngRecipe recipe;
    recipe.Before = {broken, broken};
    recipe.Rows = {{1, 2, 3}};
    std::vector<std::string> warnings;
    // Collects every message sent to the warning channel while the scope exists, so the
    // single-entry check below also proves that the repeated warning was collapsed.
    const TWarningScope scope([&](std::string_view message) { warnings.emplace_back(message); });
    TMemoryStream stream(BuildPng(recipe));
    TPngImage image;
    image.LoadPngStream(stream);
    // The third byte of the first pixel being 3 shows the image data loaded despite the broken
    // chunks. The empty Title shows both text chunks were skipped.
    EXPECT_EQ(image.PixelData()[2], 3);
    EXPECT_EQ(image.Title, "");
    EXPECT_EQ(warnings, std::vector<std::string>{"tEXt: CRC error"});
}

Bytes ValidRgbPng() {
    PngRecipe recipe;
    recipe.Width = 3;
    recipe.Height = 2;
    // Each row holds 9 bytes for 3 pixels at 3 bytes per pixel, so the pixel data ends with byte
    // 18 at index 17.
    recipe.Rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    return BuildPng(recipe);
}

// Returns the offset of the first IDAT chunk's length field, or 0 when the file has none.
std::size_t IdatOffset(const Bytes& file) {
    for (const ChunkInfo& c : ReadChunks(file))
        if (c.Type == "IDAT") return c.Offset;
    return 0;
}

struct DamageCase {
    const char* Name;
    // Receives a copy of the valid file and returns the bytes to load in its place.
    Bytes (*Damage)(Bytes file);
    const char* Message;  // expected message text, empty: any error
};

class PngLoadDamaged : public ::testing::TestWithParam<DamageCase> {};

// A damaged file raises an error with a clear message and leaves the object as it was.
TEST_P(PngLoadDamaged, RaisesAndKeepsTheImage) {
    const Bytes good = ValidRgbPng();
    TPngImage image;
    TMemoryStream goodStream(good);
    // A valid picture is loaded first so the test can check that the failed load leaves it
    // untouched.
    image.LoadPngStream(goodStream);

    TMemoryStream bad(GetParam().Damage(good));
    try {
        image.LoadPngStream(bad);
        FAIL() << "no error";
    } catch (const Exception& e) {
        // An empty Message string means any error text is accepted, as long as the text is not
        // empty.
        if (*GetParam().Message) {
            EXPECT_STREQ(e.what(), GetParam().Message);
        }
        EXPECT_GT(std::string(e.what()).size(), 0u);
    }
    EXPECT_EQ(image.Width, 3);
    EXPECT_EQ(image.Height, 2);
    // Index 17 is the last of the 3 x 2 x 3 = 18 pixel bytes, so the old pixels survive as well as
    // the old size.
    EXPECT_EQ(image.PixelData()[17], 18);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, PngLoadDamaged,
    ::testing::Values(
        DamageCase{"NotPng", [](Bytes) { return Bytes{'B', 'M', 0, 0, 0, 0, 0, 0}; }, "Is not a valid PNG !"},
        DamageCase{"Empty", [](Bytes) { return Bytes{}; }, "Is not a valid PNG !"},
        DamageCase{"ThreeBytes", [](Bytes) { return Bytes{0x89, 'P', 'N'}; }, "Is not a valid PNG !"},
        DamageCase{"SignatureTail",
                   [](Bytes f) {
                       // Alters one byte of the signature's tail; libpng reports this as the ASCII
                       // conversion error.
                       f[6] = 0x0A;
                       return f;
                   },
                   "PNG file corrupted by ASCII conversion"},
        DamageCase{"IdatCrc",
                   [](Bytes f) {
                       const std::size_t at = IdatOffset(f);
                       // The CRC sits after the 4-byte length, the 4-byte type and GetU32BE(f, at)
                       // bytes of data.
                       f[at + 8 + GetU32BE(f, at)] ^= 0x40;  // first byte of the chunk's CRC
                       return f;
                   },
                   "IDAT: CRC error"},
        DamageCase{"IhdrCrc",
                   [](Bytes f) {
                       // Offset 16 is the first byte of the IHDR width, so the stored CRC no
                       // longer matches the header data.
                       f[16] ^= 1;
                       return f;
                   },
                   "IHDR: CRC error"},
        DamageCase{"Truncated",
                   [](Bytes f) {
                       // Keeps the IDAT length, type and only 4 bytes of its data, so the stream
                       // ends in the middle of the chunk.
                       f.resize(IdatOffset(f) + 12);
                       return f;
                   },
                   "Stream read error"},
        DamageCase{"HeaderOnly",
                   [](Bytes f) {
                       // 33 bytes are the signature (8) plus the full IHDR chunk (4 + 4 + 13 + 4),
                       // so reading stops right after the header.
                       f.resize(33);
                       return f;
                   },
                   "Stream read error"},
        DamageCase{"ZeroWidth",
                   [](Bytes) {
                       Bytes f = Signature();
                       const Bytes ihdr = Chunk("IHDR", Ihdr(0, 1, 8, 2));
                       f.insert(f.end(), ihdr.begin(), ihdr.end());
                       return f;
                   },
                   ""},
        DamageCase{"BadBitDepth",
                   [](Bytes) {
                       PngRecipe s;
                       // The PNG format allows no bit depth of 3 for any colour type.
                       s.BitDepth = 3;
                       s.Rows = {{0}};
                       return BuildPng(s);
                   },
                   ""},
        DamageCase{"CorruptDeflate",
                   [](Bytes) {
                       Bytes f = Signature();
                       // The IDAT holds a zlib header followed by data that cannot inflate to the
                       // 3 x 2 RGB rows.
                       for (const Bytes& c : {Chunk("IHDR", Ihdr(3, 2, 8, 2)), Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}),
                                              Chunk("IEND", {})})
                           f.insert(f.end(), c.begin(), c.end());
                       return f;
                   },
                   ""},
        DamageCase{"MissingImageData",
                   [](Bytes) {
                       Bytes f = Signature();
                       // A header and an end chunk with no image data between them.
                       for (const Bytes& c : {Chunk("IHDR", Ihdr(3, 2, 8, 2)), Chunk("IEND", {})})
                           f.insert(f.end(), c.begin(), c.end());
                       return f;
                   },
                   ""},
        // A chunk claiming more bytes than the file holds fails before libpng allocates them.
        DamageCase{"ChunkLengthPastEnd",
                   [](Bytes) {
                       PngRecipe s;
                       s.Before = {Chunk("tEXt", TextData("Title", "x"))};
                       s.Rows = {{1, 2, 3}};
                       Bytes f = BuildPng(s);
                       // Chunk 0 is IHDR, so index 1 is the text chunk. Its data "Title", a zero
                       // byte and "x" is 7 bytes long.
                       const std::size_t at = ReadChunks(f)[1].Offset;
                       f[at] = 0x5E;  // length 0x5E000007
                       return f;
                   },
                   "Stream read error"},
        // Huge dimensions in a tiny file are refused before any pixel memory is allocated.
        DamageCase{"HugeDimensions",
                   [](Bytes) {
                       Bytes f = Signature();
                       // Every row of this header needs 1 + 1000000 x 8 bytes, but the IDAT
                       // inflates to only 1000 zero bytes.
                       for (const Bytes& c : {Chunk("IHDR", Ihdr(1000000, 1000000, 16, 6)),
                                              Chunk("IDAT", Deflate(Bytes(1000, 0))), Chunk("IEND", {})})
                           f.insert(f.end(), c.begin(), c.end());
                       return f;
                   },
                   "Not enough image data"},
        DamageCase{"PaletteIndexWithoutPalette",
                   [](Bytes) {
                       PngRecipe s;
                       // Colour type 3 with no PLTE chunk, so the index in the row has no palette
                       // to refer to.
                       s.ColorType = 3;
                       s.Rows = {{0}};
                       return BuildPng(s);
                   },
                   ""}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace quorvix

namespace quorvix {
namespace {

using namespace test;

// Recomputes every chunk's CRC so that damage reaches the decoder instead of the CRC check.
Bytes FixCrcs(const Bytes& damaged) {
    Bytes file = damaged;
    for (const ChunkInfo& c : ReadChunks(file)) {
        // The CRC covers the 4 type bytes and the data, not the length field.
        Bytes typed(c.Type.begin(), c.Type.end());
        typed.insert(typed.end(), c.Data.begin(), c.Data.end());
        // Starting from 0 makes zlib compute a fresh CRC-32 over this chunk alone.
        const auto crc = static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
        const std::size_t at = c.Offset + 8 + c.Data.size();
        // The CRC is stored big-endian right after the data: i = 0 writes bits 24 to 31.
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return file;
}

// Every prefix of a file and many damaged copies either load or raise one of our exceptions;
// nothing crashes, hangs or escapes as another kind of error.
TEST(PngLoadRobustness, TruncatedAndDamagedFilesRaiseCleanly) {
    PngRecipe recipe;
    recipe.Width = 5;
    recipe.Height = 3;
    recipe.ColorType = 3;
    // At 4 bits per pixel, each row of 5 pixels takes 3 bytes; the last nibble of every row is
    // padding.
    recipe.BitDepth = 4;
    recipe.Before = {Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}), Chunk("tRNS", {0, 128}), Chunk("tEXt", TextData("Title", "t"))};
    recipe.After = {Chunk("tIME", {0x07, 0xD0, 1, 1, 0, 0, 0})};
    // All indices are 0, 1 or 2, within the three-entry palette, so the undamaged file loads.
    recipe.Rows = {{0x01, 0x20, 0x10}, {0x22, 0x11, 0x00}, {0x00, 0x12, 0x20}};
    const Bytes good = BuildPng(recipe);

    // Returns false only for the library's Exception; any other exception escapes and fails the
    // test. On success it also renders, so damaged pixel data reaches the renderer as well.
    auto tryLoad = [](const Bytes& file) {
        TMemoryStream stream(file);
        TPngImage image;
        try {
            image.LoadPngStream(stream);
        } catch (const Exception&) {
            return false;
        }
        TBitmap bitmap;
        image.RenderToBitmap(bitmap, 0, 0);
        return true;
    };
    ASSERT_TRUE(tryLoad(good));
    // Damage after the signature; every other copy gets its CRCs mended so that the damage
    // reaches the decoder.
    ForEachCorruptedCopy({good}, {.RngSeed = 12345, .Rounds = 2000, .MaxEdits = 8, .Keep = 8, .Repair = FixCrcs},
                         [&](const DamagedCopy& copy) {
                             // A prefix without IEND still has all image data at the end.
                             if (copy.Truncated && copy.File.size() + 12 < good.size()) {
                                 // 12 bytes are the size of the empty IEND chunk. Cutting deeper
                                 // removes bytes from a chunk that must be read, so the load has
                                 // to raise.
                                 EXPECT_FALSE(tryLoad(copy.File)) << copy.Describe();
                             } else {
                                 EXPECT_NO_THROW(tryLoad(copy.File)) << copy.Describe();
                             }
                         });
}

} // namespace
} // namespace quorvix
