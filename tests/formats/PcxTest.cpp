// TPCXGraphic: files written by ImageMagick and netpbm, read pixel by pixel against their own
// decoders; hand-made headers for the palettes and plane layouts; damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "platform/Palettes.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::ByteWriter;
using test::Decoder;
using test::LoadBytes;
using test::OracleCase;

// The warning expected whenever the data or the palette block ends early.
const std::string kDamaged = "PCX data is damaged or incomplete; the part that could not be read is left blank.";

// ---- files written by other programs -------------------------------------------------------

// Header bytes: planes (65), bits per plane (3) and encoding (2).
test::HeaderBytes PcxLayout(std::uint8_t planes, std::uint8_t bits, std::uint8_t encoding) {
    // These offsets match MakePcx's layout: byte 2 is the encoding, byte 3 the bits per plane and
    // byte 65 the plane count.
    return {{65, planes}, {3, bits}, {2, encoding}};
}

// Each file written by the cases' commands has a 128-byte header.
const test::OracleTable kWritten{.FileName = "out.pcx", .Tools = {"/usr/bin/ppmtopcx"}, .HeaderSize = 128};

class WrittenPcx : public testing::TestWithParam<OracleCase> {};

// Runs one case: the file its command writes is expected to have the case's header layout and
// pixel format, and to read like the named decoder.
TEST_P(WrittenPcx, MatchesIndependentDecoder) { test::ExpectReadsLikeOracle<TPCXGraphic>(kWritten, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Pcx, WrittenPcx,
    testing::Values(
        OracleCase{"Mono", "ppmtopgm $SRC | pgmtopbm | ppmtopcx > $OUT", PcxLayout(1, 1, 1), pf1bit, Decoder::Netpbm},
        OracleCase{"FourColoursPacked", "pnmquant 4 $SRC | ppmtopcx -packed > $OUT", PcxLayout(1, 2, 1), pf4bit,
                   Decoder::Netpbm},
        OracleCase{"SixteenColoursPacked", "pnmquant 16 $SRC | ppmtopcx -packed > $OUT", PcxLayout(1, 4, 1), pf4bit,
                   Decoder::Netpbm},
        OracleCase{"SixteenColoursPlanes", "pnmquant 16 $SRC | ppmtopcx -planes 4 > $OUT", PcxLayout(4, 1, 1), pf4bit,
                   Decoder::Netpbm},
        OracleCase{"SixteenColoursPlanesMagick", "pnmquant 16 $SRC | ppmtopcx -planes 4 > $OUT", PcxLayout(4, 1, 1),
                   pf4bit, Decoder::ImageMagick},
        OracleCase{"Palette8", "/usr/bin/convert $SRC -type Palette $OUT", PcxLayout(1, 8, 1), pf8bit,
                   Decoder::ImageMagick},
        OracleCase{"Palette8Netpbm", "pnmquant 256 $SRC | ppmtopcx -8bit > $OUT", PcxLayout(1, 8, 1), pf8bit,
                   Decoder::Netpbm},
        OracleCase{"Grey8", "ppmtopgm $SRC | ppmtopcx > $OUT", PcxLayout(1, 8, 1), pf8bit, Decoder::Pillow},
        OracleCase{"TrueColour", "/usr/bin/convert $SRC -type TrueColor $OUT", PcxLayout(3, 8, 1), pf24bit,
                   Decoder::ImageMagick},
        OracleCase{"TrueColourPillow", "/usr/bin/convert $SRC -type TrueColor $OUT", PcxLayout(3, 8, 1), pf24bit,
                   Decoder::Pillow},
        OracleCase{"TrueColourNetpbm", "ppmtopcx -24bit $SRC > $OUT", PcxLayout(3, 8, 1), pf24bit, Decoder::Netpbm},
        OracleCase{"TrueColourUncompressed", "/usr/bin/convert $SRC -type TrueColor -compress none $OUT", PcxLayout(3,
                   8, 0), pf24bit, Decoder::ImageMagick}),
    test::OracleCaseName);

// ---- hand-made files -----------------------------------------------------------------------

struct Header {
    // The defaults describe a version 5, uncompressed, 8-bit, one-plane file of 1 x 1 pixels,
    // since XMax and YMax are inclusive, with 2 bytes per row.
    std::uint8_t Manufacturer = 10, Version = 5, Encoding = 0, Bits = 8;
    std::uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    Bytes Palette16 = Bytes(48);
    std::uint8_t Planes = 1;
    std::uint16_t BytesPerLine = 2, PaletteInfo = 1;
};

// The header sums to 128 bytes: 4 single bytes, six 16-bit fields (the DPI pair fixed at 72), the
// 48-byte palette, a zero, the planes, two 16-bit fields and 58 fill bytes. Pixel data then
// follows from offset 128.
Bytes MakePcx(const Header& h, const Bytes& data, const Bytes& tail = {}) {
    ByteWriter w;
    w.U8(h.Manufacturer).U8(h.Version).U8(h.Encoding).U8(h.Bits);
    w.U16LE(h.XMin).U16LE(h.YMin).U16LE(h.XMax).U16LE(h.YMax).U16LE(72).U16LE(72);
    w.Append(h.Palette16).U8(0).U8(h.Planes).U16LE(h.BytesPerLine).U16LE(h.PaletteInfo).Fill(58);
    return std::move(w.Append(data).Append(tail)).Data();
}

// The 769-byte palette block of 8-bit files: entry i is (i, 255 - i, 7).
Bytes PaletteBlock(std::uint8_t marker = 12) {
    ByteWriter w;
    w.U8(marker);
    // After the marker come 256 entries of red, green and blue, 768 bytes in all.
    for (int i = 0; i < 256; ++i) w.U8(i).U8(255 - i).U8(7);
    return std::move(w).Data();
}

TEST(PcxReader, DpiFieldsGiveTheResolution) {
    Bytes file = MakePcx({.XMax = 1}, {1, 2});
    // Offsets 12 and 14 hold the DPI pair written as 72 by MakePcx, here replaced by 300 and 150.
    SetU16LE(file, 12, 300);
    SetU16LE(file, 14, 150);
    TPCXGraphic pcx;
    test::LoadOrThrow(pcx, file);
    EXPECT_EQ(pcx.Metadata().Resolution, (TResolution{300, 150, TResolutionUnit::Inch}));
    // Writers that leave the fields 0 state nothing.
    SetU16LE(file, 14, 0);
    test::LoadOrThrow(pcx, file);
    EXPECT_FALSE(pcx.Metadata().Resolution.Known());
}

TEST(PcxReader, FourPlanesOfOneBitCombineIntoIndices) {
    // 8 pixels, one byte per plane: pixel 0 has bits in planes 0 and 3 (index 9), pixel 7 in
    // all planes (15), pixel 1 in plane 1 only (2).
    Bytes palette(48);
    // Only red is set, 16 per index, so index 9 shows as red 144.
    for (int i = 0; i < 16; ++i) palette[3 * i] = static_cast<std::uint8_t>(i * 16);
    TPCXGraphic pcx;
    // The bytes are plane 0 to plane 3, and bit 7 is pixel 0. Pixel 0 has planes 0 and 3, giving 1
    // + 8 = 9. Pixel 7 has all four, giving 15.
    ASSERT_EQ(LoadBytes(pcx, MakePcx({.Bits = 1, .XMax = 7, .Palette16 = palette, .Planes = 4, .BytesPerLine = 1},
                                     {0x81, 0x41, 0x01, 0x81}))
                  .Error,
              "");
    ASSERT_EQ(pcx.PixelFormat(), pf4bit);
    const std::uint8_t* line = pcx.ScanLine(0);
    // Packed two pixels per byte, high nibble first: 9 and 2, then four zero pixels, then 0 and
    // 15.
    EXPECT_EQ((Bytes{line, line + 4}), (Bytes{0x92, 0x00, 0x00, 0x0F}));
    EXPECT_EQ(pcx.Pixel(0, 0), RGB(144, 0, 0));
}

TEST(PcxReader, TwoBitIndicesWidenToFourBits) {
    // Indices 0, 1, 2, 3; palette entries 0-3 red 10, 20, 30, 40.
    Bytes palette(48);
    // With 0x1B = 00 01 10 11 the indices are 0 to 3. Each is multiplied by 5 to reach the palette
    // entry holding its colour, so the colours still read as red 10 to 40.
    for (int i = 0; i < 4; ++i) palette[3 * i] = static_cast<std::uint8_t>(10 * (i + 1));
    TPCXGraphic pcx;
    ASSERT_EQ(LoadBytes(pcx, MakePcx({.Bits = 2, .XMax = 3, .Palette16 = palette}, {0x1B, 0})).Error, "");
    ASSERT_EQ(pcx.PixelFormat(), pf4bit);
    EXPECT_EQ(pcx.ScanLine(0)[0], 0x05);  // 0 and 1 -> 0 and 5
    EXPECT_EQ(pcx.ScanLine(0)[1], 0xAF);  // 2 and 3 -> 10 and 15
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pcx.Pixel(x, 0), RGB(10 * (x + 1), 0, 0)) << x;
}

TEST(PcxReader, PalettesByVersionAndPaletteInformation) {
    using Entries = std::vector<std::pair<std::size_t, TPaletteEntry>>;  // index, colour
    struct Case {
        const char* Name;
        Bytes File;
        Entries Expected;
    };
    Bytes header16(48);
    // Only entry 0 of the header palette is set. That is why the 4-bit case expects entry 1 to be
    // black.
    header16[0] = 1, header16[1] = 2, header16[2] = 3;
    // The 16 grey levels step by 17, so that 15 × 17 reaches 255.
    const Entries grey16 = {{0, {0, 0, 0, 0}}, {1, {17, 17, 17, 0}}, {15, {255, 255, 255, 0}}};
    const Entries grey256 = {{0, {0, 0, 0, 0}}, {1, {1, 1, 1, 0}}, {255, {255, 255, 255, 0}}};
    const Entries vga = {{0, Vga16Palette()[0]}, {1, Vga16Palette()[1]}, {15, Vga16Palette()[15]}};
    // The cases show the precedence. Version 3 takes the VGA palette even when the file has a
    // palette block. A present block wins over grey palette information. One-bit files are black
    // and white whatever the header palette holds.
    const Case cases[] = {
        {"4-bit, header palette", MakePcx({.Bits = 4, .Palette16 = header16}, {0, 0}),
         {{0, {1, 2, 3, 0}}, {1, {0, 0, 0, 0}}}},
        {"4-bit, grey", MakePcx({.Bits = 4, .Palette16 = header16, .PaletteInfo = 2}, {0, 0}), grey16},
        {"4-bit, version 3", MakePcx({.Version = 3, .Bits = 4, .Palette16 = header16}, {0, 0}), vga},
        {"8-bit, palette block", MakePcx({}, {0, 0}, PaletteBlock()),
         {{0, {0, 255, 7, 0}}, {1, {1, 254, 7, 0}}, {255, {255, 0, 7, 0}}}},
        {"8-bit, grey without block", MakePcx({.PaletteInfo = 2}, {0, 0}), grey256},
        {"8-bit, grey but block present", MakePcx({.PaletteInfo = 2}, {0, 0}, PaletteBlock()), {{0, {0, 255, 7, 0}}}},
        {"8-bit, version 3", MakePcx({.Version = 3}, {0, 0}, PaletteBlock()), vga},
        {"1-bit, black and white", MakePcx({.Version = 3, .Bits = 1, .Palette16 = header16}, {0, 0}),
         {{0, {0, 0, 0, 0}}, {1, {255, 255, 255, 0}}}},
    };
    for (const Case& c : cases) {
        TPCXGraphic pcx;
        ASSERT_EQ(LoadBytes(pcx, c.File).Error, "") << c.Name;
        for (const auto& [index, entry] : c.Expected) {
            ASSERT_LT(index, pcx.Palette().size()) << c.Name;
            EXPECT_EQ(pcx.Palette()[index], entry) << c.Name << " entry " << index;
        }
    }
}

TEST(PcxReader, ColourFileWithoutItsPaletteBlockWarns) {
    // A 256-colour file of version 5 ends with its palette block; without it (a file cut
    // short) its colours are lost. Grey files and version 3 files need no block.
    const Bytes block = PaletteBlock();
    struct Case {
        const char* Name;
        Bytes File;
        bool Damaged;
    };
    const Case cases[] = {
        {"with its block", MakePcx({}, {0, 0}, block), false},
        {"block missing", MakePcx({}, {0, 0}), true},
        {"block cut in half", MakePcx({}, {0, 0}, Bytes(block.begin(), block.begin() + 385)), true},
        {"grey, no block", MakePcx({.PaletteInfo = 2}, {0, 0}), false},
        {"version 3, no block", MakePcx({.Version = 3}, {0, 0}), false},
    };
    for (const Case& c : cases) {
        TPCXGraphic pcx;
        const auto outcome = LoadBytes(pcx, c.File);
        EXPECT_EQ(outcome.Error, "") << c.Name;
        EXPECT_EQ(outcome.Warnings, c.Damaged ? std::vector<std::string>{kDamaged} : std::vector<std::string>{}) << c.Name;
    }
}

TEST(PcxReader, PaletteBlockIsNotPixelData) {
    // Uncompressed 2 x 1 file with the palette block: the pixels are the two bytes before it.
    TPCXGraphic pcx;
    // The block follows the pixels 3 and 200. Entry i of the block is (i, 255 - i, 7), which gives
    // the expected colours.
    ASSERT_EQ(LoadBytes(pcx, MakePcx({.XMax = 1}, {3, 200}, PaletteBlock())).Error, "");
    EXPECT_EQ(pcx.Pixel(0, 0), RGB(3, 252, 7));
    EXPECT_EQ(pcx.Pixel(1, 0), RGB(200, 55, 7));
}

TEST(PcxReader, ReadProperties) {
    TPCXGraphic pcx;
    // The extents are inclusive: X from 10 to 19 gives width 10, Y from 5 to 7 gives height 3.
    // Three planes of 8 bits make 24-bit RGB. No pixel data is needed, since only the header is
    // read.
    TMemoryStream stream(MakePcx({.Encoding = 1, .XMin = 10, .YMin = 5, .XMax = 19, .YMax = 7, .Planes = 3,
                                  .BytesPerLine = 10},
                                 {}));
    ASSERT_TRUE(pcx.ReadProperties(stream, 0));
    const TImageProperties& p = pcx.ImageProperties();
    EXPECT_EQ(p.ImageWidth, 10);
    EXPECT_EQ(p.ImageHeight, 3);
    EXPECT_EQ(p.SampleCount, 3);
    EXPECT_EQ(p.SampleBits, 8);
    EXPECT_EQ(p.PixelBits, 24);
    EXPECT_EQ(p.PixelScheme, schRGB);
    EXPECT_EQ(p.CompressionKind, cmpRLE);
    EXPECT_EQ(p.HorzResolution, 72.0f);
}

TEST(PcxReader, CanLoadStream) {
    struct Case {
        const char* Name;
        Bytes File;
        bool Expected;
    };
    // Manufacturer 10 or 205 is accepted with version 3 or 5 and encoding 0 or 1. A header with no
    // data after it is refused.
    const Case cases[] = {
        {"PCX", MakePcx({}, {0, 0}), true},
        {"screen capture", MakePcx({.Manufacturer = 205}, {0, 0}), true},
        {"version 3", MakePcx({.Version = 3}, {0, 0}), true},
        {"version 4", MakePcx({.Version = 4}, {0, 0}), false},
        {"encoding 2", MakePcx({.Encoding = 2}, {0, 0}), false},
        {"manufacturer 12", MakePcx({.Manufacturer = 12}, {0, 0}), false},
        {"header only", MakePcx({}, {}), false},
    };
    for (const Case& c : cases) {
        TMemoryStream stream(c.File);
        EXPECT_EQ(TPCXGraphic::CanLoadStream(stream), c.Expected) << c.Name;
        // The check must leave the stream where it found it, whatever it answers.
        EXPECT_EQ(stream.Position(), 0) << c.Name;
    }
}

TEST(PcxReader, UnknownManufacturerLoadsNothing) {
    TPCXGraphic pcx;
    // The size set beforehand shows that the load clears the picture rather than leaving it as it
    // was.
    pcx.SetSize(5, 5);
    const auto outcome = LoadBytes(pcx, MakePcx({.Manufacturer = 11}, {0, 0}));
    EXPECT_EQ(outcome.Error, "");
    EXPECT_TRUE(pcx.Empty());
}

// ---- damaged files -------------------------------------------------------------------------

TEST(PcxReader, DataThatEndsEarlyLoadsTheRowsItHolds) {
    // 3 x 4 pixels, 8 bits, rows of 4 bytes; the data holds rows 0 and 1 and half of row 2.
    struct Case {
        const char* Name;
        Bytes File;
    };
    // In the run-length data, 0xC3 is a run of three copies of the next byte, and a byte below
    // 0xC0 is itself a pixel. So 0xC3 1 0 is one row of 1, 1, 1 and a padding 0. In the third case
    // the palette block after the data must not be taken for the missing rows.
    const Case cases[] = {
        {"uncompressed", MakePcx({.XMax = 2, .YMax = 3, .BytesPerLine = 4}, {1, 1, 1, 0, 2, 2, 2, 0, 3, 3})},
        {"run-length", MakePcx({.Encoding = 1, .XMax = 2, .YMax = 3, .BytesPerLine = 4}, {0xC3, 1, 0, 0xC3, 2, 0, 3, 3})},
        {"run-length with palette block",
         MakePcx({.Encoding = 1, .XMax = 2, .YMax = 3, .BytesPerLine = 4}, {0xC3, 1, 0, 0xC3, 2, 0, 3, 3}, PaletteBlock())},
    };
    for (const Case& c : cases) {
        TPCXGraphic pcx;
        const auto outcome = LoadBytes(pcx, c.File);
        EXPECT_EQ(outcome.Error, "") << c.Name;
        EXPECT_EQ(outcome.Warnings, std::vector<std::string>{kDamaged}) << c.Name;
        ASSERT_EQ(pcx.Height(), 4) << c.Name;
        EXPECT_EQ(pcx.ScanLine(0)[2], 1) << c.Name;
        EXPECT_EQ(pcx.ScanLine(1)[0], 2) << c.Name;
        // The rows the data lacks keep the fresh surface's white (the palette's nearest entry).
        const std::uint8_t white = NearestPaletteIndex(pcx.Palette(), 255, 255, 255);
        for (int y : {2, 3}) EXPECT_EQ(pcx.ScanLine(y)[0], white) << c.Name << " row " << y;
    }
}

TEST(PcxReader, BadHeadersEndWithOneClearError) {
    const std::string invalid = "Cannot load image. Invalid or unexpected PCX or SCR image format.";
    const std::string colour = "Invalid color format in PCX file.";
    struct Case {
        const char* Name;
        Bytes File;
        std::string Expected;
    };
    // The header cases are checked in turn: plane counts and bit depths the reader does not take,
    // a maximum below its minimum (YMin 1 against the default YMax 0), and a width of 10 pixels
    // against 8 bytes per row. Each ends in the exception's message, not in a partial picture.
    const Case cases[] = {
        {"short header", Bytes{10, 5, 1, 8, 0, 0}, "Stream read error in PCX file."},
        {"two planes of 8 bits", MakePcx({.Planes = 2}, Bytes(4)), colour},
        {"three planes of 1 bit", MakePcx({.Bits = 1, .Planes = 3}, Bytes(4)), colour},
        {"four planes of 8 bits", MakePcx({.Planes = 4}, Bytes(8)), colour},
        {"16 bits", MakePcx({.Bits = 16}, Bytes(4)), colour},
        {"no planes", MakePcx({.Planes = 0}, Bytes(4)), colour},
        {"X maximum below minimum", MakePcx({.XMin = 5, .XMax = 3}, Bytes(4)), invalid},
        {"Y maximum below minimum", MakePcx({.YMin = 1}, Bytes(4)), invalid},
        {"rows shorter than the width", MakePcx({.XMax = 9, .BytesPerLine = 8}, Bytes(8)), invalid},
        // 65536 x 65536 pixels promised by a few bytes: refused before any allocation.
        {"huge", MakePcx({.Encoding = 1, .XMax = 65535, .YMax = 65535, .BytesPerLine = 65535}, {0xFF, 0}), invalid},
    };
    for (const Case& c : cases) {
        TPCXGraphic pcx;
        EXPECT_EQ(LoadBytes(pcx, c.File).Error, c.Expected) << c.Name;
    }
}

// Valid files of every layout, cut short or with bytes overwritten at random: each load either
// succeeds or ends with the library's exception (AddressSanitizer builds check the accesses).
TEST(PcxReader, MutatedFilesFailCleanly) {
    // The seeds are: 8-bit run-length with a block (rows of 6: a run of 9s, literals 1 to 6, then
    // two runs of three); four planes of 1 bit, 13 pixels wide, 8 bytes a row; three planes of 8
    // bits, 12 bytes a row; and an uncompressed 2-bit file, 10 pixels wide in 4-byte rows.
    const std::vector<Bytes> seeds = {
        MakePcx({.Encoding = 1, .XMax = 5, .YMax = 2, .BytesPerLine = 6}, {0xC6, 9, 1, 2, 3, 4, 5, 6, 0xC3, 7, 0xC3, 8},
                PaletteBlock()),
        MakePcx({.Encoding = 1, .Bits = 1, .XMax = 12, .YMax = 1, .Planes = 4, .BytesPerLine = 2},
                {0xC8, 0x55, 0xC8, 0xAA}),
        MakePcx({.Encoding = 1, .XMax = 3, .YMax = 1, .Planes = 3, .BytesPerLine = 4}, {0xCC, 1, 0xCC, 2}),
        MakePcx({.Bits = 2, .XMax = 9, .YMax = 1, .BytesPerLine = 4}, {1, 2, 3, 4, 5, 6, 7, 8}),
    };
    // Both counts must grow, so the mutations reach the error paths as well as the successful
    // loads.
    int loaded = 0, refused = 0;
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 17, .Rounds = 400, .MaxEdits = 4}, [&](const test::DamagedCopy& copy) {
        TPCXGraphic pcx;
        (LoadBytes(pcx, copy.File).Error.empty() ? loaded : refused)++;
    });
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
