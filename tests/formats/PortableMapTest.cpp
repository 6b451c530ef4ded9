// TPPMGraphic: every portable map kind, text and binary, with maximum values from 15 to 65535,
// written by netpbm and ImageMagick and read pixel by pixel against them; hand-made headers,
// scaling and damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::AsBytes;
using test::Bytes;
using test::Decoder;
using test::LeadingBytes;
using test::LoadBytes;
using test::OracleCase;
using namespace std::string_literals;

// The only warning a map that ends early may raise; the load itself still succeeds.
const std::string kDamaged = "PPM data is damaged or incomplete; the part that could not be read is left blank.";

// ---- files written by other programs -------------------------------------------------------

// netpbm's pamtopnm turns every kind into a binary map, which is read with its maximum value
// applied as value x 255 / maximum, rounded.
const test::OracleTable kWritten{.FileName = "out.pnm",
                                 .Tools = {"/usr/bin/pnmtoplainpnm"},
                                 .HeaderSize = 2,
                                 .Options = [](const OracleCase& c) {
                                     // Netpbm decodes through pamtopnm, and the other decoders get
                                     // no extra step.
                                     return test::DecodeOptions{.Extra = c.Oracle == Decoder::Netpbm ? "pamtopnm" : ""};
                                 }};

class WrittenMap : public testing::TestWithParam<OracleCase> {};

// Writes the case's file with its command, checks the leading bytes and pixel format, then
// compares every pixel with the case's decoder.
TEST_P(WrittenMap, MatchesIndependentDecoder) { test::ExpectReadsLikeOracle<TPPMGraphic>(kWritten, GetParam()); }

// $SRC16 is the source with 16-bit samples, used wherever the maximum exceeds 255. Grey maps read
// as pf8bit even at 65535, and colour maps as pf24bit.
INSTANTIATE_TEST_SUITE_P(
    PortableMap, WrittenMap,
    testing::Values(
        OracleCase{"P1", "ppmtopgm $SRC | pgmtopbm | pnmtoplainpnm > $OUT", LeadingBytes("P1"), pf1bit,
                   Decoder::Netpbm},
        // Digits without white space between them are pixels all the same.
        OracleCase{"P1Packed", "ppmtopgm $SRC | pgmtopbm | pnmtoplainpnm | sed '3,$s/ //g' > $OUT", LeadingBytes("P1"),
                   pf1bit, Decoder::Netpbm},
        OracleCase{"P4", "ppmtopgm $SRC | pgmtopbm > $OUT", LeadingBytes("P4"), pf1bit, Decoder::Netpbm},
        OracleCase{"P4Magick", "ppmtopgm $SRC | pgmtopbm > $OUT", LeadingBytes("P4"), pf1bit, Decoder::ImageMagick},
        OracleCase{"P2Max15", "ppmtopgm $SRC | pamdepth 15 | pnmtoplainpnm > $OUT", LeadingBytes("P2"), pf8bit,
                   Decoder::Netpbm},
        OracleCase{"P2Max255", "ppmtopgm $SRC | pnmtoplainpnm > $OUT", LeadingBytes("P2"), pf8bit, Decoder::Netpbm},
        OracleCase{"P2Max1000", "ppmtopgm $SRC16 | pamdepth 1000 | pnmtoplainpnm > $OUT", LeadingBytes("P2"), pf8bit,
                   Decoder::Netpbm},
        OracleCase{"P2Max65535", "ppmtopgm $SRC16 | pnmtoplainpnm > $OUT", LeadingBytes("P2"), pf8bit, Decoder::Netpbm},
        OracleCase{"P5Max15", "ppmtopgm $SRC | pamdepth 15 > $OUT", LeadingBytes("P5"), pf8bit, Decoder::Netpbm},
        OracleCase{"P5Max255", "ppmtopgm $SRC > $OUT", LeadingBytes("P5"), pf8bit, Decoder::Netpbm},
        OracleCase{"P5Max255Magick", "/usr/bin/convert $SRC -colorspace gray pgm:$OUT", LeadingBytes("P5"), pf8bit,
                   Decoder::ImageMagick},
        OracleCase{"P5Max1000", "ppmtopgm $SRC16 | pamdepth 1000 > $OUT", LeadingBytes("P5"), pf8bit, Decoder::Netpbm},
        OracleCase{"P5Max65535", "ppmtopgm $SRC16 > $OUT", LeadingBytes("P5"), pf8bit, Decoder::Netpbm},
        OracleCase{"P3Max15", "pamdepth 15 $SRC | pnmtoplainpnm > $OUT", LeadingBytes("P3"), pf24bit, Decoder::Netpbm},
        OracleCase{"P3Max255", "pnmtoplainpnm $SRC > $OUT", LeadingBytes("P3"), pf24bit, Decoder::Netpbm},
        OracleCase{"P3Max255Magick", "/usr/bin/convert $SRC -compress none ppm:$OUT", LeadingBytes("P3"), pf24bit,
                   Decoder::ImageMagick},
        OracleCase{"P3Max1000", "pamdepth 1000 $SRC16 | pnmtoplainpnm > $OUT", LeadingBytes("P3"), pf24bit,
                   Decoder::Netpbm},
        OracleCase{"P3Max65535", "pnmtoplainpnm $SRC16 > $OUT", LeadingBytes("P3"), pf24bit, Decoder::Netpbm},
        OracleCase{"P6Max15", "pamdepth 15 $SRC > $OUT", LeadingBytes("P6"), pf24bit, Decoder::Netpbm},
        OracleCase{"P6Max255", "cp $SRC $OUT", LeadingBytes("P6"), pf24bit, Decoder::Netpbm},
        OracleCase{"P6Max255Magick", "cp $SRC $OUT", LeadingBytes("P6"), pf24bit, Decoder::ImageMagick},
        OracleCase{"P6Max255Pillow", "cp $SRC $OUT", LeadingBytes("P6"), pf24bit, Decoder::Pillow},
        OracleCase{"P6Max1000", "pamdepth 1000 $SRC16 > $OUT", LeadingBytes("P6"), pf24bit, Decoder::Netpbm},
        OracleCase{"P6Max65535", "cp $SRC16 $OUT", LeadingBytes("P6"), pf24bit, Decoder::Netpbm}),
    test::OracleCaseName);

// ---- hand-made files -----------------------------------------------------------------------

// Grey levels (or red, green, blue per pixel) of one row of the surface.
std::vector<int> Row(const TPPMGraphic& map, int y = 0) {
    // The surface decode has 3 bytes per pixel, so pixel x of row y starts at 3 x (y x Width + x).
    const auto pixels = test::SurfacePixels(map);
    std::vector<int> values;
    for (int x = 0; x < map.Width(); ++x) {
        const std::uint8_t* p = &pixels.Pixels[3 * static_cast<std::size_t>(y * map.Width() + x)];
        // Colour maps give three values per pixel; grey and bitmap maps give the first byte only.
        if (map.PixelFormat() == pf24bit)
            values.insert(values.end(), {p[0], p[1], p[2]});
        else
            values.push_back(p[0]);
    }
    return values;
}

TEST(PortableMapReader, SamplesAreScaledByTheMaximumValue) {
    struct Case {
        const char* Name;
        std::string File;
        std::vector<int> Expected;
    };
    // Worked through the formula: 7 of 15 gives (1785 + 7) / 15 = 119; binary 0x08 of 15 gives
    // 2047 / 15 = 136; 0x01F4 = 500 of 1000 gives 128000 / 1000 = 128. A maximum of 256 needs two
    // bytes per sample, so 0x0001 gives 383 / 256 = 1. 9 above the maximum of 1, and 0x03E9 = 1001
    // above 1000, both give 255.
    const Case cases[] = {
        // (v x 255 + max / 2) / max; samples above the maximum count as the maximum.
        {"text grey, maximum 15", "P2\n4 1\n15\n15 7 0 20\n", {255, 119, 0, 255}},
        {"text grey above 255", "P2\n2 1\n255\n300 255\n", {255, 255}},
        {"text colour, maximum 1", "P3 2 1 1\n1 0 1 0 1 9\n", {255, 0, 255, 0, 255, 255}},
        {"binary grey, maximum 15", std::string("P5 3 1 15\n") + "\x0F\x08\xF0"s, {255, 136, 255}},
        {"binary grey, maximum 1000", std::string("P5 3 1 1000\n") + "\x03\xE8\x01\xF4\x03\xE9"s, {255, 128, 255}},
        {"binary colour, maximum 65535", std::string("P6 1 1 65535\n") + "\xFF\xFF\x80\x00\x00\x80"s, {255, 128, 0}},
        {"binary colour, maximum 256", std::string("P6 1 1 256\n") + "\x01\x00\x00\x80\x00\x01"s, {255, 128, 1}},
    };
    for (const Case& c : cases) {
        TPPMGraphic map;
        const auto outcome = LoadBytes(map, AsBytes(c.File));
        ASSERT_EQ(outcome.Error, "") << c.Name;
        EXPECT_TRUE(outcome.Warnings.empty()) << c.Name;
        EXPECT_EQ(Row(map), c.Expected) << c.Name;
    }
}

TEST(PortableMapReader, HeaderLayouts) {
    struct Case {
        const char* Name;
        std::string File;
        int Width, Height;
        std::vector<int> Expected;  // first row
    };
    // In bitmaps a 1 is black (0) and a 0 is white (255). In P4 each row is padded to whole bytes,
    // so 10 pixels take 2 bytes: 0xA0 0x40 gives the bits 1010000001 for the first row.
    const Case cases[] = {
        {"text bitmap with comment", "P1\n# made by hand\n3 2\n1 0 1\n0 1 0\n", 3, 2, {0, 255, 0}},
        {"digits written together", "P1\n3 2\n101010", 3, 2, {0, 255, 0}},
        {"header on one line", std::string("P6 2 1 255\n") + "\xFF\x00\x00\x00\x00\xFF"s, 2, 1, {255, 0, 0, 0, 0, 255}},
        {"comments between numbers", "P2 # grey\n2 # width\n1\n# maximum next\n255\n7 9", 2, 1, {7, 9}},
        {"comment right after the magic", "P2#c\n1 1 255 4\n", 1, 1, {4}},
        {"last number at the end of the file", "P2\n2 1\n255\n1 2", 2, 1, {1, 2}},
        {"binary bitmap, 10 pixels a row", std::string("P4\n10 2\n") + "\xA0\x40\xFF\xC0"s, 10, 2,
         {0, 255, 0, 255, 255, 255, 255, 255, 255, 0}},
        {"carriage returns", "P2\r\n1 1\r\n255\r\n33\r\n", 1, 1, {33}},
    };
    for (const Case& c : cases) {
        TPPMGraphic map;
        const auto outcome = LoadBytes(map, AsBytes(c.File));
        ASSERT_EQ(outcome.Error, "") << c.Name;
        EXPECT_TRUE(outcome.Warnings.empty()) << c.Name;
        ASSERT_EQ(map.Width(), c.Width) << c.Name;
        ASSERT_EQ(map.Height(), c.Height) << c.Name;
        EXPECT_EQ(Row(map), c.Expected) << c.Name;
    }
}

TEST(PortableMapReader, ReadPropertiesAndCanLoadStream) {
    struct PropertiesCase {
        std::string File;
        TPixelScheme Scheme;
        std::uint8_t Bits, Count;
    };
    // Maps up to a maximum of 255 report 8-bit samples, and larger maximums (1000, 65535) report
    // 16. Bitmaps and grey maps are indexed with one sample, and colour maps are RGB with three.
    const PropertiesCase properties[] = {
        {"P1 5 3\n", schIndexed, 1, 1},  {"P4 5 3\n", schIndexed, 1, 1},   {"P5 5 3 255\n", schIndexed, 8, 1},
        {"P2 5 3 1000\n", schIndexed, 16, 1}, {"P6 5 3 255\n", schRGB, 8, 3}, {"P3 5 3 65535\n", schRGB, 16, 3},
    };
    for (const PropertiesCase& c : properties) {
        TPPMGraphic map;
        TMemoryStream stream(AsBytes(c.File));
        // ReadProperties reads only the header, so the cases need no pixel data.
        ASSERT_TRUE(map.ReadProperties(stream, 0)) << c.File;
        const TImageProperties& p = map.ImageProperties();
        EXPECT_EQ(p.ImageWidth, 5) << c.File;
        EXPECT_EQ(p.ImageHeight, 3) << c.File;
        EXPECT_EQ(p.PixelScheme, c.Scheme) << c.File;
        EXPECT_EQ(p.SampleBits, c.Bits) << c.File;
        EXPECT_EQ(p.SampleCount, c.Count) << c.File;
        EXPECT_EQ(p.PixelBits, c.Bits * c.Count) << c.File;
        EXPECT_EQ(p.CompressionKind, cmpNone) << c.File;
    }
    TPPMGraphic map;
    TMemoryStream notMap(AsBytes("GIF89a......"));
    EXPECT_FALSE(map.ReadProperties(notMap, 0));

    // Only P1 to P6 in upper case count. A header without white space after its last number is
    // refused.
    const std::pair<std::string, bool> contents[] = {
        {"P6 1 1 255\nabc", true}, {"P1\n1 1\n1\n\n\n\n", true}, {"P7 1 1 255\nabc", false},
        {"p6 1 1 255\nabc", false}, {"P6 1 1 255", false},
    };
    for (const auto& [file, expected] : contents) {
        TMemoryStream stream(AsBytes(file));
        EXPECT_EQ(TPPMGraphic::CanLoadStream(stream), expected) << file;
        // Probing must leave the stream where it started, whether it answers true or false.
        EXPECT_EQ(stream.Position(), 0) << file;
    }
}

TEST(PortableMapReader, OtherKindsLoadNothing) {
    // PAM (P7) and an unknown digit load without error but leave the map empty.
    for (const char* file : {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", "P0 1 1 255\n\x01"}) {
        TPPMGraphic map;
        const auto outcome = LoadBytes(map, AsBytes(file));
        EXPECT_EQ(outcome.Error, "") << file;
        EXPECT_TRUE(map.Empty()) << file;
    }
}

// ---- damaged files -------------------------------------------------------------------------

TEST(PortableMapReader, MapsThatEndEarlyKeepWhatTheyHold) {
    struct Case {
        const char* Name;
        std::string File;
        std::vector<int> FirstRow, LastRow;  // the last row is missing: fresh white
    };
    // Only complete pixels are kept, and everything after is white. P6 2 x 2 needs 12 bytes and
    // gets 7, so the 7th byte starts a pixel that stays white. P4 9 x 2 takes 2 bytes a row, so
    // 0xFF gives 8 black pixels and the 9th stays white.
    const Case cases[] = {
        {"binary colour", std::string("P6 2 2 255\n") + "\x01\x02\x03\x04\x05\x06\x07"s, {1, 2, 3, 4, 5, 6},
         {255, 255, 255, 255, 255, 255}},
        {"binary grey, two bytes a sample", std::string("P5 2 2 65535\n") + "\xFF\xFF\x00\x00\x12"s, {255, 0}, {255, 255}},
        {"text grey", "P2 2 2 255\n1 2 3", {1, 2}, {3, 255}},
        {"text colour cut inside a pixel", "P3 1 2 255\n1 2 3 4 5", {1, 2, 3}, {255, 255, 255}},
        {"text bitmap", "P1 2 2 1 1 0", {0, 0}, {255, 255}},
        {"binary bitmap", std::string("P4 9 2\n") + "\x00\x00\xFF"s, {255, 255, 255, 255, 255, 255, 255, 255, 255},
         {0, 0, 0, 0, 0, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        TPPMGraphic map;
        const auto outcome = LoadBytes(map, AsBytes(c.File));
        ASSERT_EQ(outcome.Error, "") << c.Name;
        // Exactly one warning however much is missing.
        EXPECT_EQ(outcome.Warnings, std::vector<std::string>{kDamaged}) << c.Name;
        ASSERT_EQ(map.Height(), 2) << c.Name;
        EXPECT_EQ(Row(map), c.FirstRow) << c.Name;
        EXPECT_EQ(Row(map, 1), c.LastRow) << c.Name;
    }
}

TEST(PortableMapReader, BadHeadersEndWithOneClearError) {
    // Header faults end the load with one of these messages.
    const std::string invalid = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
    const std::string readError = "Stream read error in PPM file.";
    // An empty file or a header cut before its numbers end is a read error. A maximum of 0 or
    // 65536 is invalid, as is a width too large for the reader. A non-digit after P reports the
    // integer conversion's own message.
    const std::pair<std::string, std::string> cases[] = {
        {"", readError},
        {"P6\n2 ", readError},
        {"P5 2 2", readError},
        {"GIF89a", invalid},
        {"Px 1 1 255\n", "'x' is not a valid integer value"},
        {"P5 1 1 0\n\x01", invalid},
        {"P5 1 1 65536\n\x01\x01", invalid},
        {"P6 99999999999 1 255\n\x01", invalid},
        // 60000 x 60000 pixels promised by a few bytes: refused before any allocation.
        {"P6 60000 60000 255\n\x01\x02\x03", invalid},
    };
    for (const auto& [file, expected] : cases) {
        TPPMGraphic map;
        EXPECT_EQ(LoadBytes(map, AsBytes(file)).Error, expected) << file;
    }
}

TEST(PortableMapReader, MutatedFilesFailCleanly) {
    // Seeds cover the text bitmap, text colour with maximum 1000, binary colour with two bytes a
    // sample, and a padded binary bitmap.
    const std::vector<Bytes> seeds = {
        AsBytes("P1\n# c\n5 2\n1 0 1 0 1\n01010\n"),
        AsBytes("P3 2 2 1000\n1000 0 5 7 8 9\n1 2 3 999 998 997\n"),
        AsBytes(std::string("P6 2 2 65535\n") + std::string(24, '\x7F')),
        AsBytes(std::string("P4 11 2\n") + "\xAA\xBB\xCC\xDD"s),
    };
    int loaded = 0, refused = 0;
    // Fixed RNG seed 11, with 300 rounds of up to 3 edits each, so every run tests the same
    // damaged copies.
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 11, .Rounds = 300, .MaxEdits = 3}, [&](const test::DamagedCopy& copy) {
        TPPMGraphic map;
        (LoadBytes(map, copy.File).Error.empty() ? loaded : refused)++;
    });
    // Both counts must be positive, so the damage reaches both the loading path and the refusing
    // path.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
