// TCUTGraphic: hand-made cut files and palette files, read by our reader and by ImageMagick
// (which finds the palette file the same way); the palette file's block layout; grey levels
// without it; damaged cut and palette files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/HaloCutGraphic.h"
#include "platform/Warnings.h"
#include "tests/formats/HandMadeFixtures.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::MakeCut;
using test::MakeHaloPalette;
using test::TempDir;
using Colours = std::vector<std::array<std::uint8_t, 3>>;

using Outcome = test::LoadOutcome;

Outcome Load(TCUTGraphic& cut, const Bytes& file) { return test::LoadBytes(cut, file); }

// Loads through LoadFromFile, which finds the palette file.
Outcome Load(TCUTGraphic& cut, const std::string& path) {
    Outcome outcome;
    TWarningScope scope([](std::string_view) {});
    try {
        cut.LoadFromFile(path);
    } catch (const Exception& e) {
        outcome.Error = e.what();
    }
    outcome.Warnings = scope.Count();
    return outcome;
}

Colours ManyColours(int count) {
    Colours colours;
    for (int i = 0; i < count; ++i)
        colours.push_back({static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(255 - i * 7),
                           static_cast<std::uint8_t>(i * 3)});
    return colours;
}

// 11 x 3 pixels: runs and literals of indexes up to 149, a run crossing the end of the row
// (dropped at the edge) in the last row.
Bytes SampleCut() {
    return MakeCut(11, 3, {{0x83, 1, 0x04, 5, 77, 78, 149, 0x84, 120, 0x00},
                           {0x0B, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0x00},
                           {0x02, 3, 4, 0x8F, 140, 0x00}});
}

TEST(HaloCutReader, RowsDecodeAsPacketsSay) {
    TCUTGraphic cut;
    ASSERT_EQ(Load(cut, MakeCut(7, 1, {{0x03, 1, 2, 3, 0x84, 9, 0x00}})).Error, "");
    ASSERT_EQ(cut.PixelFormat(), pf8bit);
    EXPECT_EQ(Bytes(cut.ScanLine(0), cut.ScanLine(0) + 7), (Bytes{1, 2, 3, 9, 9, 9, 9}));
    const TImageProperties& p = cut.ImageProperties();
    EXPECT_EQ(p.ImageWidth, 7);
    EXPECT_EQ(p.PixelScheme, schIndexed);
    EXPECT_EQ(p.CompressionKind, cmpRLE);
}

TEST(HaloCutReader, MatchesImageMagickWithPaletteFile) {
    REQUIRE_TOOL(test::kConvert);
    TempDir dir;
    const std::string file = dir.Write("picture.cut", SampleCut());
    dir.Write("picture.pal", MakeHaloPalette(ManyColours(150)));
    TCUTGraphic cut;
    ASSERT_EQ(Load(cut, file).Error, "");
    EXPECT_EQ(cut.CompanionPalette(), dir / "picture.pal");
    const auto magick = test::MagickDecode(file);
    ASSERT_TRUE(magick);
    ASSERT_EQ(magick->Width, 11);
    ASSERT_EQ(magick->Height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x) {
            const std::uint8_t* want = &magick->Pixels[(static_cast<std::size_t>(y) * 11 + x) * 3];
            EXPECT_EQ(cut.Pixel(x, y), RGB(want[0], want[1], want[2])) << x << "," << y;
        }
}

TEST(HaloCutReader, PaletteEntriesNeverCrossABlock) {
    // Highest index 100: entries 0 to 77 from the first block (77 at bytes 502 to 507), entries
    // 78 to 100 from the start of the second.
    const Colours colours = ManyColours(101);
    const Bytes palette = MakeHaloPalette(colours);
    ASSERT_EQ(palette.size(), 512u + 23u * 6u);
    TempDir dir;
    const std::string file = dir.Write("p.cut", MakeCut(3, 1, {{0x03, 77, 78, 100, 0x00}}));
    dir.Write("p.pal", palette);
    TCUTGraphic cut;
    ASSERT_EQ(Load(cut, file).Error, "");
    ASSERT_EQ(cut.Palette().size(), 101u);
    for (int x = 0; x < 3; ++x) {
        const auto& want = colours[cut.ScanLine(0)[x]];
        EXPECT_EQ(cut.Pixel(x, 0), RGB(want[0], want[1], want[2])) << x;
    }
    EXPECT_EQ(palette[502], colours[77][0]);
    EXPECT_EQ(palette[512], colours[78][0]);

    // A palette of more than 256 entries gives its first 256.
    dir.Write("p.pal", MakeHaloPalette(ManyColours(300)));
    ASSERT_EQ(Load(cut, file).Error, "");
    EXPECT_EQ(cut.Palette().size(), 256u);
    EXPECT_EQ(cut.Pixel(2, 0), RGB(colours[100][0], colours[100][1], colours[100][2]));
}

TEST(HaloCutReader, WhichPaletteIsUsed) {
    TempDir dir;
    const Bytes data = MakeCut(2, 1, {{0x02, 0, 200, 0x00}});
    const std::string withPalette = dir.Write("with.cut", data);
    dir.Write("with.pal", MakeHaloPalette({{10, 20, 30}}, 255));  // short: entries 1 to 255 missing
    const std::string upper = dir.Write("upper.cut", data);
    dir.Write("upper.PAL", MakeHaloPalette({{1, 2, 3}}));
    const std::string alone = dir.Write("alone.cut", data);

    TCUTGraphic cut;
    Outcome o = Load(cut, alone);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(cut.Pixel(1, 0), RGB(200, 200, 200)) << "grey levels without a palette file";

    o = Load(cut, upper);
    EXPECT_EQ(cut.Pixel(0, 0), RGB(1, 2, 3)) << "palette file with the extension in capitals";

    // The palette file that ends early gives its first entry; the others stay black.
    o = Load(cut, withPalette);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Warnings, 1);
    EXPECT_EQ(cut.Pixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(cut.Pixel(1, 0), clBlack);

    // A stream load uses the palette file of the object's last file load; a fresh object has
    // none and shows grey levels.
    EXPECT_EQ(Load(cut, data).Error, "");
    EXPECT_EQ(cut.Pixel(0, 0), RGB(10, 20, 30));
    TCUTGraphic fresh;
    EXPECT_EQ(Load(fresh, data).Error, "");
    EXPECT_EQ(fresh.Pixel(1, 0), RGB(200, 200, 200));
}

TEST(HaloCutReader, DamagedFilesLoadWhatTheyHold) {
    struct Case {
        const char* Name;
        Bytes File;
        int Warnings;
        std::vector<std::vector<int>> Rows;  // expected indexes, top row first; -1: as a new surface
    };
    const Case cases[] = {
        {"whole", MakeCut(3, 2, {{0x83, 5, 0x00}, {0x03, 1, 2, 3, 0x00}}), 0, {{5, 5, 5}, {1, 2, 3}}},
        {"second row missing", MakeCut(3, 2, {{0x83, 5, 0x00}}), 1, {{5, 5, 5}, {-1, -1, -1}}},
        {"literal cut short", MakeCut(3, 2, {{0x83, 5, 0x00}, {0x03, 1}}), 1, {{5, 5, 5}, {1, -1, -1}}},
        {"run without its value", MakeCut(3, 2, {{0x83, 5, 0x00}, {0x01, 7, 0x83}}), 1, {{5, 5, 5}, {7, -1, -1}}},
        {"row without its end", MakeCut(3, 1, {{0x83, 5}}), 1, {{5, 5, 5}}},
        {"runs past the row end are dropped", MakeCut(3, 1, {{0xFF, 4, 0x00}}), 0, {{4, 4, 4}}},
        {"header only", MakeCut(4, 2, {}), 1, {{-1, -1, -1}, {-1, -1, -1}}},
    };
    for (const Case& c : cases) {
        TCUTGraphic cut;
        const Outcome o = Load(cut, c.File);
        ASSERT_EQ(o.Error, "") << c.Name;
        EXPECT_EQ(o.Warnings, c.Warnings) << c.Name;
        ASSERT_EQ(cut.Height(), static_cast<int>(c.Rows.size())) << c.Name;
        const Bytes fresh = test::FreshRow(cut);
        for (int y = 0; y < cut.Height(); ++y)
            for (int x = 0; x < 3; ++x) {
                const int want = c.Rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                EXPECT_EQ(cut.ScanLine(y)[x], want < 0 ? fresh[static_cast<std::size_t>(x)] : want) << c.Name;
            }
    }
    TCUTGraphic cut;
    EXPECT_EQ(Load(cut, Bytes{1, 0, 1}).Error, "Stream read error in Dr. Halo file.");
    // 65535 x 65535 pixels promised by a few bytes: refused before any allocation.
    EXPECT_EQ(Load(cut, MakeCut(65535, 65535, {{0x81, 1, 0}})).Error,
              "Cannot load image. Invalid or unexpected Dr. Halo image format.");
}

TEST(HaloCutReader, MutatedFilesFailCleanly) {
    TempDir dir;
    const std::string file = dir.Write("m.cut", SampleCut());
    int loaded = 0, refused = 0;
    // Damaged cut data, then damaged palette files.
    test::ForEachCorruptedCopy({SampleCut()}, {.RngSeed = 3, .Rounds = 300}, [&](const test::DamagedCopy& copy) {
        TCUTGraphic cut;
        (Load(cut, copy.File).Error.empty() ? loaded : refused)++;
    });
    test::ForEachCorruptedCopy({MakeHaloPalette(ManyColours(150))}, {.RngSeed = 4, .Rounds = 200},
                               [&](const test::DamagedCopy& copy) {
                                   dir.Write("m.pal", copy.File);
                                   TCUTGraphic cut;
                                   (Load(cut, file).Error.empty() ? loaded : refused)++;
                               });
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
