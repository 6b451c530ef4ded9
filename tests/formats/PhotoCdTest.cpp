// TPCDGraphic: packs written by ImageMagick, read by our reader and compared with ImageMagick's
// own reading of the planes (its luma and interpolated chroma samples, turned as the file says,
// converted with the PhotoYCC formula written out below) and with Pillow's decode; hand-made
// packs for the quarter turns, the overview file, damaged files; the chroma interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/PhotoCdGraphic.h"
#include "platform/Warnings.h"
#include "tests/formats/HandMadeFixtures.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::kConvert;
using test::MakePcd;
using test::TempDir;

using Outcome = test::LoadOutcome;

Outcome Load(TPCDGraphic& graphic, const Bytes& file) { return test::LoadBytes(graphic, file); }

// PhotoYCC to red, green, blue with the luma weights 0.2125, 0.7154, 0.0721: chroma offsets 156
// (blue difference) and 137 (red difference), factors 2 - 2 Kr and 2 - 2 Kb, green from both.
std::array<int, 3> PhotoYccToRgb(int y, int cb, int cr) {
    // The three weights sum to 1, so a pixel whose chroma sits exactly at both offsets comes out
    // grey with its luma in all three channels.
    const float kr = 0.2125f, kg = 0.7154f, kb = 0.0721f;
    // With these weights crf is 1.575 and cbf 1.8558, and green takes about 0.468 of the red
    // difference and 0.187 of the blue difference.
    const float crf = 2 - 2 * kr, cbf = 2 - 2 * kb, crg = kr * crf / kg, cbg = kb * cbf / kg;
    auto clamp = [](long v) { return static_cast<int>(std::clamp<long>(v, 0, 255)); };
    // Worked example: y 100, cb 156, cr 147 gives dr 10 and db 0, so red is 100 + 16 = 116, green
    // 100 - 5 = 95 and blue 100. Each term is rounded on its own with lrint before the sum is
    // clamped to 0..255.
    const long dr = cr - 137, db = cb - 156;
    return {clamp(y + std::lrint(crf * static_cast<float>(dr))),
            clamp(y - std::lrint(crg * static_cast<float>(dr)) - std::lrint(cbg * static_cast<float>(db))),
            clamp(y + std::lrint(cbf * static_cast<float>(db)))};
}

// Reads one pixel of a 24-bit surface, whose bytes run blue, green, red, and returns it as red,
// green, blue to match PhotoYccToRgb. x and y must lie inside the surface.
std::array<int, 3> RgbOf(const TBitmap& bmp, int x, int y) {
    const std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
    return {p[2], p[1], p[0]};
}

// A picture ImageMagick writes as a pack (portrait pictures are stored turned, rotation 1).
Bytes MagickPack(const TempDir& dir, const std::string& name, const std::string& size) {
    const std::string ppm = dir / (name + ".ppm"), pcd = dir / (name + ".pcd");
    // The fixed seed gives the same plasma on each run. The blur softens it, and the solid
    // rectangle adds flat colour with sharp edges.
    test::RunChecked(std::string(kConvert) + " -size " + size + " -seed 11 plasma:fractal -blur 0x1 " +
                     "-fill '#2040C0' -draw 'rectangle 40,30 200,90' " + test::ShellQuote(ppm));
    // ImageMagick picks the output format from the .pcd extension.
    test::RunChecked(std::string(kConvert) + " " + test::ShellQuote(ppm) + " " + test::ShellQuote(pcd));
    return test::ReadBytes(pcd);
}

TEST(PhotoCdReader, MatchesImageMagickPlanesForEveryTurn) {
    REQUIRE_TOOL(kConvert);
    TempDir dir;
    const Bytes landscape = MagickPack(dir, "landscape", "768x512");
    const Bytes portrait = MagickPack(dir, "portrait", "512x768");
    // The pack must be longer than 96 sectors of 2048 bytes plus 256 groups of 2304 bytes, the
    // groups of a 768 x 512 picture as they are counted in the cut-short test below.
    ASSERT_GT(landscape.size(), 196608u + 589824u);
    // The low two bits of byte 3586 hold the rotation: 0 for the landscape pack and 1 for the
    // portrait one.
    ASSERT_EQ(landscape[3586] & 3, 0);
    ASSERT_EQ(portrait[3586] & 3, 1);
    Bytes clockwise = portrait;
    // Writing 3 into that byte marks the portrait planes as turned the other way. ImageMagick
    // reads the same bytes from disk, so it still serves as the reference.
    clockwise[3586] = 3;
    struct Case {
        const char* Name;
        Bytes File;
        int Width, Height;
    };
    // Width and Height are the loaded surface's, after turning. The picture's own size in
    // ImageProperties stays 768 x 512 in every case.
    const Case cases[] = {{"rotation 0", landscape, 768, 512},
                          {"rotation 1", portrait, 512, 768},
                          {"rotation 3", clockwise, 512, 768}};
    for (const Case& c : cases) {
        // The bytes go to disk only for ImageMagick; our reader loads them from memory.
        const std::string file = dir.Write("case.pcd", c.File);
        TPCDGraphic pcd;
        ASSERT_EQ(Load(pcd, c.File).Error, "") << c.Name;
        ASSERT_EQ(pcd.PixelFormat(), pf24bit);
        ASSERT_EQ(pcd.Width(), c.Width) << c.Name;
        ASSERT_EQ(pcd.Height(), c.Height) << c.Name;
        EXPECT_EQ(pcd.ImageProperties().ImageWidth, 768) << c.Name;
        EXPECT_EQ(pcd.ImageProperties().ImageHeight, 512) << c.Name;
        // ImageMagick's samples as read, before its own colour conversion.
        const auto planes = test::MagickDecode(file, {.Frame = 3, .Extra = "-set colorspace sRGB"});
        ASSERT_TRUE(planes) << c.Name;
        ASSERT_EQ(planes->Width, c.Width) << c.Name;
        ASSERT_EQ(planes->Height, c.Height) << c.Name;
        // The two interpolations may differ by one step of chroma inside the picture (up to 3
        // levels after conversion); at the border ImageMagick extends chroma its own way.
        int worst = 0, worstAtBorder = 0;
        long total = 0;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) {
                // ImageMagick's samples are interleaved per pixel as luma, blue difference, red
                // difference, which is the argument order PhotoYccToRgb takes.
                const std::uint8_t* s = &planes->Pixels[(static_cast<std::size_t>(y) * c.Width + x) * 3];
                const auto want = PhotoYccToRgb(s[0], s[1], s[2]);
                const auto got = RgbOf(pcd, x, y);
                // Pixels within 4 of any edge count as border and get the looser bound.
                const bool border = x < 4 || y < 4 || x >= c.Width - 4 || y >= c.Height - 4;
                for (int i = 0; i < 3; ++i) {
                    int& w = border ? worstAtBorder : worst;
                    w = std::max(w, std::abs(got[i] - want[i]));
                    total += std::abs(got[i] - want[i]);
                }
            }
        EXPECT_LE(worst, 3) << c.Name;
        EXPECT_LE(worstAtBorder, 10) << c.Name;
        // This is the mean absolute difference over every channel of every pixel, border included.
        EXPECT_LT(static_cast<double>(total) / (c.Width * c.Height * 3), 0.5) << c.Name;
    }
}

TEST(PhotoCdReader, AgreesWithPillowOnWhereThingsAre) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(test::Decoder::Pillow);
    // Pillow converts PhotoYCC its own way (about 28 levels apart from ours on average), so the
    // comparison is of light and dark: quadrants of black and white, away from their edges.
    TempDir dir;
    const std::string ppm = dir / "quadrants.ppm", file = dir / "quadrants.pcd";
    // White fills the top-right and bottom-left quadrants and black the other two, so each
    // quadrant is flat away from the lines x 384 and y 256.
    test::RunChecked(std::string(kConvert) + " -size 768x512 xc:black -fill white -draw 'rectangle 384,0 767,255'" +
                     " -draw 'rectangle 0,256 383,511' " + ppm);
    test::RunChecked(std::string(kConvert) + " " + ppm + " " + file);
    TPCDGraphic pcd;
    ASSERT_EQ(Load(pcd, test::ReadBytes(file)).Error, "");
    const auto pillow = test::Decode(test::Decoder::Pillow, file);
    ASSERT_TRUE(pillow);
    ASSERT_EQ(pillow->Width, 768);
    ASSERT_EQ(pillow->Height, 512);
    int compared = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 768; ++x) {
            // This is true when v lies within 5 of a listed edge, so 11 columns are skipped around
            // 384 and 6 at each picture edge.
            auto nearEdge = [](int v, std::initializer_list<int> edges) {
                for (int e : edges)
                    if (std::abs(v - e) < 6) return true;
                return false;
            };
            if (nearEdge(x, {0, 384, 767}) || nearEdge(y, {0, 256, 511})) continue;
            const auto ours = RgbOf(pcd, x, y);
            const std::uint8_t* theirs = &pillow->Pixels[(static_cast<std::size_t>(y) * 768 + x) * 3];
            // Channel sums run from 0 to 765, and 382 splits them at the middle, so the two
            // decoders need only agree on light or dark.
            const int a = ours[0] + ours[1] + ours[2], b = theirs[0] + theirs[1] + theirs[2];
            ASSERT_EQ(a > 382, b > 382) << x << "," << y << ": " << a << " against " << b;
            ++compared;
        }
    // With 23 columns and 23 rows skipped, 745 x 489 = 364305 pixels are compared. The bound
    // checks that the loop did not skip most of the picture.
    EXPECT_GT(compared, 300000);
}

// Planes of a pack with a distinct luma value per 64 x 64 block and flat chroma.
struct Planes {
    // Width and Height are the luma plane's size; Blue and Red hold half the width by half the
    // height.
    int Width, Height;
    Bytes Luma, Blue, Red;
};

Planes BlockPlanes(int width, int height) {
    Planes p{width, height, {}, {}, {}};
    // Luma is 16, plus 24 per block row, plus 2 per block column. For 768 x 512 it runs from 16 to
    // 206, and since 11 block columns add at most 22, no two blocks share a value. For example, x
    // 300, y 100 gives 16 + 24 + 8 = 48.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.Luma.push_back(static_cast<std::uint8_t>(16 + (y / 64) * 24 + (x / 64) * 2));
    // Chroma at 156 and 137, the offsets PhotoYccToRgb subtracts, gives zero colour difference.
    p.Blue.assign(static_cast<std::size_t>(width * height / 4), 156);
    p.Red.assign(static_cast<std::size_t>(width * height / 4), 137);
    return p;
}

TEST(PhotoCdReader, QuarterTurnsAndHalfTurn) {
    const Planes p = BlockPlanes(768, 512);
    TPCDGraphic plain;
    ASSERT_EQ(Load(plain, MakePcd(768, 512, p.Luma, p.Blue, p.Red)).Error, "");
    // Neutral chroma: every pixel is the grey of its luma.
    for (int y : {0, 100, 511})
        for (int x : {0, 300, 767}) {
            const int v = p.Luma[static_cast<std::size_t>(y) * 768 + x];
            EXPECT_EQ(RgbOf(plain, x, y), (std::array<int, 3>{v, v, v})) << x << "," << y;
        }
    for (std::uint8_t rotation : {1, 2, 3}) {
        TPCDGraphic pcd;
        ASSERT_EQ(Load(pcd, MakePcd(768, 512, p.Luma, p.Blue, p.Red, rotation)).Error, "");
        // Steps of 37 and 41 spread the samples over many blocks, so a wrong turn shows up as a
        // luma from the wrong block.
        for (int y = 0; y < 512; y += 37)
            for (int x = 0; x < 768; x += 41) {
                int tx = x, ty = y;
                // Counter-clockwise, the unturned (x, y) lands at (y, 767 - x): the top-left
                // corner goes to the bottom-left of the 512 x 768 result.
                if (rotation == 1) tx = y, ty = 767 - x;  // counter-clockwise
                // Clockwise, (x, y) lands at (511 - y, x), so the top-left corner goes to the
                // top-right. Rotation 2 takes neither branch, so its samples are compared in
                // place.
                if (rotation == 3) tx = 511 - y, ty = x;  // clockwise
                ASSERT_EQ(RgbOf(pcd, tx, ty), RgbOf(plain, x, y)) << int(rotation) << ": " << x << "," << y;
            }
        EXPECT_EQ(pcd.Width(), rotation == 2 ? 768 : 512);
    }
}

TEST(PhotoCdReader, ReadPropertiesByResolution) {
    const Planes p = BlockPlanes(768, 512);
    struct Case {
        std::uint8_t Rotation;
        int Index;
        int Width, Height;
        TCompressionKind Compression;
    };
    // Each case asks for one resolution index and expects the size the header gives it, swapped
    // for rotations 1 and 3. Indexes 0 and 2 report no compression, and 3 and above report Huffman
    // coding.
    const Case cases[] = {{0, 0, 192, 128, cmpNone},  {0, 2, 768, 512, cmpNone},        {0, 4, 3072, 2048, cmpPCDHuffman},
                          {1, 4, 2048, 3072, cmpPCDHuffman}, {3, 3, 1024, 1536, cmpPCDHuffman}, {0, 9, 6144, 4096, cmpPCDHuffman}};
    for (const Case& c : cases) {
        TMemoryStream stream(MakePcd(768, 512, p.Luma, p.Blue, p.Red, c.Rotation, false, 1));
        TPCDGraphic pcd;
        // ReadProperties fills ImageProperties from the stream for the chosen index, with no Load
        // call before it.
        ASSERT_TRUE(pcd.ReadProperties(stream, c.Index));
        const TImageProperties& props = pcd.ImageProperties();
        EXPECT_EQ(props.ImageWidth, c.Width) << c.Index;
        EXPECT_EQ(props.ImageHeight, c.Height) << c.Index;
        EXPECT_EQ(props.CompressionKind, c.Compression) << c.Index;
        EXPECT_EQ(props.PixelScheme, schPhotoYCC);
        EXPECT_EQ(props.Rotation, c.Rotation);
        EXPECT_FALSE(props.OverviewFile);
    }
}

TEST(PhotoCdReader, OverviewFileGivesItsFirstPicture) {
    const Planes p = BlockPlanes(192, 128);
    const Bytes file = MakePcd(192, 128, p.Luma, p.Blue, p.Red, 0, true);
    TMemoryStream probe(file);
    // The probe still recognises the overview file.
    EXPECT_TRUE(TPCDGraphic::CanLoadStream(probe));
    TPCDGraphic pcd;
    ASSERT_EQ(Load(pcd, file).Error, "");
    ASSERT_EQ(pcd.Width(), 192);
    ASSERT_EQ(pcd.Height(), 128);
    EXPECT_TRUE(pcd.ImageProperties().OverviewFile);
    EXPECT_EQ(pcd.ImageProperties().PictureCount, 1);
    for (int y : {0, 64, 127})
        for (int x : {0, 70, 191}) {
            const int v = p.Luma[static_cast<std::size_t>(y) * 192 + x];
            EXPECT_EQ(RgbOf(pcd, x, y), (std::array<int, 3>{v, v, v})) << x << "," << y;
        }
}

TEST(PhotoCdReader, FilesWithoutSignaturesOrCutShort) {
    const Planes p = BlockPlanes(768, 512);
    const Bytes whole = MakePcd(768, 512, p.Luma, p.Blue, p.Red);
    Bytes unsigned_ = whole;
    // Overwriting byte 2048 with 'X' spoils a signature. The probe then refuses the file, and Load
    // returns no error but leaves the graphic empty.
    unsigned_[2048] = 'X';
    TMemoryStream probe(unsigned_);
    EXPECT_FALSE(TPCDGraphic::CanLoadStream(probe));

    TPCDGraphic pcd;
    Outcome o = Load(pcd, unsigned_);
    EXPECT_EQ(o.Error, "");
    EXPECT_TRUE(pcd.Empty()) << "a file without the signatures loads nothing";
    // 6000 bytes fail with a read error, while the 7000 bytes loaded further down give only a
    // warning.
    EXPECT_EQ(Load(pcd, Bytes(whole.begin(), whole.begin() + 6000)).Error, "Stream read error in Photo-CD file.");

    // 100 whole groups and part of the next: rows 0 to 199 are read, the rest stays as it was. The
    // last two rows read are interpolated differently, as no chroma row follows them.
    TPCDGraphic full;
    ASSERT_EQ(Load(full, whole).Error, "");
    // 96 sectors of 2048 bytes lead up to the groups. Each group of 2304 bytes is two luma rows of
    // 768 plus one 384-byte row for each chroma plane, and the extra 1000 bytes fall inside group
    // 101.
    const Bytes cut(whole.begin(), whole.begin() + 96 * 2048 + 100 * 2304 + 1000);
    o = Load(pcd, cut);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Warnings, 1);
    ASSERT_EQ(pcd.Height(), 512);
    for (int y = 0; y < 512; ++y) {
        const Bytes got(pcd.ScanLine(y), pcd.ScanLine(y) + 768 * 3);
        // Rows 198 and 199 are not compared, because they are the rows interpolated without a
        // following chroma row.
        if (y < 198) {
            ASSERT_EQ(got, Bytes(full.ScanLine(y), full.ScanLine(y) + 768 * 3)) << y;
        } else if (y >= 200) {
            ASSERT_EQ(got, test::FreshRow(pcd)) << y;
        }
    }
    // The header alone: a new surface and the warning.
    o = Load(pcd, Bytes(whole.begin(), whole.begin() + 7000));
    EXPECT_EQ(o.Warnings, 1);
    // The surface still takes the picture's full width from the header.
    EXPECT_EQ(pcd.Width(), 768);
}

TEST(PhotoCdReader, ChromaInterpolation) {
    struct Case {
        const char* Name;
        std::size_t A, B, Stride;
        Bytes Plane, Expected;
    };
    // UpsampleChroma widens A samples per row and B rows, stored Stride bytes apart, to 2A by 2B
    // in place. New samples average their neighbours with halves rounded up, and the last column
    // and last row repeat. In the second case, row 1 averages rows 0 and 2, so (15 + 40) / 2 =
    // 27.5 becomes 28. In the third, 127.5 becomes 128, and the bytes past 2A stay 9.
    const Case cases[] = {
        {"2 x 1", 2, 1, 4, {10, 20, 0, 0, 0, 0, 0, 0}, {10, 15, 20, 20, 10, 15, 20, 20}},
        {"2 x 2", 2, 2, 4, {10, 20, 0, 0, 30, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {10, 15, 20, 20, 20, 28, 35, 35, 30, 40, 50, 50, 30, 40, 50, 50}},
        {"3 x 1, wider stride", 3, 1, 8, {0, 255, 100, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
         {0, 128, 255, 178, 100, 100, 9, 9, 0, 128, 255, 178, 100, 100, 9, 9}},
    };
    for (const Case& c : cases) {
        Bytes plane = c.Plane;
        UpsampleChroma(c.A, c.B, c.Stride, plane);
        EXPECT_EQ(plane, c.Expected) << c.Name;
    }
}

TEST(PhotoCdReader, MutatedFilesFailCleanly) {
    const Planes p = BlockPlanes(192, 128);
    // The single seed is a turned overview pack of 192 x 128.
    const std::vector<Bytes> seeds = {MakePcd(192, 128, p.Luma, p.Blue, p.Red, 1, true, 3)};
    int loaded = 0, refused = 0;
    // The fixed RNG seed repeats the same 60 damaged copies, each with up to 2 edits, on every
    // run.
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 6, .Rounds = 60, .MaxEdits = 2}, [&](const test::DamagedCopy& copy) {
        TPCDGraphic pcd;
        (Load(pcd, copy.File).Error.empty() ? loaded : refused)++;
    });
    // The damaged copies must include at least one that loads and at least one that is refused.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
