// TRLAGraphic: hand-made RLA files with pixels worked out by hand (ImageMagick 6.9 here rejects
// or skips such files, so it serves as no oracle): channels and matte, row order, gamma,
// 16-bit samples, channel types, the content test, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/RlaGraphic.h"
#include "platform/Warnings.h"
#include "tests/formats/HandMadeFixtures.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::MakeRla;
using test::RlaFile;
using test::RlaLiteral;

using Outcome = test::LoadOutcome;

Outcome Load(TRLAGraphic& graphic, const Bytes& file) { return test::LoadBytes(graphic, file); }

// Blue, green, red (and alpha) bytes of a scan line.
Bytes Line(const TRLAGraphic& rla, int y) {
    const std::size_t bytes = static_cast<std::size_t>(rla.Width()) * (rla.PixelFormat() == pf32bit ? 4 : 3);
    return Bytes(rla.ScanLine(y), rla.ScanLine(y) + bytes);
}

// Three pixels wide, two rows stored bottom-up (bottom 0, top 1), each channel packed its own way.
RlaFile TwoRows() {
    RlaFile f{.Right = 2, .Bottom = 0, .Top = 1, .MatteChannels = 1};
    f.Rows = {
        // stored first: red as a literal, green as a run, blue as a literal and a run, matte a run
        {RlaLiteral({10, 20, 30}), {2, 40}, {0xFF, 50, 1, 60}, {2, 255}},
        {RlaLiteral({1, 2, 3}), RlaLiteral({4, 5, 6}), RlaLiteral({7, 8, 9}), RlaLiteral({100, 110, 120})},
    };
    return f;
}

TEST(RlaReader, ChannelsMatteAndRowOrder) {
    TRLAGraphic rla;
    ASSERT_EQ(Load(rla, MakeRla(TwoRows())).Error, "");
    ASSERT_EQ(rla.PixelFormat(), pf32bit);
    ASSERT_EQ(rla.Width(), 3);
    ASSERT_EQ(rla.Height(), 2);
    // The first stored row fills the bottom scan line.
    EXPECT_EQ(Line(rla, 1), (Bytes{50, 40, 10, 255, 60, 40, 20, 255, 60, 40, 30, 255}));
    EXPECT_EQ(Line(rla, 0), (Bytes{7, 4, 1, 100, 8, 5, 2, 110, 9, 6, 3, 120}));
    const TImageProperties& p = rla.ImageProperties();
    EXPECT_EQ(p.PixelScheme, schRGBA);
    EXPECT_EQ(p.SampleCount, 4);
    EXPECT_EQ(p.SampleBits, 8);
    EXPECT_EQ(p.PixelBits, 32);
    EXPECT_EQ(p.CompressionKind, cmpRLE);
    EXPECT_EQ(p.ImageFlags, ifMotorolaOrder);
    EXPECT_TRUE(p.RowsUpward);

    // Bottom above top: rows are stored from the top; without a matte the surface is 24-bit.
    RlaFile f = TwoRows();
    f.Bottom = 1;
    f.Top = 0;
    f.MatteChannels = 0;
    for (auto& row : f.Rows) row.pop_back();
    ASSERT_EQ(Load(rla, MakeRla(f)).Error, "");
    ASSERT_EQ(rla.PixelFormat(), pf24bit);
    EXPECT_EQ(Line(rla, 0), (Bytes{50, 40, 10, 60, 40, 20, 60, 40, 30}));
    EXPECT_FALSE(rla.ImageProperties().RowsUpward);
}

TEST(RlaReader, PacketsOfEitherKindFillTheChannel) {
    // -2 copies the next two bytes, 3 repeats the next byte four times; a run past the row end
    // is cut there.
    RlaFile f{.Right = 5, .Top = 0};
    f.Rows = {{{0xFE, 1, 2, 3, 9}, {5, 7}, {0x7F, 3}}};
    TRLAGraphic rla;
    ASSERT_EQ(Load(rla, MakeRla(f)).Error, "");
    Bytes red, green, blue;
    for (int x = 0; x < 6; ++x) {
        blue.push_back(rla.ScanLine(0)[3 * x]);
        green.push_back(rla.ScanLine(0)[3 * x + 1]);
        red.push_back(rla.ScanLine(0)[3 * x + 2]);
    }
    EXPECT_EQ(red, (Bytes{1, 2, 9, 9, 9, 9}));
    EXPECT_EQ(green, (Bytes{7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(blue, (Bytes{3, 3, 3, 3, 3, 3}));
}

TEST(RlaReader, GammaText) {
    // The recorded gamma g is the display gamma the samples were made for: they are brought to
    // a display of gamma 2.2 as round((v / 255) ^ (g / 2.2) x 255), so a file made for 2.2 (the
    // common case) keeps its samples as stored.
    auto corrected = [](double v, double g) {
        return static_cast<std::uint8_t>(std::lround(std::pow(v / 255.0, g / 2.2) * 255.0));
    };
    struct Case {
        const char* Gamma;
        float Value;
        bool Applied;
    };
    const Case cases[] = {{"2.2", 2.2f, false}, {"2.20", 2.2f, false}, {" 1.7 ", 1.7f, true}, {"2.5", 2.5f, true},
                          {"1.0", 1.0f, false}, {"bright", 1.0f, false}, {"2.2x", 1.0f, false}, {"", 1.0f, false},
                          {"0", 1.0f, false}};
    for (const Case& c : cases) {
        RlaFile f{.Right = 1, .Top = 0, .Gamma = c.Gamma};
        f.Rows = {{RlaLiteral({0, 64}), RlaLiteral({128, 200}), RlaLiteral({255, 10})}};
        TRLAGraphic rla;
        ASSERT_EQ(Load(rla, MakeRla(f)).Error, "") << c.Gamma;
        EXPECT_FLOAT_EQ(rla.ImageProperties().GammaValue, c.Value) << c.Gamma;
        EXPECT_EQ((rla.ImageProperties().ImageFlags & ifGammaCorrected) != 0, c.Applied) << c.Gamma;
        const Bytes want = c.Applied ? Bytes{corrected(255, c.Value), corrected(128, c.Value), corrected(0, c.Value),
                                             corrected(10, c.Value), corrected(200, c.Value), corrected(64, c.Value)}
                                     : Bytes{255, 128, 0, 10, 200, 64};
        EXPECT_EQ(Line(rla, 0), want) << c.Gamma;
    }
}

TEST(RlaReader, SixteenBitSamplesAreBigEndian) {
    // Each channel row holds width two-byte samples, most significant byte first; the surface
    // keeps value x 255 / 65535.
    RlaFile f{.Right = 1, .Top = 0, .MatteChannels = 1, .Bits = 16};
    f.Rows = {{RlaLiteral({0xFF, 0xFF, 0x80, 0x00}), RlaLiteral({0x12, 0x34, 0xFF, 0xFE}), {3, 0x01},
               RlaLiteral({0x40, 0x00, 0xC0, 0x00})}};
    TRLAGraphic rla;
    ASSERT_EQ(Load(rla, MakeRla(f)).Error, "");
    ASSERT_EQ(rla.PixelFormat(), pf32bit);
    EXPECT_EQ(Line(rla, 0), (Bytes{0x0101 * 255 / 65535, 0x1234 * 255 / 65535, 255, 0x4000 * 255 / 65535,
                                   0x0101 * 255 / 65535, 0xFFFE * 255 / 65535, 0x8000 * 255 / 65535,
                                   0xC000 * 255 / 65535}));
}

TEST(RlaReader, ChannelTypes) {
    struct Case {
        const char* Type;
        std::uint16_t ColourChannels;
        bool CanLoad;
        std::string Error;
        bool Empty;
    };
    const Case cases[] = {
        {"rgb", 3, true, "", false},
        {"RGB", 3, true, "", false},
        // Not read: nothing is loaded and no error is raised.
        {"xyz", 3, true, "", true},
        {"XYZ", 3, true, "", true},
        {"cmyk", 3, false, "Color conversion failed. Could not find a proper method.", false},
        {"rgb", 1, true, "Invalid color format in Alias/Wavefront file.", false},
        {"rgb", 4, true, "Invalid color format in Alias/Wavefront file.", false},
    };
    for (const Case& c : cases) {
        RlaFile f = TwoRows();
        f.ChannelType = c.Type;
        f.ColourChannels = c.ColourChannels;
        const Bytes file = MakeRla(f);
        TMemoryStream stream(file);
        EXPECT_EQ(TRLAGraphic::CanLoadStream(stream), c.CanLoad) << c.Type;
        EXPECT_EQ(stream.Position(), 0);
        TRLAGraphic rla;
        EXPECT_EQ(Load(rla, file).Error, c.Error) << c.Type << " " << c.ColourChannels;
        if (c.Error.empty()) {
            EXPECT_EQ(rla.Empty(), c.Empty) << c.Type;
        }
    }
    RlaFile f = TwoRows();
    f.Revision = 0;
    TMemoryStream stream(MakeRla(f));
    EXPECT_FALSE(TRLAGraphic::CanLoadStream(stream)) << "older revision";
}

TEST(RlaReader, DamagedFilesLoadWhatTheyHold) {
    const Bytes whole = MakeRla(TwoRows());
    // The second stored row (the top scan line) begins at the second table entry.
    const std::size_t secondRow = GetU32BE(whole, 744);
    const Bytes farOffset = test::ByteWriter(whole).PatchU32BE(744, 1u << 30).Data();
    struct Case {
        const char* Name;
        Bytes File;
        int Warnings;
        Bytes Top, Bottom;  // expected scan lines; empty: as a new surface
    };
    const Bytes top = {7, 4, 1, 100, 8, 5, 2, 110, 9, 6, 3, 120};
    const Bytes bottom = {50, 40, 10, 255, 60, 40, 20, 255, 60, 40, 30, 255};
    const Case cases[] = {
        {"whole", whole, 0, top, bottom},
        {"row offset past the end", farOffset, 1, {}, bottom},
        {"second row missing", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(secondRow)), 1, {}, bottom},
        // Red and green of the second row, then 2 of the 4 bytes of blue's packets.
        {"channel cut short", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(secondRow + 2 * 6 + 4)), 1,
         {7, 4, 1, 0, 0, 5, 2, 0, 0, 6, 3, 0}, bottom},
        {"table cut short", Bytes(whole.begin(), whole.begin() + 746), 1, {}, {}},
        {"header only", Bytes(whole.begin(), whole.begin() + 740), 1, {}, {}},
    };
    for (const Case& c : cases) {
        TRLAGraphic rla;
        const Outcome o = Load(rla, c.File);
        ASSERT_EQ(o.Error, "") << c.Name;
        EXPECT_EQ(o.Warnings, c.Warnings) << c.Name;
        ASSERT_EQ(rla.Height(), 2) << c.Name;
        const Bytes fresh = test::FreshRow(rla);
        EXPECT_EQ(Line(rla, 0), c.Top.empty() ? fresh : c.Top) << c.Name;
        EXPECT_EQ(Line(rla, 1), c.Bottom.empty() ? fresh : c.Bottom) << c.Name;
    }
    TRLAGraphic rla;
    EXPECT_EQ(Load(rla, Bytes(whole.begin(), whole.begin() + 700)).Error, "Stream read error in Alias/Wavefront file.");
    // 65535 x 65535 pixels promised by a few bytes: refused before any allocation.
    RlaFile huge = TwoRows();
    huge.Left = -32768;
    huge.Right = 32766;
    huge.Bottom = -32768;
    huge.Top = 32766;
    EXPECT_EQ(Load(rla, MakeRla(huge)).Error, "Cannot load image. Invalid or unexpected Alias/Wavefront image format.");
}

TEST(RlaReader, MutatedFilesFailCleanly) {
    RlaFile wide = TwoRows();
    wide.Bits = 16;
    for (auto& row : wide.Rows)
        for (auto& channel : row) channel = RlaLiteral(Bytes(6, 0x5A));
    const std::vector<Bytes> seeds = {MakeRla(TwoRows()), MakeRla(wide)};
    int loaded = 0, refused = 0;
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 5, .Rounds = 400, .MaxEdits = 4}, [&](const test::DamagedCopy& copy) {
        TRLAGraphic rla;
        (Load(rla, copy.File).Error.empty() ? loaded : refused)++;
    });
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
