// Metafiles through the built converter: WMF and EMF in, a bitmap of the picture's size out, and
// one error line for a damaged file.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "tests/support/MetafileFixtures.h"

namespace quorvix::test {
namespace {

// Puts the converter's path before the tokens and runs it with a 60-second limit. A timeout is
// recorded as a test failure, but the result is still returned so the caller can check Status.
CommandResult Hush(const std::vector<std::string>& tokens) {
    std::vector<std::string> argv{QUORVIX_HUSH};
    argv.insert(argv.end(), tokens.begin(), tokens.end());
    const CommandResult r = RunCommand(argv, {.Limit = std::chrono::seconds(60)});
    EXPECT_FALSE(r.TimedOut);
    return r;
}

// Red, green, blue of pixel (x, y) of a decoded picture.
std::array<int, 3> Rgb(const RawImage& image, int x, int y) {
    // Samples are row-major with Channels per pixel. For example, (100, 10) in a 192-wide RGB
    // picture starts at (10*192+100)*3 = 6060.
    const std::size_t at = (static_cast<std::size_t>(y) * image.Width + x) * image.Channels;
    return {image.Sample(at), image.Sample(at + 1), image.Sample(at + 2)};
}

TEST(MetafileRun, WmfAndEmfConvertToBitmapsOfTheirSize) {
    REQUIRE_TOOL(kConvert);
    const TempDir dir;
    WmfFile file;
    file.Right = 2880;
    file.Bottom = 1440;
    // 2880/1440 by 1440/1440 gives a 2 x 1 inch frame. The stated 192 x 96 pixels means 96 pixels
    // per inch.
    file.Inch = 1440;  // 2 x 1 inch: 192 x 96 pixels
    // The rectangle spans x 1440..2880 and y 0..720 twips, so at 96 pixels per inch it covers
    // pixels (96,0)-(192,48).
    file.Records = {wmf::Pen(5, 0, 0, 0, 0), wmf::Select(0), wmf::Brush(0, 0, 255), wmf::Select(1),
                    wmf::Rectangle(1440, 0, 2880, 720)};
    const std::string wmfPath = dir.Write("in.WMF", file.Build());
    const CommandResult r = Hush({"-i", wmfPath, "-o", dir / "out.bmp"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto image = Decode(Decoder::ImageMagick, dir / "out.bmp");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width, 192);
    EXPECT_EQ(image->Height, 96);
    // (100,10) lies inside the rectangle. (10,10) is left of it and (100,60) below it, so those
    // two keep the white background.
    EXPECT_EQ(Rgb(*image, 100, 10), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(Rgb(*image, 10, 10), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(Rgb(*image, 100, 60), (std::array<int, 3>{255, 255, 255}));

    // Skips the rest of the test when no EMF fixture can be made; the WMF checks above have
    // already run.
    REQUIRE_EMF_FIXTURE();
    const std::string emfPath = dir / "in.emf";
    MakeEmfFixture("rect", emfPath);
    const CommandResult e = Hush({"-i", emfPath, "-o", dir / "emf.png"});
    ASSERT_EQ(e.Status, 0) << e.Err;
    const auto emf = Decode(Decoder::ImageMagick, dir / "emf.png");
    ASSERT_TRUE(emf);
    // At the 1.18 scale the rectangle becomes about (12,12)-(59,47). (30,30) falls inside it and
    // (80,30) to its right.
    EXPECT_EQ(emf->Width, 118);
    EXPECT_EQ(emf->Height, 94);
    // The red rectangle of (10,10)-(50,40) reference pixels, scaled by 1.18.
    EXPECT_EQ(Rgb(*emf, 30, 30), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(Rgb(*emf, 80, 30), (std::array<int, 3>{255, 255, 255}));
}

// A GIF made from a metafile is transparent where the metafile paints nothing, after whatever
// steps the run applies; painted pixels stay opaque.
TEST(MetafileRun, GifOutputIsTransparentWhereNothingIsPainted) {
    REQUIRE_TOOL(Decoder::Pillow);
    const TempDir dir;
    WmfFile file;
    file.Right = 2880;
    file.Bottom = 1440;
    file.Inch = 1440;  // 192 x 96 pixels; the blue rectangle covers (96,0)-(192,48)
    file.Records = {wmf::Pen(5, 0, 0, 0, 0), wmf::Select(0), wmf::Brush(0, 0, 255), wmf::Select(1),
                    wmf::Rectangle(1440, 0, 2880, 720)};
    const std::string wmfPath = dir.Write("in.wmf", file.Build());
    struct Case {
        std::vector<std::string> Options;
        int Scale;  // output pixels per input pixel
        std::optional<std::array<int, 3>> Painted;  // colour inside the rectangle, when fixed
    };
    // Probe points are multiplied by Scale, so the 200% case checks the same places in a doubled
    // picture. For -e i the expected colour is blue's complement, (255,255,0). For -bit 1 only
    // alpha is checked.
    const Case cases[] = {
        {{}, 1, std::array<int, 3>{0, 0, 255}},
        {{"-s", "200%"}, 2, std::array<int, 3>{0, 0, 255}},
        {{"-e", "i"}, 1, std::array<int, 3>{255, 255, 0}},
        {{"-bit", "1"}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Options));
        // &c - cases is the case's index 0..3, so each case writes its own GIF.
        const std::string out = dir / ("out" + std::to_string(&c - cases) + ".gif");
        std::vector<std::string> args{"-i", wmfPath, "-o", out};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const CommandResult r = Hush(args);
        ASSERT_EQ(r.Status, 0) << r.Err;
        // Four channels are asked for so the alpha sample sits at offset +3 of each pixel.
        const auto image = Decode(Decoder::Pillow, out, {.Channels = 4});
        ASSERT_TRUE(image);
        ASSERT_EQ(image->Width, 192 * c.Scale);
        ASSERT_EQ(image->Height, 96 * c.Scale);
        const auto alpha = [&](int x, int y) {
            return image->Sample((static_cast<std::size_t>(y) * image->Width + x) * 4 + 3);
        };
        const int s = c.Scale;
        // (150,20) is inside the painted (96..192, 0..48) area. The three zero-alpha points lie
        // left of it or below it.
        EXPECT_EQ(alpha(150 * s, 20 * s), 255);
        if (c.Painted) {
            EXPECT_EQ(Rgb(*image, 150 * s, 20 * s), *c.Painted);
        }
        EXPECT_EQ(alpha(10 * s, 10 * s), 0);
        EXPECT_EQ(alpha(150 * s, 80 * s), 0);
        EXPECT_EQ(alpha(40 * s, 70 * s), 0);
    }
    // Other outputs of a metafile keep the white background.
    ASSERT_EQ(Hush({"-i", wmfPath, "-o", dir / "out.png"}).Status, 0);
    const auto png = Decode(Decoder::Pillow, dir / "out.png", {.Channels = 4});
    ASSERT_TRUE(png);
    // (10*192+10)*4+3 is the alpha of pixel (10,10), which must be fully opaque in PNG output.
    EXPECT_EQ(png->Sample((10 * 192 + 10) * 4 + 3), 255);
}

TEST(MetafileRun, DamagedMetafilesEndWithOneErrorLine) {
    const TempDir dir;
    WmfFile empty;
    // Zero bounds make a metafile that parses but has no size. It must give the "no picture"
    // error, not "not valid".
    empty.Right = 0;
    empty.Bottom = 0;
    // The default file is only cut to its first 30 bytes for the truncated case.
    const Bytes good = WmfFile{}.Build();
    const std::pair<std::string, Bytes> cases[] = {
        {"junk.wmf", AsBytes("not a metafile at all, just text")},
        {"cut.wmf", Bytes(good.begin(), good.begin() + 30)},
        {"junk.emf", AsBytes("\x01\x00\x00\x00 not an enhanced metafile either, no")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const CommandResult r = Hush({"-i", dir.Write(name, bytes), "-o", dir / (name + ".bmp")});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "Error: Metafile is not valid\n");
        // A failed run must leave no output file behind.
        EXPECT_FALSE(FileExists(dir / (name + ".bmp")));
    }
    const CommandResult r = Hush({"-i", dir.Write("empty.wmf", empty.Build()), "-o", dir / "empty.bmp"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Error: The file holds no picture this program can read\n");
}

} // namespace
} // namespace quorvix::test
