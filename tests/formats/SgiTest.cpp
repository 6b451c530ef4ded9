// TSGIGraphic: files written by ImageMagick and netpbm in every channel count, sample width and
// storage, read pixel by pixel against their decoders; hand-made files for grey with alpha, row
// tables and damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::ByteWriter;
using test::Decoder;
using test::LoadBytes;
using test::OracleCase;
using test::TempDir;

// Each damaged case below expects exactly this one warning and no error.
const std::string kDamaged = "SGI data is damaged or incomplete; the part that could not be read is left blank.";

// ---- files written by other programs -------------------------------------------------------

// Header bytes: storage (2), bytes per sample (3) and channels (11).
test::HeaderBytes SgiLayout(std::uint8_t storage, std::uint8_t bytesPerSample, std::uint8_t channels) {
    // Each pair couples a header offset from the comment above with the byte expected there, which
    // LayoutByte reads back in the options below.
    return {{2, storage}, {3, bytesPerSample}, {11, channels}};
}

// 16-bit samples become 8 bits as value x 255 / 65535, truncated.
const test::OracleTable kWritten{
    .FileName = "out.sgi",
    .Tools = {"/usr/bin/pnmtosgi"},
    .HeaderSize = 512,
    .Options = [](const OracleCase& c) {
        // Four channels are compared only when the layout's channel byte is 4, so grey files are
        // compared as three channels; two bytes per sample asks for 16-bit depth, and Netpbm cases
        // name sgitopnm as the decoding step.
        return test::DecodeOptions{.Channels = c.LayoutByte(11) == 4 ? 4 : 3,
                                   .Depth = c.LayoutByte(3) == 2 ? 16 : 8,
                                   .Extra = c.Oracle == Decoder::Netpbm ? "sgitopnm" : ""};
    },
    .Adjust = test::NarrowTruncated};

class WrittenSgi : public testing::TestWithParam<OracleCase> {};

// Each case below goes through ExpectReadsLikeOracle with the kWritten table, which narrows 16-bit
// samples by truncation.
TEST_P(WrittenSgi, MatchesIndependentDecoder) { test::ExpectReadsLikeOracle<TSGIGraphic>(kWritten, GetParam()); }

// Each case gives a name, the command that writes the file from the source images, the header
// layout the file must show, the surface format expected and the decoder compared against; grey
// files read as 8-bit surfaces, and 16-bit colour files still as 24- or 32-bit ones.
INSTANTIATE_TEST_SUITE_P(
    Sgi, WrittenSgi,
    testing::Values(
        OracleCase{"Rgb", "/usr/bin/convert $SRC -compress none $OUT", SgiLayout(0, 1, 3), pf24bit,
                   Decoder::ImageMagick},
        OracleCase{"RgbRle", "/usr/bin/convert $SRC -compress RLE $OUT", SgiLayout(1, 1, 3), pf24bit,
                   Decoder::ImageMagick},
        OracleCase{"RgbNetpbm", "pnmtosgi -verbatim $SRC > $OUT", SgiLayout(0, 1, 3), pf24bit, Decoder::Netpbm},
        OracleCase{"RgbRleNetpbm", "pnmtosgi -rle $SRC > $OUT", SgiLayout(1, 1, 3), pf24bit, Decoder::Netpbm},
        OracleCase{"RgbRlePillow", "/usr/bin/convert $SRC -compress RLE $OUT", SgiLayout(1, 1, 3), pf24bit,
                   Decoder::Pillow},
        OracleCase{"Rgba", "/usr/bin/convert $SRCA -compress none $OUT", SgiLayout(0, 1, 4), pf32bit,
                   Decoder::ImageMagick},
        OracleCase{"RgbaRle", "/usr/bin/convert $SRCA -compress RLE $OUT", SgiLayout(1, 1, 4), pf32bit,
                   Decoder::ImageMagick},
        OracleCase{"Grey", "/usr/bin/convert $SRC -colorspace gray -compress none $OUT", SgiLayout(0, 1, 1), pf8bit,
                   Decoder::ImageMagick},
        OracleCase{"GreyRleNetpbm", "ppmtopgm $SRC | pnmtosgi -rle > $OUT", SgiLayout(1, 1, 1), pf8bit,
                   Decoder::Netpbm},
        OracleCase{"Rgb16", "/usr/bin/convert $SRC16 -compress none $OUT", SgiLayout(0, 2, 3), pf24bit,
                   Decoder::ImageMagick},
        OracleCase{"Rgb16Rle", "pnmtosgi -rle $SRC16 > $OUT", SgiLayout(1, 2, 3), pf24bit, Decoder::Netpbm},
        OracleCase{"Rgb16RleMagick", "pnmtosgi -rle $SRC16 > $OUT", SgiLayout(1, 2, 3), pf24bit, Decoder::ImageMagick},
        OracleCase{"Rgba16", "/usr/bin/convert $SRCA -depth 16 -compress none $OUT", SgiLayout(0, 2, 4), pf32bit,
                   Decoder::ImageMagick},
        OracleCase{"Grey16", "/usr/bin/convert $SRC16 -colorspace gray -compress none $OUT", SgiLayout(0, 2, 1), pf8bit,
                   Decoder::ImageMagick},
        OracleCase{"Grey16Rle", "ppmtopgm $SRC16 | pnmtosgi -rle > $OUT", SgiLayout(1, 2, 1), pf8bit, Decoder::Netpbm}),
    test::OracleCaseName);

// ---- hand-made files -----------------------------------------------------------------------

struct Header {
    // The defaults describe one verbatim pixel with three channels of one byte each.
    std::uint16_t Magic = 474;
    std::uint8_t Storage = 0, BytesPerSample = 1;
    std::uint16_t Dimension = 3, Width = 1, Height = 1, Channels = 3;
};

// The fields before the pad take 20 bytes (2 + 1 + 1 + 2 x 4 + 4 + 4), so padding by 512 - 20
// brings the header to 512 bytes; the second 32-bit field is the largest sample, 65535 for
// two-byte samples and 255 otherwise.
ByteWriter SgiHeader(const Header& h) {
    ByteWriter w;
    w.U16BE(h.Magic).U8(h.Storage).U8(h.BytesPerSample).U16BE(h.Dimension).U16BE(h.Width).U16BE(h.Height);
    w.U16BE(h.Channels).U32BE(0).U32BE(h.BytesPerSample == 2 ? 65535 : 255).Fill(512 - 20);
    return w;
}

// The data follows the header as stored, plane after plane, each plane bottom row first.
Bytes MakeSgi(const Header& h, const Bytes& data) { return std::move(SgiHeader(h).Append(data)).Data(); }

// A run-length file whose rows are given packed, in table order (row + channel x height); the
// rows are stored in the order given by storeOrder (indices into rows).
Bytes MakeRleSgi(Header h, const std::vector<Bytes>& rows, const std::vector<std::size_t>& storeOrder) {
    // Storage 1 is forced, whatever the caller set, since the tables written below only belong to
    // run-length files.
    h.Storage = 1;
    ByteWriter w = SgiHeader(h);
    const std::size_t tables = w.Size();
    // Two tables of one 32-bit entry per row follow the header, offsets first, then lengths; with
    // 3 rows the offsets sit at 512, 516 and 520, the lengths at 524, 528 and 532, and row data
    // starts at 536.
    w.Fill(8 * rows.size());
    for (std::size_t k : storeOrder) {
        // Each row's offset entry receives the writer's size before the row is appended, which is
        // where that row begins.
        w.PatchU32BE(tables + 4 * k, static_cast<std::uint32_t>(w.Size()));
        w.PatchU32BE(tables + 4 * (rows.size() + k), static_cast<std::uint32_t>(rows[k].size()));
        w.Append(rows[k]);
    }
    return std::move(w).Data();
}

// Planes come grey then alpha, each bottom row first, so the top scan line takes 40, 50, 60 with
// alpha 1, 2, 3, and each grey sample fills blue, green and red alike.
TEST(SgiReader, GreyWithAlphaKeepsBoth) {
    // 3 x 2, two channels: grey plane then alpha plane, bottom row first.
    const Bytes file = MakeSgi({.Width = 3, .Height = 2, .Channels = 2}, {10, 20, 30, 40, 50, 60, 255, 128, 0, 1, 2, 3});
    TSGIGraphic sgi;
    ASSERT_EQ(LoadBytes(sgi, file).Error, "");
    ASSERT_EQ(sgi.PixelFormat(), pf32bit);
    const std::uint8_t* top = sgi.ScanLine(0);
    EXPECT_EQ(Bytes(top, top + 12), (Bytes{40, 40, 40, 1, 50, 50, 50, 2, 60, 60, 60, 3}));
    const std::uint8_t* bottom = sgi.ScanLine(1);
    EXPECT_EQ(Bytes(bottom, bottom + 12), (Bytes{10, 10, 10, 255, 20, 20, 20, 128, 30, 30, 30, 0}));
    EXPECT_EQ(sgi.ImageProperties().PixelScheme, schGrayAlpha);
    // ImageMagick reads the grey plane alike (it ignores the alpha of such files).
    if (!test::HaveTool(test::kConvert)) return;
    TempDir dir;
    const auto want = test::MagickDecode(dir.Write("la.sgi", file));
    ASSERT_TRUE(want);
    EXPECT_EQ(test::FirstDifference(test::SurfacePixels(sgi), *want), "");
}

TEST(SgiReader, AlphaPlanesAreMarked) {
    // Alpha is marked full for two and four channels, the counts that carry an alpha plane.
    const TAlphaKind want[] = {TAlphaKind::None, TAlphaKind::Full, TAlphaKind::None, TAlphaKind::Full};
    for (std::uint16_t channels = 1; channels <= 4; ++channels) {
        TSGIGraphic sgi;
        ASSERT_EQ(LoadBytes(sgi, MakeSgi({.Channels = channels}, Bytes(channels, 9))).Error, "");
        EXPECT_EQ(sgi.Metadata().Alpha, want[channels - 1]) << channels << " channels";
    }
}

TEST(SgiReader, SixteenBitGreyWithAlpha) {
    // One pixel: grey 0x8000, alpha 0xFFFF, stored big-endian.
    TSGIGraphic sgi;
    // Samples narrow by truncation: 0x8000 is 32768, and 32768 x 255 / 65535 = 127.5, kept as 127;
    // 0xFFFF becomes 255.
    ASSERT_EQ(LoadBytes(sgi, MakeSgi({.BytesPerSample = 2, .Channels = 2}, {0x80, 0x00, 0xFF, 0xFF})).Error, "");
    ASSERT_EQ(sgi.PixelFormat(), pf32bit);
    EXPECT_EQ(Bytes(sgi.ScanLine(0), sgi.ScanLine(0) + 4), (Bytes{127, 127, 127, 255}));
}

TEST(SgiReader, RowsAreFoundThroughTheTable) {
    // 2 x 2 grey, rows stored top row first (reverse of table order); an 8-bit run and a copy.
    const std::vector<Bytes> rows = {{0x02, 7, 0}, {0x82, 1, 2, 0}};
    TSGIGraphic sgi;
    // Store order {1, 0} places the top row first in the file, so only the offsets show which row
    // is which.
    ASSERT_EQ(LoadBytes(sgi, MakeRleSgi({.Width = 2, .Height = 2, .Channels = 1}, rows, {1, 0})).Error, "");
    EXPECT_EQ(sgi.ScanLine(0)[0], 1);
    EXPECT_EQ(sgi.ScanLine(0)[1], 2);
    EXPECT_EQ(sgi.ScanLine(1)[0], 7);
    EXPECT_EQ(sgi.ScanLine(1)[1], 7);
    // A grey surface is indexed, and palette entry 7 holds 7 in each colour field.
    EXPECT_EQ(sgi.Palette()[7], (TPaletteEntry{7, 7, 7, 0}));
}

TEST(SgiReader, ReadPropertiesAndCanLoadStream) {
    TSGIGraphic sgi;
    // Only one data byte follows the header, which is all ReadProperties needs; 4 channels of 16
    // bits give 64 pixel bits, and storage 1 is reported as run-length.
    TMemoryStream stream(MakeSgi({.Storage = 1, .BytesPerSample = 2, .Width = 7, .Height = 5, .Channels = 4}, {0}));
    ASSERT_TRUE(sgi.ReadProperties(stream, 0));
    const TImageProperties& p = sgi.ImageProperties();
    EXPECT_EQ(p.ImageFlags, ifMotorolaOrder);
    EXPECT_EQ(p.ImageWidth, 7);
    EXPECT_EQ(p.ImageHeight, 5);
    EXPECT_EQ(p.SampleBits, 16);
    EXPECT_EQ(p.SampleCount, 4);
    EXPECT_EQ(p.PixelBits, 64);
    EXPECT_EQ(p.PixelScheme, schRGBA);
    EXPECT_EQ(p.CompressionKind, cmpRLE);

    struct Case {
        const char* Name;
        Bytes File;
        bool Expected;
    };
    // A header with no data after it is refused even though its fields are valid.
    const Case cases[] = {
        {"RGB", MakeSgi({}, {1, 2, 3}), true},
        {"one dimension", MakeSgi({.Dimension = 1}, {1}), true},
        {"dimension 4", MakeSgi({.Dimension = 4}, {1}), false},
        {"3 bytes per sample", MakeSgi({.BytesPerSample = 3}, {1}), false},
        {"wrong magic", MakeSgi({.Magic = 475}, {1}), false},
        {"header only", MakeSgi({}, {}), false},
    };
    for (const Case& c : cases) {
        TMemoryStream s(c.File);
        EXPECT_EQ(TSGIGraphic::CanLoadStream(s), c.Expected) << c.Name;
        // The content test must put the stream back at the start, whether it accepts or refuses.
        EXPECT_EQ(s.Position(), 0) << c.Name;
    }
}

// ---- damaged files -------------------------------------------------------------------------

TEST(SgiReader, RowsTheFileLacksStayBlank) {
    // 2 x 3 grey; row 0 (the bottom) is always there.
    struct Case {
        const char* Name;
        Bytes File;
        std::vector<int> MissingScanLines;
    };
    const Case cases[] = {
        {"verbatim file cut in row 2", MakeSgi({.Width = 2, .Height = 3, .Channels = 1}, {7, 7, 8, 8, 9}), {0}},
        {"verbatim colour file cut in the last plane",
         MakeSgi({.Width = 1, .Height = 2, .Channels = 3}, {1, 1, 2, 2, 3}), {0}},
        {"offset beyond the file",
         [] {
             Bytes f = MakeRleSgi({.Width = 2, .Height = 3, .Channels = 1}, {{0x02, 7, 0}, {0x02, 8, 0}, {0x02, 9, 0}},
                                  {0, 1, 2});
             // The offset table starts at 512, so this is the most significant byte of row 1's
             // offset, which now points far past the end.
             f[512 + 4] = 0x7F;  // row 1
             return f;
         }(),
         {1}},
        {"length beyond the file",
         [] {
             Bytes f = MakeRleSgi({.Width = 2, .Height = 3, .Channels = 1}, {{0x02, 7, 0}, {0x02, 8, 0}, {0x02, 9, 0}},
                                  {0, 1, 2});
             // With three rows the length table starts 12 bytes after 512; 8 more reaches row 2's
             // entry, and 3 more its least significant byte, set to 200, longer than the file
             // holds.
             f[512 + 12 + 8 + 3] = 200;  // row 2's length
             return f;
         }(),
         {0}},
        {"packets that end early", MakeRleSgi({.Width = 2, .Height = 3, .Channels = 1}, {{0x02, 7, 0}, {0x01, 8, 0}, {0x02, 9, 0}},
                                              {0, 1, 2}),
         {1}},
    };
    for (const Case& c : cases) {
        TSGIGraphic sgi;
        const auto outcome = LoadBytes(sgi, c.File);
        ASSERT_EQ(outcome.Error, "") << c.Name;
        EXPECT_EQ(outcome.Warnings, std::vector<std::string>{kDamaged}) << c.Name;
        const int height = sgi.Height();
        for (int y = 0; y < height; ++y) {
            const bool missing = std::find(c.MissingScanLines.begin(), c.MissingScanLines.end(), y) != c.MissingScanLines.end();
            // Blank rows read as white; the grey samples 7, 8 and 9 of rows that were read are
            // never white.
            if (missing) EXPECT_EQ(sgi.Pixel(0, y), clWhite) << c.Name << " scan line " << y;
            else EXPECT_NE(sgi.Pixel(0, y), clWhite) << c.Name << " scan line " << y;
        }
    }
}

TEST(SgiReader, BadHeadersEndWithOneClearError) {
    const std::string invalid = "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.";
    struct Case {
        const char* Name;
        Bytes File;
        std::string Expected;
    };
    // 100 rows of 3 channels need 300 offsets and 300 lengths, 2400 bytes after the header;
    // cutting the file to 600 bytes ends the tables early, so the load fails with a read error
    // instead of a blank surface.
    Bytes cutTable = MakeRleSgi({.Width = 4, .Height = 100, .Channels = 3}, std::vector<Bytes>(300, Bytes{0x04, 1, 0}),
                                {0});
    cutTable.resize(600);
    const Case cases[] = {
        {"wrong magic", MakeSgi({.Magic = 0x1234}, {1, 2, 3}), invalid},
        {"short header", Bytes{0x01, 0xDA, 0, 1}, "Stream read error in sgi, bw or rgb(a) file."},
        {"row tables cut off", cutTable, "Stream read error in sgi, bw or rgb(a) file."},
        {"3 bytes per sample", MakeSgi({.BytesPerSample = 3}, Bytes(9)), invalid},
        {"no channels", MakeSgi({.Channels = 0}, Bytes(3)), "Invalid color format in sgi, bw or rgb(a) file."},
        {"five channels", MakeSgi({.Channels = 5}, Bytes(5)), "Invalid color format in sgi, bw or rgb(a) file."},
        // 65535 x 65535 pixels promised by a few bytes: refused before any allocation.
        {"huge", MakeSgi({.Storage = 1, .Width = 65535, .Height = 65535, .Channels = 4}, Bytes(64)), invalid},
    };
    for (const Case& c : cases) {
        TSGIGraphic sgi;
        EXPECT_EQ(LoadBytes(sgi, c.File).Error, c.Expected) << c.Name;
    }
}

TEST(SgiReader, MutatedFilesFailCleanly) {
    // The seeds cover run-length colour rows stored in reverse order, 16-bit run-length rows,
    // where each packet word and the zero terminator take two bytes, and a verbatim four-channel
    // file.
    const std::vector<Bytes> seeds = {
        MakeRleSgi({.Width = 5, .Height = 2, .Channels = 3},
                   {{0x85, 1, 2, 3, 4, 5, 0}, {0x05, 9, 0}, {0x03, 1, 0x82, 2, 3, 0}, {0x05, 4, 0}, {0x05, 5, 0}, {0x05, 6, 0}},
                   {5, 4, 3, 2, 1, 0}),
        MakeRleSgi({.BytesPerSample = 2, .Width = 4, .Height = 1, .Channels = 2},
                   {{0, 0x84, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}, {0, 0x04, 0xAB, 0xCD, 0, 0}}, {0, 1}),
        MakeSgi({.Width = 3, .Height = 2, .Channels = 4}, Bytes(24, 77)),
    };
    int loaded = 0, refused = 0;
    // Each damaged copy must end in a load or a clean error; the test counts which one happened.
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 5, .Rounds = 300, .MaxEdits = 4}, [&](const test::DamagedCopy& copy) {
        TSGIGraphic sgi;
        (LoadBytes(sgi, copy.File).Error.empty() ? loaded : refused)++;
    });
    // Both counts must be above zero, so the damage reaches the failing paths as well as the ones
    // that still load.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
