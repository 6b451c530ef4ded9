// TTargaGraphic: files written by ImageMagick read pixel by pixel against ImageMagick's own
// decode, our writer's files read back by ImageMagick, hand-made fixtures for the layouts that
// matter, and damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "platform/Picture.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::kConvert;
using test::TempDir;

// ImageMagick's decode of a file as red, green, blue, alpha bytes per pixel, top row first;
// empty unless it has the size given. ImageMagick 6 keeps Targa rows in file order and records
// the origin as the image's orientation; -auto-orient applies it.
Bytes DecodeRGBA(const std::string& file, int width, int height) {
    // A size mismatch also yields an empty result, so ExpectSamePixels fails on its size assertion
    // instead of comparing rows of the wrong length.
    const auto image = test::MagickDecode(file, {.Channels = 4, .Extra = "-auto-orient"});
    if (!image || image->Width != width || image->Height != height) return {};
    return image->Pixels;
}

// Only the header fields the tests vary; the defaults describe an uncompressed true-colour (type
// 2) picture of 1 x 1 pixels at 24 bits, stored bottom-up (descriptor 0).
struct Header {
    std::uint8_t IdLength = 0, MapType = 0, ImageType = 2;
    std::uint16_t MapLength = 0;
    std::uint8_t MapEntrySize = 0;
    std::uint16_t Width = 1, Height = 1;
    std::uint8_t Depth = 24, Descriptor = 0;
};

// Writes the 18-byte header little-endian, with the first map index (bytes 3–4) and the origins
// (bytes 8–11) left zero, then appends rest unchanged, so rest must already hold image ID, colour
// map and pixel data in that order; e.g. Width 300 becomes bytes 0x2C, 0x01 at offsets 12 and 13.
Bytes MakeTarga(const Header& h, const Bytes& rest) {
    Bytes out(18 + rest.size());
    out[0] = h.IdLength;
    out[1] = h.MapType;
    out[2] = h.ImageType;
    SetU16LE(out, 5, h.MapLength);
    out[7] = h.MapEntrySize;
    SetU16LE(out, 12, h.Width);
    SetU16LE(out, 14, h.Height);
    out[16] = h.Depth;
    out[17] = h.Descriptor;
    std::copy(rest.begin(), rest.end(), out.begin() + 18);
    return out;
}

void Load(TTargaGraphic& tga, const Bytes& file) {
    TMemoryStream stream(file);
    tga.LoadFromStream(stream);
}

// Returns the message of the library's Exception, or an empty string when the load succeeds; any
// other exception type escapes and fails the calling test.
std::string LoadError(const Bytes& file) {
    TTargaGraphic tga;
    try {
        Load(tga, file);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

// Compares every pixel of the surface with ImageMagick's RGBA decode. 5-bit surfaces compare
// their fields with the top five bits of ImageMagick's 8-bit values.
void ExpectSamePixels(const TBitmap& bmp, const Bytes& rgba) {
    // Also catches an empty decode from DecodeRGBA unless the surface itself has no pixels.
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(bmp.Width()) * bmp.Height() * 4);
    for (int y = 0; y < bmp.Height(); ++y) {
        const std::uint8_t* line = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            // Row-major, top row first: at width 37, pixel (2, 1) starts at byte (37 + 2) * 4 =
            // 156.
            const std::uint8_t* want = &rgba[(static_cast<std::size_t>(y) * bmp.Width() + x) * 4];
            // Formats that store no alpha take alpha from the expected value, so only pf32bit
            // surfaces really check the fourth channel.
            int r, g, b, a = want[3];
            switch (bmp.PixelFormat()) {
            case pf8bit: {
                // at() throws for an index past the palette's end, which fails the test rather
                // than reading out of range.
                const TPaletteEntry& e = bmp.Palette().at(line[x]);
                r = e.peRed, g = e.peGreen, b = e.peBlue;
                break;
            }
            case pf15bit: {
                // Little-endian 5-5-5 value with red in bits 10–14: 0x7C00 gives r = 31, g = 0, b
                // = 0.
                const unsigned v = line[2 * x] | (line[2 * x + 1] << 8);
                r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                // Shifting ImageMagick's 8-bit values right by 3 keeps their top five bits (248 >>
                // 3 = 31); continue skips the four-channel comparison below.
                ASSERT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{want[0] >> 3, want[1] >> 3, want[2] >> 3}))
                    << "pixel " << x << "," << y;
                continue;
            }
            case pf24bit:
                // Surfaces hold 24- and 32-bit pixels blue first.
                b = line[3 * x], g = line[3 * x + 1], r = line[3 * x + 2];
                break;
            case pf32bit:
                b = line[4 * x], g = line[4 * x + 1], r = line[4 * x + 2], a = line[4 * x + 3];
                break;
            default:
                FAIL() << "unexpected pixel format";
            }
            ASSERT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{want[0], want[1], want[2], want[3]}))
                << "pixel " << x << "," << y;
        }
    }
}

// ---- files written by ImageMagick ----------------------------------------------------------

struct OracleCase {
    const char* Name;
    // Extra ImageMagick options appended to the convert command that produces the file.
    const char* Options;
    // ImageType and Depth are the expected header bytes 2 and 16, TopDown the expected descriptor
    // bit 5, Format the surface format the reader should produce.
    std::uint8_t ImageType;
    std::uint8_t Depth;
    bool TopDown;
    TPixelFormat Format;
};

class ImageMagickTarga : public testing::TestWithParam<OracleCase> {};

TEST_P(ImageMagickTarga, MatchesImageMagickDecode) {
    REQUIRE_TOOL(kConvert);
    const OracleCase& c = GetParam();
    TempDir dir;
    const std::string file = dir / (std::string(c.Name) + ".tga");
    // Noise for raw packets, flat shapes for runs, an odd width for row padding.
    test::CommandOutput(std::string(kConvert) + " -size 37x23 -seed 7 plasma:fractal -fill '#102030' -draw 'rectangle 3,2 30,6'" +
        " -fill white -draw 'rectangle 0,15 36,16' -alpha off " + c.Options + " '" + file + "'");
    // Reads the bytes back to check the header ImageMagick actually chose before trusting the case
    // name.
    const Bytes data = test::ReadBytes(file);
    ASSERT_GE(data.size(), 18u) << "ImageMagick wrote no file";
    // The variant really exercises the layout it is named after.
    ASSERT_EQ(data[2], c.ImageType);
    ASSERT_EQ(data[16], c.Depth);
    // Descriptor bit 5 (0x20) set means rows are stored top row first.
    ASSERT_EQ((data[17] & 0x20) != 0, c.TopDown);

    TTargaGraphic tga;
    tga.LoadFromFile(file);
    ASSERT_EQ(tga.Width(), 37);
    ASSERT_EQ(tga.Height(), 23);
    EXPECT_EQ(tga.PixelFormat(), c.Format);
    ExpectSamePixels(tga, DecodeRGBA(file, 37, 23));
    // Every source picture is drawn with -alpha off, so only the 32-bit variants, which set an
    // alpha ramp, should report alpha.
    EXPECT_EQ(tga.Metadata().Alpha, c.Format == pf32bit ? TAlphaKind::Full : TAlphaKind::None);
}

// Image types 1/9 are colour-mapped, 2/10 true colour and 3/11 grey, the RLE form being 8 higher;
// each case's Name becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Targa, ImageMagickTarga,
    testing::Values(OracleCase{"TrueColour24", "", 2, 24, false, pf24bit},
                    OracleCase{"TrueColour24RLE", "-compress RLE", 10, 24, false, pf24bit},
                    OracleCase{"TopLeft24", "-orient TopLeft", 2, 24, true, pf24bit},
                    OracleCase{"TopLeft24RLE", "-orient TopLeft -compress RLE", 10, 24, true, pf24bit},
                    OracleCase{"ColourMapped", "-type Palette", 1, 8, false, pf8bit},
                    OracleCase{"ColourMappedRLE", "-type Palette -compress RLE", 9, 8, false, pf8bit},
                    OracleCase{"Grey", "-type Grayscale", 3, 8, false, pf8bit},
                    OracleCase{"GreyRLE", "-type Grayscale -compress RLE", 11, 8, false, pf8bit},
                    OracleCase{"Alpha32", "-alpha set -channel A -fx 'i/w' +channel", 2, 32, false, pf32bit},
                    OracleCase{"Alpha32RLE", "-alpha set -channel A -fx 'i/w' +channel -compress RLE", 10, 32, false,
                               pf32bit},
                    OracleCase{"HighColour16", "-depth 5", 2, 16, false, pf15bit},
                    OracleCase{"HighColour16RLE", "-depth 5 -compress RLE", 10, 16, false, pf15bit}),
    [](const testing::TestParamInfo<OracleCase>& info) { return info.param.Name; });

// ---- hand-made layouts ---------------------------------------------------------------------

TEST(TargaReader, RowOrderFollowsDescriptorBit5) {
    // Two rows of one pixel: blue stored first, then red.
    const Bytes pixels{255, 0, 0, 0, 0, 255};
    // Descriptor 0 stores the bottom row first, 32 (bit 5) the top row first.
    for (std::uint8_t descriptor : {std::uint8_t{0}, std::uint8_t{32}}) {
        TTargaGraphic tga;
        Load(tga, MakeTarga({.Height = 2, .Descriptor = descriptor}, pixels));
        // Pixels are stored blue, green, red, so {255, 0, 0} is blue; bottom-up, that first stored
        // row lands at y = 1.
        const int firstStoredRow = descriptor ? 0 : 1;
        EXPECT_EQ(tga.Pixel(0, firstStoredRow), clBlue) << int(descriptor);
        EXPECT_EQ(tga.Pixel(0, 1 - firstStoredRow), clRed) << int(descriptor);
    }
}

TEST(TargaReader, GreyFileGetsBlackFirstRamp) {
    TTargaGraphic tga;
    // Grey type 3, two pixels of value 0 and 200, no colour map in the file.
    Load(tga, MakeTarga({.ImageType = 3, .Width = 2, .Depth = 8}, {0, 200}));
    ASSERT_EQ(tga.PixelFormat(), pf8bit);
    ASSERT_EQ(tga.Palette().size(), 256u);
    // The reader builds the palette as a ramp: entry i is grey i, so pixel byte 200 shows as
    // RGB(200, 200, 200).
    EXPECT_EQ(tga.Palette()[0], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(tga.Palette()[255], (TPaletteEntry{255, 255, 255, 0}));
    EXPECT_EQ(tga.Pixel(1, 0), RGB(200, 200, 200));
}

TEST(TargaReader, HighColourPixelsAreStoredAsFiveFiveFive) {
    TTargaGraphic tga;
    // Two little-endian pixels: 0x7C00 (red field 31) and 0x801F (blue field 31 with the top
    // attribute bit set).
    Load(tga, MakeTarga({.Width = 2, .Depth = 16}, {0x00, 0x7C, 0x1F, 0x80}));
    ASSERT_EQ(tga.PixelFormat(), pf15bit);
    // The surface keeps the file's 16-bit words as they are, so the first pixel's bytes are still
    // 0x00, 0x7C.
    EXPECT_EQ(tga.ScanLine(0)[0], 0x00);
    EXPECT_EQ(tga.ScanLine(0)[1], 0x7C);
    EXPECT_EQ(tga.Pixel(0, 0), clRed);
    // Descriptor 0 declares no alpha bits, so bit 15 is dropped and the format stays pf15bit.
    EXPECT_EQ(tga.Pixel(1, 0), clBlue);  // the attribute bit is ignored
}

TEST(TargaReader, SixteenBitGreyIsGreyWithAlpha) {
    // Each pixel is a grey byte, then an alpha byte; the surface keeps them as 32-bit files do:
    // grey in blue, green and red, alpha in the fourth byte.
    struct Case {
        const char* Name;
        Bytes File;
        std::vector<Bytes> Rows;  // expected blue, green, red, alpha bytes, top row first
    };
    // Case one has 8 alpha bits (descriptor 8) and is bottom-up, so the file's second row (grey
    // 0xFF alpha 0x7F, grey 0 alpha 0x20) becomes the top row; case two sets 0x28 (top-down plus 8
    // alpha bits), and packet 0x81 repeats (0x10, 0xC0) twice before raw packet 0x00 adds one
    // pixel (0xEE, 0x01).
    const Case cases[] = {
        {"plain, bottom-up",
         MakeTarga({.ImageType = 3, .Width = 2, .Height = 2, .Depth = 16, .Descriptor = 8},
                   {0x40, 0xFF, 0x80, 0x00, 0xFF, 0x7F, 0x00, 0x20}),
         {{0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x20}, {0x40, 0x40, 0x40, 0xFF, 0x80, 0x80, 0x80, 0x00}}},
        {"run-length, top-down",
         MakeTarga({.ImageType = 11, .Width = 3, .Height = 1, .Depth = 16, .Descriptor = 0x28},
                   {0x81, 0x10, 0xC0, 0x00, 0xEE, 0x01}),
         {{0x10, 0x10, 0x10, 0xC0, 0x10, 0x10, 0x10, 0xC0, 0xEE, 0xEE, 0xEE, 0x01}}},
    };
    for (const Case& c : cases) {
        TTargaGraphic tga;
        Load(tga, c.File);
        ASSERT_EQ(tga.PixelFormat(), pf32bit) << c.Name;
        ASSERT_EQ(tga.Height(), static_cast<int>(c.Rows.size())) << c.Name;
        for (int y = 0; y < tga.Height(); ++y) {
            const std::uint8_t* line = tga.ScanLine(y);
            // Each row holds 4 bytes per pixel: grey copied into blue, green and red, then alpha.
            EXPECT_EQ(Bytes(line, line + 4 * tga.Width()), c.Rows[static_cast<std::size_t>(y)]) << c.Name << " row " << y;
        }
    }
}

// The file with a TGA 2.0 extension area whose attributes type is given, and the footer that
// points to it.
Bytes WithExtensionArea(Bytes file, std::uint8_t attributesType) {
    // Offset of the extension area, written later as the first footer field; the area starts right
    // where the image data ends.
    const auto at = static_cast<std::uint32_t>(file.size());
    // 495 bytes whose leading 16-bit field is its own size and whose last byte is the attributes
    // type; every other field stays zero.
    Bytes extension(495, 0);
    SetU16LE(extension, 0, 495);
    extension[494] = attributesType;
    file.insert(file.end(), extension.begin(), extension.end());
    // Footer: extension offset, developer directory offset, the signature and a terminating zero,
    // 26 bytes in all.
    PutU32LE(file, at);
    PutU32LE(file, 0);  // no developer directory
    const std::string signature = "TRUEVISION-XFILE.";
    file.insert(file.end(), signature.begin(), signature.end());
    file.push_back(0);
    return file;
}

TEST(TargaReader, AlphaFromDescriptorAndExtensionArea) {
    // Two pixels of each layout, one row.
    const Bytes bgra = {0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0xFF};
    const Bytes unsetAlpha = {0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x00};
    const Bytes alpha32 = MakeTarga({.Width = 2, .Depth = 32, .Descriptor = 8}, bgra);
    struct Case {
        const char* Name;
        Bytes File;
        TAlphaKind Alpha;
        bool Associated = false;
    };
    // With an extension area the attributes type decides, even though the descriptor still claims
    // 8 alpha bits: 0 and 2 give no alpha, 3 straight alpha, 4 premultiplied alpha
    // (AssociatedAlpha).
    const Case cases[] = {
        {"alpha bits", alpha32, TAlphaKind::Full},
        {"no alpha bits", MakeTarga({.Width = 2, .Depth = 32, .Descriptor = 0}, bgra), TAlphaKind::None},
        // Writers that declare alpha but leave it 0 everywhere mean an opaque picture.
        {"alpha never set", MakeTarga({.Width = 2, .Depth = 32, .Descriptor = 8}, unsetAlpha), TAlphaKind::None},
        {"extension: no alpha", WithExtensionArea(alpha32, 0), TAlphaKind::None},
        {"extension: undefined data", WithExtensionArea(alpha32, 2), TAlphaKind::None},
        {"extension: alpha", WithExtensionArea(alpha32, 3), TAlphaKind::Full},
        {"extension: premultiplied", WithExtensionArea(alpha32, 4), TAlphaKind::Full, true},
        {"grey with alpha", MakeTarga({.ImageType = 3, .Width = 2, .Depth = 16, .Descriptor = 8}, {1, 0x80, 2, 0xFF}),
         TAlphaKind::Full},
        {"16-bit with an alpha bit", MakeTarga({.Width = 2, .Depth = 16, .Descriptor = 1}, {0x00, 0xFC, 0x1F, 0x00}),
         TAlphaKind::Binary},
        // 24-bit pixels have no room for the alpha bits a damaged descriptor claims.
        {"24-bit with alpha bits", MakeTarga({.Width = 2, .Depth = 24, .Descriptor = 8}, {1, 2, 3, 4, 5, 6}),
         TAlphaKind::None},
    };
    // SCOPED_TRACE labels any failure inside the loop with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTargaGraphic tga;
        Load(tga, c.File);
        EXPECT_EQ(tga.Metadata().Alpha, c.Alpha);
        EXPECT_EQ(tga.Metadata().AssociatedAlpha, c.Associated);
    }
    // The alpha bit of 16-bit pixels is kept by widening them to 32 bits: 5-bit fields scaled to 8 bits.
    TTargaGraphic tga;
    // cases[8] is the 16-bit file with one alpha bit (descriptor 1).
    Load(tga, cases[8].File);
    ASSERT_EQ(tga.PixelFormat(), pf32bit);
    // 0xFC00 has the attribute bit and red 31, giving blue 0, green 0, red 255, alpha 255; 0x001F
    // has blue 31 and the bit clear, giving 255, 0, 0, 0.
    EXPECT_EQ(Bytes(tga.ScanLine(0), tga.ScanLine(0) + 8), (Bytes{0, 0, 255, 255, 255, 0, 0, 0}));
}

TEST(TargaReader, SixteenAndFifteenBitColourMaps) {
    // Map entries 0x7C00 (red) and 0x03E0 (green); an image ID to skip; pixels behind the map.
    for (std::uint8_t entrySize : {std::uint8_t{16}, std::uint8_t{15}}) {
        // Two ID bytes, then little-endian map entries 0x7C00 and 0x03E0, then pixel indices 1 and
        // 0; the reader must skip the ID to find the map.
        const Bytes rest{'i', 'd', 0x00, 0x7C, 0xE0, 0x03, 1, 0};
        TTargaGraphic tga;
        // 15- and 16-bit entries both take two bytes each; descriptor 32 keeps the single row
        // top-down.
        Load(tga, MakeTarga({.IdLength = 2, .MapType = 1, .ImageType = 1, .MapLength = 2, .MapEntrySize = entrySize,
                             .Width = 2, .Depth = 8, .Descriptor = 32},
                            rest));
        ASSERT_GE(tga.Palette().size(), 2u);
        // Map fields are widened by shifting: 31 << 3 = 248, not 255.
        EXPECT_EQ(tga.Palette()[0], (TPaletteEntry{248, 0, 0, 0}));
        EXPECT_EQ(tga.Palette()[1], (TPaletteEntry{0, 248, 0, 0}));
        EXPECT_EQ(tga.Pixel(0, 0), RGB(0, 248, 0)) << int(entrySize);
        EXPECT_EQ(tga.Pixel(1, 0), RGB(248, 0, 0)) << int(entrySize);
    }
}

// A map longer than 256 entries: the palette keeps the first 256, but the remaining entries must
// still be skipped to reach the pixel.
TEST(TargaReader, LongColourMapContributesFirst256Entries) {
    Bytes map;
    // 32-bit entries are blue, green, red, alpha, so entry i has blue i and entry 255 is pure
    // blue.
    for (int i = 0; i < 300; ++i) map.insert(map.end(), {static_cast<std::uint8_t>(i), 0, 0, 0});
    map.push_back(255);  // the pixel
    TTargaGraphic tga;
    Load(tga, MakeTarga({.MapType = 1, .ImageType = 1, .MapLength = 300, .MapEntrySize = 32, .Depth = 8}, map));
    ASSERT_EQ(tga.Palette().size(), 256u);
    EXPECT_EQ(tga.Pixel(0, 0), RGB(0, 0, 255));
}

TEST(TargaReader, RunLengthPacketsMayCrossRows) {
    // 3 x 2 pixels, 24-bit, top-down: a run of 4 reds crosses into the second row, a raw
    // packet finishes it.
    const Bytes packets{0x83, 0, 0, 255, 0x01, 255, 0, 0, 0, 255, 0};
    TTargaGraphic tga;
    // Top-down, so row 0 is three reds and row 1 starts with the run's fourth red.
    const Bytes file = MakeTarga({.ImageType = 10, .Width = 3, .Height = 2, .Descriptor = 32}, packets);
    Load(tga, file);
    EXPECT_EQ(tga.Pixel(2, 0), clRed);
    EXPECT_EQ(tga.Pixel(0, 1), clRed);
    EXPECT_EQ(tga.Pixel(1, 1), clBlue);
    EXPECT_EQ(tga.Pixel(2, 1), clLime);
    // The hand-made checks above run everywhere; the ImageMagick comparison runs only when convert
    // is installed.
    if (!test::HaveTool(kConvert)) return;
    TempDir dir;
    test::WriteBytes(dir / "cross.tga", file);
    ExpectSamePixels(tga, DecodeRGBA(dir / "cross.tga", 3, 2));
}

TEST(TargaReader, LoadLeavesStreamBehindImageData) {
    // One run packet of 2 pixels: 18 header bytes plus 4 packet bytes end at offset 22, before the
    // two trailing bytes.
    Bytes file = MakeTarga({.ImageType = 10, .Width = 2}, {0x81, 1, 2, 3});
    file.insert(file.end(), {0xAA, 0xBB});
    TMemoryStream stream(file);
    TTargaGraphic tga;
    tga.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), 22);
}

// Properties come from the header alone: each file here carries no pixel data at all.
TEST(TargaReader, ReadPropertiesByDepth) {
    struct Case {
        std::uint8_t ImageType, Depth;
        TPixelScheme Scheme;
        std::uint8_t Bits, Count;
        TCompressionKind Compression;
    };
    // Depth 15 and 16 both report three 5-bit samples, so PixelBits is 15 even for 16-bit files;
    // grey at 16 bits is grey plus alpha, 8 bits each.
    const Case cases[] = {{1, 8, schIndexed, 8, 1, cmpNone}, {11, 8, schGray, 8, 1, cmpRLE},
                          {2, 15, schRGB, 5, 3, cmpNone},    {10, 16, schRGB, 5, 3, cmpRLE},
                          {2, 24, schRGB, 8, 3, cmpNone},    {2, 32, schRGBA, 8, 4, cmpNone},
                          {3, 16, schGrayAlpha, 8, 2, cmpNone}};
    for (const Case& c : cases) {
        TMemoryStream stream(MakeTarga({.ImageType = c.ImageType, .Width = 7, .Height = 5, .Depth = c.Depth}, {}));
        TTargaGraphic tga;
        EXPECT_TRUE(tga.ReadProperties(stream, 0));
        const TImageProperties& p = tga.ImageProperties();
        EXPECT_EQ(p.ImageWidth, 7);
        EXPECT_EQ(p.ImageHeight, 5);
        EXPECT_EQ(p.PixelScheme, c.Scheme) << int(c.Depth);
        EXPECT_EQ(p.SampleBits, c.Bits) << int(c.Depth);
        EXPECT_EQ(p.SampleCount, c.Count) << int(c.Depth);
        EXPECT_EQ(p.PixelBits, c.Bits * c.Count);
        EXPECT_EQ(p.CompressionKind, c.Compression);
    }
}

// CanLoadStream judges the header and must leave the stream where it found it.
TEST(TargaReader, CanLoadStream) {
    struct Case {
        const char* Name;
        Bytes File;
        bool Expected;
    };
    const Bytes pixel{1, 2, 3};
    const Case cases[] = {
        {"true colour without map", MakeTarga({}, pixel), true},
        {"colour mapped", MakeTarga({.MapType = 1, .ImageType = 1, .MapLength = 1, .MapEntrySize = 24, .Depth = 8}, pixel), true},
        {"RLE grey", MakeTarga({.ImageType = 11, .Depth = 8}, pixel), true},
        {"map with 8-bit entries", MakeTarga({.MapType = 1, .ImageType = 1, .MapEntrySize = 8, .Depth = 8}, pixel), false},
        {"map type 2", MakeTarga({.MapType = 2, .MapEntrySize = 24}, pixel), false},
        {"image type 4", MakeTarga({.ImageType = 4}, pixel), false},
        {"depth 12", MakeTarga({.Depth = 12}, pixel), false},
        {"header only", MakeTarga({}, {}), false},
    };
    for (const Case& c : cases) {
        TMemoryStream stream(c.File);
        stream.SetPosition(0);
        EXPECT_EQ(TTargaGraphic::CanLoadStream(stream), c.Expected) << c.Name;
        EXPECT_EQ(stream.Position(), 0) << c.Name;
    }
}

TEST(TargaReader, ReportsProgressInStages) {
    TTargaGraphic tga;
    // Each event is recorded as stage:percent:area top:message.
    std::vector<std::string> events;
    tga.OnProgress = [&](TGraphic&, TProgressStage stage, std::uint8_t percent, bool, const TRect& area,
                         const std::string& message) {
        events.push_back(std::to_string(static_cast<int>(stage)) + ":" + std::to_string(percent) + ":" +
                         std::to_string(area.Top) + ":" + message);
    };
    // 1 x 2 pixels at 24 bits need 6 bytes of pixel data.
    Load(tga, MakeTarga({.Height = 2}, Bytes(6)));
    // Both phases open with stage 0 and a message and close with stage 2 at 100 percent; during
    // transfer each row sends stage 1 with rows done over height (1 of 2 is 50) and that row as
    // area top, ending with top 2.
    const std::vector<std::string> expected{"0:0:0:Preparing...", "2:100:0:", "0:0:0:Transfering...",
                                            "1:0:0:",             "1:50:1:",  "2:100:2:"};
    EXPECT_EQ(events, expected);
}

// ---- damaged files -------------------------------------------------------------------------

TEST(TargaReader, DamagedFilesEndWithOneClearError) {
    // Truncated or impossible data ends in readError; unsupported layouts in invalid.
    const std::string readError = "Stream read error in TGA file.";
    const std::string invalid = "Cannot load image. Invalid or unexpected TGA image format.";
    struct Case {
        const char* Name;
        Bytes File;
        std::string Expected;
    };
    // 65535 x 65535 x 4 bytes is about 17 GB; an RLE run of 128 pixels covers just 5 bytes.
    // Early-ending RLE supplies 8 of 16 pixels; raw packet 0x03 promises 4 indices but holds 2; a
    // map of 1000 three-byte entries needs 3000 bytes, not 10.
    const Case cases[] = {
        {"short header", Bytes{0, 0, 2, 0, 0}, readError},
        {"missing rows", MakeTarga({.Width = 100, .Height = 100}, Bytes(10)), readError},
        // 65535 x 65535 pixels promised by a few bytes: refused before any allocation.
        {"huge plain", MakeTarga({.Width = 65535, .Height = 65535, .Depth = 32}, Bytes(64)), readError},
        {"huge RLE", MakeTarga({.ImageType = 10, .Width = 65535, .Height = 65535, .Depth = 32}, {0xFF, 1, 2, 3, 4}),
         readError},
        {"RLE data ends early", MakeTarga({.ImageType = 10, .Width = 4, .Height = 4}, {0x83, 1, 2, 3, 0x83, 1, 2, 3}),
         readError},
        {"raw packet ends early", MakeTarga({.ImageType = 9, .Width = 4, .Height = 1, .Depth = 8}, {0x03, 1, 2}),
         readError},
        {"missing colour map", MakeTarga({.MapType = 1, .ImageType = 1, .MapLength = 1000, .MapEntrySize = 24, .Depth = 8}, Bytes(10)),
         readError},
        {"8-bit map entries", MakeTarga({.MapType = 1, .ImageType = 1, .MapLength = 2, .MapEntrySize = 8, .Depth = 8}, {1, 2, 0}),
         "Cannot load image. Palette in TGA file is invalid."},
        {"no image data", MakeTarga({.ImageType = 0}, Bytes(3)), invalid},
        {"image type 5", MakeTarga({.ImageType = 5}, Bytes(3)), invalid},
        {"depth 12", MakeTarga({.Depth = 12}, Bytes(3)), invalid},
    };
    // Each case checks the exact message, so a changed wording fails here too.
    for (const Case& c : cases) EXPECT_EQ(LoadError(c.File), c.Expected) << c.Name;
}

// Valid files of every layout, cut short or with bytes overwritten at random: each load either
// succeeds or ends with the library's exception (AddressSanitizer builds check the memory accesses).
TEST(TargaReader, MutatedFilesFailCleanly) {
    Bytes map;
    // Four three-byte map entries for the colour-mapped seed.
    for (int i = 0; i < 4; ++i) map.insert(map.end(), {static_cast<std::uint8_t>(i * 60), 10, 20});
    // One seed per path: raw 24-bit, RLE 32-bit with runs and raws, RLE colour-mapped, top-down
    // RLE grey and RLE 16-bit.
    const std::vector<Bytes> seeds = {
        MakeTarga({.Width = 3, .Height = 2}, Bytes(18, 7)),
        MakeTarga({.ImageType = 10, .Width = 5, .Height = 3, .Depth = 32},
                  {0x84, 1, 2, 3, 4, 0x02, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 0x87, 5, 5, 5, 5}),
        MakeTarga({.MapType = 1, .ImageType = 9, .MapLength = 4, .MapEntrySize = 24, .Width = 4, .Height = 2, .Depth = 8},
                  [&] {
                      Bytes rest = map;
                      // Run 0x83 of index 1 (4 pixels), then raw 0x03 of indices 0 to 3: 8 pixels
                      // for 4 x 2.
                      rest.insert(rest.end(), {0x83, 1, 0x03, 0, 1, 2, 3});
                      return rest;
                  }()),
        MakeTarga({.ImageType = 11, .Width = 6, .Height = 2, .Depth = 8, .Descriptor = 32}, {0x85, 9, 0x05, 1, 2, 3, 4, 5, 6}),
        MakeTarga({.ImageType = 10, .Width = 4, .Height = 2, .Depth = 16}, {0x87, 0x00, 0x7C}),
    };
    int loaded = 0, refused = 0;
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 2024, .Rounds = 400, .MaxEdits = 4},
                               [&](const test::DamagedCopy& copy) {
                                   TTargaGraphic tga;
                                   try {
                                       Load(tga, copy.File);
                                       ++loaded;
                                   } catch (const Exception&) {
                                       ++refused;
                                   }
                               });
    // Both outcomes must occur at least once, so the mutations reach the reading paths and not
    // only the header checks.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

TEST(TargaReader, EmptyImageLoadsAsEmptyBitmap) {
    TTargaGraphic tga;
    // Width 0 with no data: nothing is read and no error is raised.
    Load(tga, MakeTarga({.ImageType = 10, .Width = 0, .Height = 5}, {}));
    EXPECT_TRUE(tga.Empty());
}

// ---- writing -------------------------------------------------------------------------------

// A surface of the given format with runs and noise in every row.
void Paint(TBitmap& bmp, TPixelFormat format, int width, int height) {
    bmp.SetPixelFormat(format);
    // Palettes are set before SetSize; the 8-bit ramp gives each index a distinct colour (i, 255 −
    // i, i * 7 wrapping at 256).
    if (format == pf8bit) {
        TPalette palette(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                          static_cast<std::uint8_t>(i * 7), 0};
        bmp.SetPalette(palette);
    }
    if (format == pf1bit) bmp.SetPalette({{10, 20, 30, 0}, {200, 150, 100, 0}});
    bmp.SetSize(width, height);
    // Fixed seed with a linear congruential step, so every run paints the same bytes.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = bmp.ScanLine(y);
        for (std::size_t i = 0; i < bmp.RowDataBytes(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // Left half flat (runs), right half noise (raw packets).
            line[i] = i < bmp.RowDataBytes() / 2 ? static_cast<std::uint8_t>(y * 16) : static_cast<std::uint8_t>(seed >> 16);
        }
        // Odd bytes are the high bytes of little-endian 5-5-5 words; clearing bit 7 keeps the
        // unused top bit zero.
        if (format == pf15bit)
            for (std::size_t i = 1; i < bmp.RowDataBytes(); i += 2) line[i] &= 0x7F;
    }
}

struct WriteCase {
    const char* Name;
    TPixelFormat Format;
    // Expected header bytes: indexed surfaces of any depth are written as RLE colour-mapped 8-bit
    // (type 9), the rest as RLE true colour (type 10) at their own depth.
    std::uint8_t ImageType, Depth;
};

class TargaWriter : public testing::TestWithParam<WriteCase> {};

TEST_P(TargaWriter, ImageMagickReadsWhatWeWrite) {
    const WriteCase& c = GetParam();
    TTargaGraphic tga;
    Paint(tga, c.Format, 150, 9);
    TMemoryStream stream;
    tga.SaveToStream(stream);
    const Bytes data(stream.Bytes().begin(), stream.Bytes().end());
    ASSERT_GE(data.size(), 18u);
    EXPECT_EQ(data[2], c.ImageType);
    EXPECT_EQ(data[16], c.Depth);
    // Only bit 5 is set: top-down, with no alpha bits declared even for pf32bit.
    EXPECT_EQ(data[17], 32);  // rows written from the top

    // The surface's colours, as the bitmap itself reports them; 5-bit formats compare fields.
    REQUIRE_TOOL(kConvert);
    TempDir dir;
    test::WriteBytes(dir / "out.tga", data);
    const Bytes rgba = DecodeRGBA(dir / "out.tga", 150, 9);
    ASSERT_FALSE(rgba.empty()) << "ImageMagick could not read our file";
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 150; ++x) {
            const std::uint8_t* got = &rgba[(static_cast<std::size_t>(y) * 150 + x) * 4];
            const TColor want = tga.Pixel(x, y);
            // For 5-6-5 words red is bits 11–15 and (v >> 6) & 31 keeps the top five of green's
            // six bits; got / 8 reduces ImageMagick's bytes to five bits.
            if (c.Format == pf15bit || c.Format == pf16bit) {
                const unsigned v = tga.ScanLine(y)[2 * x] | (tga.ScanLine(y)[2 * x + 1] << 8);
                const unsigned r = c.Format == pf15bit ? (v >> 10) & 31 : v >> 11;
                const unsigned g = c.Format == pf15bit ? (v >> 5) & 31 : (v >> 6) & 31;
                ASSERT_EQ((std::vector<unsigned>{got[0] / 8u, got[1] / 8u, got[2] / 8u}),
                          (std::vector<unsigned>{r, g, v & 31}))
                    << x << "," << y;
            } else {
                // The 8-, 24- and 32-bit surfaces and the 1- and 4-bit ones must decode to exactly
                // what Pixel reports.
                ASSERT_EQ(RGB(got[0], got[1], got[2]), want) << x << "," << y;
            }
        }
}

TEST_P(TargaWriter, OurReaderRestoresTheSurface) {
    const WriteCase& c = GetParam();
    TTargaGraphic written;
    Paint(written, c.Format, 150, 9);
    TMemoryStream stream;
    written.SaveToStream(stream);
    stream.SetPosition(0);
    TTargaGraphic read;
    read.LoadFromStream(stream);
    ASSERT_EQ(read.Width(), 150);
    ASSERT_EQ(read.Height(), 9);
    // 5-6-5 surfaces come back as 5-5-5: green loses its lowest bit.
    const TColor precision = c.Format == pf16bit ? 0xF8F8F8 : 0xFFFFFF;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(read.Pixel(x, y) & precision, written.Pixel(x, y) & precision) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Targa, TargaWriter,
                         testing::Values(WriteCase{"Palette8", pf8bit, 9, 8}, WriteCase{"Mono1", pf1bit, 9, 8},
                                         WriteCase{"Vga4", pf4bit, 9, 8}, WriteCase{"Rgb555", pf15bit, 10, 16},
                                         WriteCase{"Rgb565", pf16bit, 10, 16}, WriteCase{"Rgb24", pf24bit, 10, 24},
                                         WriteCase{"Rgb32", pf32bit, 10, 32}),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.Name; });

// An empty bitmap writes zero bytes; a width of 70000 exceeds the 16-bit header field (at most
// 65535), so saving throws.
TEST(TargaWriter, EmptyBitmapWritesNothingAndOversizeIsRefused) {
    TTargaGraphic tga;
    TMemoryStream stream;
    tga.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 0);
    tga.SetSize(70000, 1);
    EXPECT_THROW(tga.SaveToStream(stream), EInvalidGraphic);
}

TEST(TargaWriter, HeaderAndColourMapLayout) {
    TTargaGraphic tga;
    tga.SetPixelFormat(pf8bit);
    tga.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
    tga.SetSize(300, 2);
    TMemoryStream stream;
    tga.SaveToStream(stream);
    const auto data = stream.Bytes();
    const Bytes header(data.begin(), data.begin() + 18);
    // Map type 1, image type 9, first index 0, length 256 (bytes 0, 1), 24-bit entries, width 300
    // (0x2C, 0x01), height 2, depth 8, descriptor 32.
    EXPECT_EQ(header, (Bytes{0, 1, 9, 0, 0, 0, 1, 24, 0, 0, 0, 0, 0x2C, 0x01, 2, 0, 8, 32}));
    // 256 map entries, blue first; entries the palette lacks are zero.
    EXPECT_EQ(Bytes(data.begin() + 18, data.begin() + 24), (Bytes{3, 2, 1, 6, 5, 4}));
    // Entry 255 starts at byte 18 + 3 * 255; the two-entry palette leaves it zero.
    EXPECT_EQ(data[18 + 3 * 255], 0);
    // 256 entries of 3 bytes, then per row three packets of 2 bytes, since a run covers at most
    // 128 pixels: 128 + 128 + 44 = 300.
    EXPECT_EQ(data.size(), 18u + 768u + 2u * (3u * 2u));  // every row: runs of 128, 128, 44
}

} // namespace
