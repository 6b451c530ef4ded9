// TAutodeskGraphic: hand-made cel and picture files (no tool here reads or writes them), with
// pixels and palette worked out by hand, the content test, and damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/AutodeskGraphic.h"
#include "formats/ReaderHelpers.h"
#include "platform/Warnings.h"
#include "tests/formats/HandMadeFixtures.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::CelFile;
using test::MakeCel;

// Loads file; answers the error message ("" when none) and counts the warnings.
std::string Load(TAutodeskGraphic& cel, const Bytes& file, int* warnings = nullptr) {
    const test::LoadOutcome outcome = test::LoadBytes(cel, file);
    if (warnings) *warnings = outcome.Warnings;
    return outcome.Error;
}

// A palette whose entry i is (i mod 64, 63 - i mod 64, i div 4).
Bytes RampPalette() {
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>(63 - i % 64),
                                       static_cast<std::uint8_t>(i / 4)});
    return palette;
}

TEST(AutodeskReader, PixelsAndSixBitPaletteByHand) {
    // Width 3: rows are exactly 3 bytes in the file, while the surface pads its own rows.
    TAutodeskGraphic cel;
    ASSERT_EQ(Load(cel, MakeCel({.Width = 3, .Height = 2, .Palette = RampPalette(), .Pixels = {0, 63, 255, 7, 8, 9}})), "");
    ASSERT_EQ(cel.PixelFormat(), pf8bit);
    ASSERT_EQ(cel.Width(), 3);
    ASSERT_EQ(cel.Height(), 2);
    ASSERT_EQ(cel.Palette().size(), 256u);
    // Components are multiplied by 4: 63 becomes 252, not 255.
    EXPECT_EQ(cel.Palette()[0], (TPaletteEntry{0, 252, 0, 0}));
    EXPECT_EQ(cel.Palette()[63], (TPaletteEntry{252, 0, 60, 0}));
    EXPECT_EQ(cel.Palette()[255], (TPaletteEntry{252, 0, 252, 0}));
    EXPECT_EQ(Bytes(cel.ScanLine(0), cel.ScanLine(0) + 3), (Bytes{0, 63, 255}));
    EXPECT_EQ(Bytes(cel.ScanLine(1), cel.ScanLine(1) + 3), (Bytes{7, 8, 9}));
    EXPECT_EQ(cel.Pixel(2, 0), RGB(252, 0, 252));

    const TImageProperties& p = cel.ImageProperties();
    EXPECT_EQ(p.PixelScheme, schIndexed);
    EXPECT_EQ(p.ImageWidth, 3);
    EXPECT_EQ(p.ImageHeight, 2);
    EXPECT_EQ(p.PixelBits, 8);
    EXPECT_EQ(p.CompressionKind, cmpNone);
}

TEST(AutodeskReader, HeaderOfSixteenBitsIsLoadedAsIndexes) {
    const Bytes file = MakeCel({.Width = 2, .Height = 1, .BitsPerPixel = 16, .Pixels = {4, 5}});
    TMemoryStream stream(file);
    EXPECT_FALSE(TAutodeskGraphic::CanLoadStream(stream));
    TAutodeskGraphic cel;
    ASSERT_EQ(Load(cel, file), "");
    EXPECT_EQ(Bytes(cel.ScanLine(0), cel.ScanLine(0) + 2), (Bytes{4, 5}));
}

TEST(AutodeskReader, CanLoadStream) {
    struct Case {
        const char* Name;
        Bytes File;
        bool Expected;
    };
    const Bytes cel = MakeCel({});
    const Case cases[] = {
        {"cel", cel, true},
        {"wrong magic", MakeCel({.Magic = 0x9118}), false},
        {"compressed", MakeCel({.Compression = 1}), false},
        {"4 bits per pixel", MakeCel({.BitsPerPixel = 4}), false},
        {"header only", Bytes(cel.begin(), cel.begin() + 32), false},
    };
    for (const Case& c : cases) {
        TMemoryStream stream(c.File);
        stream.SetPosition(0);
        EXPECT_EQ(TAutodeskGraphic::CanLoadStream(stream), c.Expected) << c.Name;
        EXPECT_EQ(stream.Position(), 0) << c.Name;
    }
}

TEST(AutodeskReader, ErrorsAndDamagedFiles) {
    const std::string invalid = "Cannot load image. Invalid or unexpected Autodesk image format.";
    const Bytes good = MakeCel({.Width = 4, .Height = 3, .Palette = RampPalette(), .Pixels = Bytes(12, 200)});
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
        int Warnings;
        std::vector<int> FirstColumn;  // the first pixel of each row after loading; -1: as a new surface
    };
    const Case cases[] = {
        {"wrong magic", MakeCel({.Magic = 0x1991}), invalid, 0, {}},
        {"one byte", Bytes{0x19}, "Stream read error in Autodesk file.", 0, {}},
        {"header cut short", Bytes(good.begin(), good.begin() + 20), "Stream read error in Autodesk file.", 0, {}},
        // 65535 x 65535 pixels promised by a few bytes: refused before any allocation.
        {"huge", MakeCel({.Width = 65535, .Height = 65535, .Pixels = {1}}), invalid, 0, {}},
        // 7 of 12 pixels: the first row whole, 3 pixels of the second.
        {"pixels cut short", Bytes(good.begin(), good.end() - 5), "", 1, {200, 200, -1}},
        {"palette cut short", Bytes(good.begin(), good.begin() + 32 + 300), "", 1, {-1, -1, -1}},
        {"whole", good, "", 0, {200, 200, 200}},
    };
    for (const Case& c : cases) {
        TAutodeskGraphic cel;
        int warnings = 0;
        EXPECT_EQ(Load(cel, c.File, &warnings), c.Error) << c.Name;
        if (!c.Error.empty()) continue;
        EXPECT_EQ(warnings, c.Warnings) << c.Name;
        ASSERT_EQ(cel.Height(), 3) << c.Name;
        const int fresh = test::FreshRow(cel)[0];
        for (int y = 0; y < 3; ++y) {
            const int want = c.FirstColumn[static_cast<std::size_t>(y)];
            EXPECT_EQ(cel.ScanLine(y)[0], want < 0 ? fresh : want) << c.Name << " row " << y;
        }
    }
}

TEST(AutodeskReader, MutatedFilesFailCleanly) {
    const std::vector<Bytes> seeds = {MakeCel({.Width = 5, .Height = 3, .Palette = RampPalette(), .Pixels = Bytes(15, 9)})};
    int loaded = 0, refused = 0;
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 9, .Rounds = 300, .MaxEdits = 3}, [&](const test::DamagedCopy& copy) {
        TAutodeskGraphic cel;
        (Load(cel, copy.File).empty() ? loaded : refused)++;
    });
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
