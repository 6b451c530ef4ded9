// TPSDGraphic: files written by ImageMagick in each colour mode, raw and PackBits, 8 and 16 bits,
// read pixel by pixel against ImageMagick's and Pillow's decode of the merged image; hand-made
// files for the modes no tool here writes (bitmap, Lab, multichannel) and for damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "platform/Warnings.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::ByteWriter;
using test::TempDir;

void Load(TPSDGraphic& psd, const Bytes& file) { test::LoadOrThrow(psd, file); }
std::string LoadError(const Bytes& file) { return test::LoadErrorOf<TPSDGraphic>(file); }
using test::MaxDifference;
using test::SurfacePixels;

// ---- files written by ImageMagick ------------------------------------------------------------

struct MagickCase {
    const char* Name;
    const char* Options;      // ImageMagick options that give the colour mode and depth
    TPixelFormat Format;      // surface the file loads into
    int Tolerance;            // CMYK conversions round differently
    bool Magick;              // ImageMagick reads this kind back as written
    bool Pillow;              // Pillow reads this kind
    bool Alpha = false;       // the fourth byte of each pixel is the file's alpha
};

class ImageMagickPhotoshop : public ::testing::TestWithParam<std::tuple<MagickCase, bool>> {};

TEST_P(ImageMagickPhotoshop, MatchesIndependentDecoders) {
    REQUIRE_TOOL(test::kConvert);
    const auto& [c, packBits] = GetParam();
    const TempDir dir;
    const std::string png = dir / "source.png", psd = dir / "x.psd";
    test::RunChecked(std::string(test::kConvert) + " -size 37x23 -seed 3 plasma:fractal -alpha off " + png);
    test::RunChecked(std::string(test::kConvert) + " " + png + " " + c.Options + " -compress " +
                     (packBits ? "RLE " : "None ") + psd);
    const Bytes file = test::ReadBytes(psd);

    TPSDGraphic graphic;
    Load(graphic, file);
    ASSERT_EQ(graphic.Width(), 37);
    ASSERT_EQ(graphic.Height(), 23);
    EXPECT_EQ(graphic.PixelFormat(), c.Format);
    EXPECT_EQ(graphic.ImageProperties().CompressionKind, packBits ? cmpPackBits : cmpNone);
    const Bytes ours = SurfacePixels(graphic).Pixels;

    if (c.Magick) {
        const auto magick = test::MagickDecode(psd, {.Extra = "-colorspace sRGB"});
        ASSERT_TRUE(magick);
        EXPECT_LE(MaxDifference(ours, magick->Pixels), c.Tolerance);
    }
    if (c.Pillow && test::MissingTool(test::Decoder::Pillow).empty()) {
        // Pillow opens the merged image as its current frame.
        const auto pillow = test::Decode(test::Decoder::Pillow, psd, {.Frame = 1});
        ASSERT_TRUE(pillow);
        EXPECT_LE(MaxDifference(ours, pillow->Pixels), c.Tolerance);
    }
    EXPECT_EQ(graphic.Metadata().Alpha, c.Alpha ? TAlphaKind::Full : TAlphaKind::None);
    if (c.Alpha) {
        const auto rgba = test::Decode(test::Decoder::Pillow, psd, {.Channels = 4, .Frame = 1});
        ASSERT_TRUE(rgba);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(graphic.ScanLine(y)[4 * x + 3], rgba->Pixels[(y * 37 + x) * 4 + 3]) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Photoshop, ImageMagickPhotoshop,
    ::testing::Combine(::testing::Values(MagickCase{"rgb", "-depth 8", pf24bit, 0, true, true},
                                         // ImageMagick reads the colours of its own files with alpha
                                         // otherwise than it wrote them.
                                         MagickCase{"rgba", "-depth 8 -alpha set -channel A -fx 'i/w' +channel", pf32bit, 0,
                                                    false, true, true},
                                         MagickCase{"grey", "-depth 8 -colorspace Gray", pf8bit, 0, true, true},
                                         // ImageMagick cannot read back its indexed files.
                                         MagickCase{"indexed", "-depth 8 -colors 16 -type Palette", pf8bit, 0, false, true},
                                         MagickCase{"cmyk", "-depth 8 -colorspace CMYK", pf24bit, 1, true, true},
                                         MagickCase{"rgb16", "-depth 16", pf24bit, 1, true, false},
                                         MagickCase{"grey16", "-depth 16 -colorspace Gray", pf8bit, 1, true, false},
                                         MagickCase{"cmyk16", "-depth 16 -colorspace CMYK", pf24bit, 1, true, false}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).Name) + (std::get<1>(info.param) ? "_packbits" : "_raw");
    });

// ---- hand-made files -------------------------------------------------------------------------

struct Psd {
    std::uint16_t Channels = 3;
    std::uint32_t Width = 1, Height = 1;
    std::uint16_t Bits = 8, Mode = 3;
    Bytes ModeData{};
    std::uint16_t Compression = 0;
    Bytes ImageData{};  // after the compression field
    const char* Signature = "8BPS";
    Bytes Resources{};  // the image resource section
};

Bytes MakePsd(const Psd& p) {
    ByteWriter w;
    w.Text(p.Signature).U16BE(1).Fill(6).U16BE(p.Channels).U32BE(p.Height).U32BE(p.Width).U16BE(p.Bits).U16BE(p.Mode);
    w.U32BE(static_cast<std::uint32_t>(p.ModeData.size())).Append(p.ModeData);
    w.U32BE(static_cast<std::uint32_t>(p.Resources.size())).Append(p.Resources);
    w.U32BE(0);               // no layers
    w.U16BE(p.Compression).Append(p.ImageData);
    return std::move(w).Data();
}

TEST(PhotoshopReader, BitmapModeRowsAreWhereTheBitIsZero) {
    // Width 10: rows of two bytes; bit set is black.
    const Bytes file = MakePsd({.Channels = 1, .Width = 10, .Height = 2, .Bits = 1, .Mode = 0,
                                .ImageData = {0b10000000, 0b01000000, 0xFF, 0xC0}});
    TPSDGraphic psd;
    Load(psd, file);
    ASSERT_EQ(psd.PixelFormat(), pf1bit);
    EXPECT_EQ(psd.Pixel(0, 0), clBlack);
    EXPECT_EQ(psd.Pixel(1, 0), clWhite);
    EXPECT_EQ(psd.Pixel(9, 0), clBlack);
    EXPECT_EQ(psd.Pixel(8, 0), clWhite);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(psd.Pixel(x, 1), clBlack) << x;
    EXPECT_TRUE(psd.ImageProperties().ImageFlags & ifWhiteIsZero);
}

TEST(PhotoshopReader, LabMultichannelAndExtraChannels) {
    struct Case {
        const char* Name;
        Psd File;
        std::vector<TColor> Pixels;
    };
    const std::vector<Case> cases{
        // L* 255 with a*, b* 128 is white; L* 0 black.
        {"lab", {.Channels = 3, .Width = 2, .Mode = 9, .ImageData = {255, 0, 128, 128, 128, 128}}, {clWhite, clBlack}},
        // Multichannel of three channels reads as RGB.
        {"multichannel", {.Channels = 3, .Width = 2, .Mode = 7, .ImageData = {10, 20, 30, 40, 50, 60}},
         {RGB(10, 30, 50), RGB(20, 40, 60)}},
        // A fifth channel is read but not shown; the fourth is alpha.
        {"five channels", {.Channels = 5, .Width = 1, .Mode = 3, .ImageData = {1, 2, 3, 4, 5}}, {RGB(1, 2, 3)}},
        // CMYK all 0 is black after inversion, all 255 white.
        {"cmyk", {.Channels = 4, .Width = 2, .Mode = 4, .ImageData = {0, 255, 0, 255, 0, 255, 0, 255}},
         {clBlack, clWhite}},
        // Duotone shows the grey levels of its first channel.
        {"duotone", {.Channels = 1, .Width = 2, .Mode = 8, .ImageData = {0, 200}}, {clBlack, RGB(200, 200, 200)}},
        // A multichannel file of two channels has no blue: it reads as 0.
        {"two channels", {.Channels = 2, .Width = 1, .Mode = 7, .ImageData = {70, 80}}, {RGB(70, 80, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPSDGraphic psd;
        Load(psd, MakePsd(c.File));
        ASSERT_EQ(psd.Width(), static_cast<int>(c.Pixels.size()));
        for (int x = 0; x < psd.Width(); ++x) EXPECT_EQ(psd.Pixel(x, 0), c.Pixels[x]) << x;
    }
    TPSDGraphic psd;
    Load(psd, MakePsd(cases[2].File));
    EXPECT_EQ(psd.PixelFormat(), pf32bit);
    EXPECT_EQ(psd.ScanLine(0)[3], 4);
}

TEST(PhotoshopReader, PackedGreyWithAlphaDecodesOnlyTheFirstChannel) {
    // Row counts: channel 0 rows 2 and 3 bytes, then channel 1 (alpha) whose data is garbage.
    ByteWriter data;
    data.U16BE(2).U16BE(3).U16BE(1).U16BE(1);
    data.U8(0xFD).U8(9);            // row 0: four times 9
    data.U8(0x01).U8(1).U8(2);      // row 1: 1, 2 (then zeros)
    data.U8(0x80).U8(0x80);         // alpha rows: no-ops
    const Bytes file = MakePsd({.Channels = 2, .Width = 4, .Height = 2, .Mode = 1, .Compression = 1,
                                .ImageData = std::move(data).Data()});
    TPSDGraphic psd;
    Load(psd, file);
    ASSERT_EQ(psd.PixelFormat(), pf8bit);
    EXPECT_EQ(Bytes(psd.ScanLine(0), psd.ScanLine(0) + 4), (Bytes{9, 9, 9, 9}));
    EXPECT_EQ(psd.ScanLine(1)[0], 1);
    EXPECT_EQ(psd.ScanLine(1)[1], 2);
    EXPECT_EQ(psd.Pixel(1, 1), RGB(2, 2, 2));
}

TEST(PhotoshopReader, IndexedPaletteTakesTheFirst768Bytes) {
    Bytes modeData(800, 0);
    modeData[5] = 200;          // red of colour 5
    modeData[256 + 5] = 100;    // green
    modeData[512 + 5] = 50;     // blue
    TPSDGraphic psd;
    Load(psd, MakePsd({.Channels = 1, .Width = 1, .Mode = 2, .ModeData = modeData, .ImageData = {5}}));
    ASSERT_EQ(psd.Palette().size(), 256u);
    EXPECT_EQ(psd.Pixel(0, 0), RGB(200, 100, 50));
}

TEST(PhotoshopReader, ErrorsAndDamage) {
    EXPECT_EQ(LoadError(MakePsd({.ImageData = {1, 2, 3}, .Signature = "8bps"})),
              "Cannot load image. Invalid or unexpected PSD or PDD image format.");
    TMemoryStream lower(MakePsd({.ImageData = {1, 2, 3}, .Signature = "8bps"}));
    EXPECT_TRUE(TPSDGraphic::CanLoadStream(lower));
    EXPECT_EQ(LoadError(MakePsd({.Mode = 5, .ImageData = {1, 2, 3}})), "Invalid color format in PSD or PDD file.");
    EXPECT_EQ(LoadError(MakePsd({.Bits = 32, .ImageData = {1, 2, 3}})),
              "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
    // No pixels, however wide: an empty picture, without memory taken for the rows.
    for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0x7FFFFFFF, 0}, {0, 0x7FFFFFFF}}) {
        TPSDGraphic empty;
        Load(empty, MakePsd({.Width = width, .Height = height, .ImageData = {1, 2, 3}}));
        EXPECT_TRUE(empty.Empty());
    }
    // The header cut short: the stream's read error.
    const Bytes plain = MakePsd({.ImageData = {1, 2, 3}});
    EXPECT_EQ(LoadError(Bytes(plain.begin(), plain.begin() + 30)), "Stream read error");

    // Image data cut short: the rows the file holds are loaded, the rest stays white, one warning.
    const Bytes whole = MakePsd({.Channels = 1, .Width = 2, .Height = 3, .Mode = 1, .ImageData = {1, 2, 3, 4, 5, 6}});
    std::vector<std::string> warnings;
    TWarningScope scope([&](std::string_view w) { warnings.emplace_back(w); });
    TPSDGraphic psd;
    Load(psd, Bytes(whole.begin(), whole.end() - 3));
    EXPECT_EQ(psd.Pixel(1, 0), RGB(2, 2, 2));
    EXPECT_EQ(psd.Pixel(0, 2), clWhite);
    EXPECT_EQ(warnings, std::vector<std::string>{DamagedDataWarning("PSD or PDD")});
}

// ---- image resources -------------------------------------------------------------------------

constexpr const char* kExiftool = "/usr/bin/exiftool";
const std::string kAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

TEST(PhotoshopResources, ProfileXmpIptcAndResolutionAsExiftoolWritesThem) {
    REQUIRE_TOOL(test::kConvert);
    REQUIRE_TOOL(kExiftool);
    struct Case {
        const char* Units;
        TResolution Want;  // Photoshop stores pixels per inch whatever unit it shows
    } const cases[] = {{"inches", {300, 150, TResolutionUnit::Inch}},
                       {"cm", {300 / 2.54, 150 / 2.54, TResolutionUnit::Centimetre}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Units);
        const TempDir dir;
        const std::string psd = dir / "x.psd";
        test::RunChecked(std::string(test::kConvert) + " -size 5x3 xc:teal -depth 8 -compress none " + psd);
        test::RunChecked(std::string(kExiftool) + " -q -overwrite_original '-ICC_Profile<=" + kAdobeRgb +
                         "' -XMP-dc:Title=Quorvix -IPTC:ObjectName=Harbour -Photoshop:XResolution=300 "
                         "-Photoshop:YResolution=150 -Photoshop:DisplayedUnitsX=" + c.Units +
                         " -Photoshop:DisplayedUnitsY=" + c.Units + " " + psd);
        TPSDGraphic graphic;
        const test::LoadOutcome outcome = test::LoadBytes(graphic, test::ReadBytes(psd));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_TRUE(outcome.Warnings.empty());
        const TPictureMetadata& m = graphic.Metadata();
        EXPECT_EQ(m.IccProfile, test::ReadBytes(kAdobeRgb));
        EXPECT_EQ(m.Xmp, test::RunChecked(std::string(kExiftool) + " -b -XMP " + psd));
        EXPECT_NE(m.Xmp.find("Quorvix"), std::string::npos);
        ASSERT_FALSE(m.Iptc.empty());
        EXPECT_EQ(m.Iptc.front(), 0x1C);
        EXPECT_NE(test::AsText(m.Iptc).find("Harbour"), std::string::npos);
        EXPECT_NEAR(m.Resolution.X, c.Want.X, 1e-9);
        EXPECT_NEAR(m.Resolution.Y, c.Want.Y, 1e-9);
        EXPECT_EQ(m.Resolution.Unit, c.Want.Unit);
    }
}

TEST(PhotoshopResources, CmykColoursGoThroughTheirProfile) {
    REQUIRE_TOOL(test::kConvert);
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(test::Decoder::Pillow);
    for (const char* depth : {"-depth 8", "-depth 16"}) {
        SCOPED_TRACE(depth);
        const TempDir dir;
        const std::string psd = dir / "x.psd";
        test::RunChecked(std::string(test::kConvert) + " -size 37x23 -seed 7 plasma:fractal -modulate 100,50 -colorspace CMYK " + depth +
                         " -compress RLE " + psd);
        test::RunChecked(std::string(kExiftool) +
                         " -q -overwrite_original '-ICC_Profile<=/usr/share/color/icc/ghostscript/ps_cmyk.icc' " + psd);
        // Pillow converts through the embedded profile with Little CMS as well (ImageMagick, in
        // 16-bit steps to its own sRGB profile, differs from both by up to 6 levels).
        // Pillow reads no 16-bit Photoshop file: ImageMagick's TIFF copy of the same depth, which
        // keeps the profile, stands in for it.
        const std::string reference = dir / "reference.tif";
        test::RunChecked(std::string(test::kConvert) + " " + psd + "[0] -compress none " + reference);
        const auto want = test::PillowThroughProfile(reference);
        ASSERT_TRUE(want);
        TPSDGraphic graphic;
        const test::LoadOutcome outcome = test::LoadBytes(graphic, test::ReadBytes(psd));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_TRUE(outcome.Warnings.empty());
        EXPECT_EQ(test::FirstDifference(SurfacePixels(graphic), *want, 2), "");
        EXPECT_TRUE(graphic.Metadata().IccProfile.empty());
    }
}

// One image resource as Photoshop stores it: signature, id, empty name, length, data (padded).
Bytes Resource(std::uint16_t id, const Bytes& data, std::uint32_t length) {
    ByteWriter w;
    w.Text("8BIM").U16BE(id).U16BE(0).U32BE(length).Append(data);
    if (data.size() % 2) w.U8(0);
    return std::move(w).Data();
}

TEST(PhotoshopResources, DamagedResourcesAreLeftOutWithOneWarning) {
    const Bytes xmp = test::AsBytes("<x:xmpmeta/>");
    const Bytes resolution = {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};
    struct Case {
        const char* Name;
        Psd File;
        std::vector<std::string> Warnings;
        bool XmpKept;
    };
    const Bytes rgb = {1, 2, 3};
    const Case cases[] = {
        {"length past the block", {.ImageData = rgb, .Resources = Resource(1060, xmp, 4000)},
         {"PSD image resource block is damaged and was left out."}, false},
        {"resources before the damage are kept",
         {.ImageData = rgb, .Resources = ByteWriter(Resource(1060, xmp, 12)).Text("8BIX").Data()},
         {"PSD image resource block is damaged and was left out."}, true},
        {"resolution too short", {.ImageData = rgb, .Resources = Resource(1005, {0, 72, 0, 0}, 4)},
         {"PSD resolution is damaged and was left out."}, false},
        {"cmyk profile Little CMS refuses",
         {.Channels = 4, .Mode = 4, .ImageData = {0, 0, 0, 0}, .Resources = Resource(1039, Bytes(200, 7), 200)},
         {"PSD colour profile is damaged and was left out."}, false},
        {"whole resources",
         {.ImageData = rgb, .Resources = ByteWriter(Resource(1005, resolution, 16)).Append(Resource(1060, xmp, 12)).Data()},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPSDGraphic psd;
        const test::LoadOutcome outcome = test::LoadBytes(psd, MakePsd(c.File));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_EQ(outcome.Warnings, c.Warnings);
        EXPECT_EQ(psd.Metadata().Xmp, c.XmpKept ? "<x:xmpmeta/>" : "");
        EXPECT_TRUE(psd.Metadata().IccProfile.empty());
    }
    TPSDGraphic psd;
    test::LoadOrThrow(psd, MakePsd(cases[4].File));
    EXPECT_EQ(psd.Metadata().Resolution, (TResolution{72, 72, TResolutionUnit::Inch}));
}

TEST(PhotoshopReader, MutatedFilesFailCleanly) {
    std::vector<Bytes> seeds{
        MakePsd({.Channels = 3, .Width = 3, .Height = 2, .ImageData = Bytes(18, 7)}),
        MakePsd({.Channels = 1, .Width = 3, .Height = 2, .Mode = 2, .ModeData = Bytes(768, 1), .ImageData = {1, 2, 3, 4, 5, 6}}),
        MakePsd({.Channels = 4, .Width = 2, .Height = 1, .Mode = 4, .Compression = 1,
                 .ImageData = {0, 2, 0, 2, 0, 2, 0, 2, 0xFF, 1, 0xFF, 2, 0xFF, 3, 0xFF, 4}}),
    };
    test::ForEachCorruptedCopy(seeds, {.Rounds = 200, .Keep = 4}, [](const test::DamagedCopy& copy) {
        TPSDGraphic psd;
        try {
            Load(psd, copy.File);
        } catch (const Exception&) {
        }
    });
}

} // namespace
