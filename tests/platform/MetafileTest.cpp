// Windows metafiles: sizes from the headers, damaged files, what the records paint (exact pixels
// where the drawing is exact), EMF files written by libEMF, and whole WMF renderings against
// ImageMagick's metafile reader.
#include "platform/Metafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"
#include "tests/support/MetafileFixtures.h"
#include "tests/support/TestSupport.h"

namespace quorvix {
namespace {

using namespace test;

// A file that is rejected throws EInvalidGraphic out of LoadFromStream, so this returns only
// pictures that loaded.
std::unique_ptr<TMetafile> Load(const Bytes& bytes) {
    auto mf = std::make_unique<TMetafile>();
    TMemoryStream stream(bytes);
    mf->LoadFromStream(stream);
    return mf;
}

// Draws the metafile into rect of a 24-bit surface of w x h filled with background.
std::unique_ptr<TBitmap> Render(TMetafile& mf, int w, int h, const TRect& rect, TColor background = clWhite) {
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(pf24bit);
    bmp->SetSize(w, h);
    // Filling first makes every pixel the picture does not paint read as background, which the
    // white and green checks rely on.
    bmp->Canvas().Brush.Color = background;
    bmp->Canvas().FillRect(Rect(0, 0, w, h));
    // Only rect is drawn into; it may reach past the surface, and the part outside is cut off.
    bmp->Canvas().StretchDraw(rect, mf);
    return bmp;
}

// A minimal EMF: header record with the given frame (hundredths of a millimetre) on a
// 96-dots-per-inch reference device, then the records, then the end record.
Bytes Emf(int frameRight, int frameBottom, const Bytes& records = {}) {
    ByteWriter w;
    // Record type 1 is the EMF header, 108 bytes long; the four zeros after the size are its
    // bounds.
    w.U32LE(1).U32LE(108).U32LE(0).U32LE(0).U32LE(0).U32LE(0);
    // Frame left and top are zero, so the frame's size is frameRight x frameBottom hundredths of a
    // millimetre.
    w.U32LE(0).U32LE(0).U32LE(static_cast<std::uint32_t>(frameRight)).U32LE(static_cast<std::uint32_t>(frameBottom));
    // Signature, version, then the file's byte count at offset 48 (patched below), record count,
    // handle count of 4, reserved, and empty description and palette.
    w.U32LE(0x464D4520).U32LE(0x10000).U32LE(0).U32LE(0).U16LE(4).U16LE(0).U32LE(0).U32LE(0).U32LE(0);
    w.U32LE(960).U32LE(960).U32LE(254).U32LE(254);  // 960 pixels on 254 mm: 96 dots per inch
    // No pixel format or OpenGL, then the reference size in micrometres, the same 254 mm as above.
    w.U32LE(0).U32LE(0).U32LE(0).U32LE(254000).U32LE(254000);
    w.Append(records);
    // The 20-byte end record with no palette entries.
    w.U32LE(14).U32LE(20).U32LE(0).U32LE(16).U32LE(20);
    Bytes file = w.Data();
    // Only the two low bytes of the byte count are written; the upper two keep the zeros written
    // above, so a file built here must stay under 65536 bytes.
    const std::uint32_t size = static_cast<std::uint32_t>(file.size());
    file[48] = size & 0xFF;
    file[49] = (size >> 8) & 0xFF;
    return file;
}

// Width and Height are the expected picture size in pixels.
struct SizeCase {
    const char* Name;
    Bytes File;
    int Width;
    int Height;
};

TEST(Metafile, SizeFollowsTheHeaderAt96DotsPerInch) {
    WmfFile twips;
    twips.Right = 1440;
    twips.Bottom = 720;
    twips.Inch = 1440;
    WmfFile offset;
    offset.Left = 100;
    offset.Top = 50;
    offset.Right = 300;
    offset.Bottom = 150;
    WmfFile negative;
    negative.Left = -200;
    negative.Top = -100;
    negative.Right = 200;
    negative.Bottom = 100;
    negative.Inch = 576;
    WmfFile plain;
    plain.Placeable = false;
    plain.Records = {wmf::WindowOrg(10, 10), wmf::WindowExt(300, 150), wmf::Rectangle(10, 10, 50, 50)};
    // Twips: 1440 x 720 units at 1440 per inch is 1 x 0.5 inch, 96 x 48 pixels. Around zero: 400 x
    // 200 units at 576 per inch gives 66.7 x 33.3, rounded to 67 x 33. EMF: 2540 hundredths of a
    // millimetre is one inch, 96 pixels; 5.3 mm gives 20.03 and 2.1 mm gives 7.94, so 20 x 8.
    const SizeCase cases[] = {
        {"placeable in twips", twips.Build(), 96, 48},
        {"placeable with an origin", offset.Build(), 200, 100},
        {"placeable around zero, rounded", negative.Build(), 67, 33},
        {"no placeable header: the window", plain.Build(), 300, 150},
        {"EMF frame of 1 x 0.5 inch", Emf(2540, 1270), 96, 48},
        {"EMF frame of 5.3 x 2.1 mm", Emf(530, 210), 20, 8},
    };
    // Every case must also report a non-empty picture.
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto mf = Load(c.File);
        EXPECT_EQ(mf->Width(), c.Width);
        EXPECT_EQ(mf->Height(), c.Height);
        EXPECT_FALSE(mf->Empty());
    }
}

TEST(Metafile, DamagedFilesFailOrLoadWhatTheyHold) {
    const Bytes good = WmfFile{}.Build();
    Bytes badVersion = good;
    // The placeable header is 22 bytes long, so this overwrites the low byte of the version field
    // in the header that follows it.
    badVersion[22 + 4] = 5;
    Bytes badSignature = Emf(100, 100);
    // Offset 41 lies inside the signature written at offset 40.
    badSignature[41] = 'X';
    // The frame is within the header's range but its size in pixels is not a size the loader
    // accepts.
    Bytes hugeEmf = Emf(0x7FFFFFFF, 0x7FFFFFFF);
    const std::pair<const char*, Bytes> invalid[] = {
        {"empty", {}},
        {"other format", AsBytes("GIF89a\x01\x00\x01\x00")},
        {"placeable header alone", Bytes(good.begin(), good.begin() + 22)},
        {"unknown version", badVersion},
        {"EMF signature", badSignature},
        {"EMF frame beyond any picture", hugeEmf},
    };
    // Each file must throw EInvalidGraphic with exactly this message; a load that returns counts
    // as a failure.
    for (const auto& [name, bytes] : invalid) {
        SCOPED_TRACE(name);
        try {
            Load(bytes);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Metafile is not valid");
        }
    }

    // Records cut short: the picture loads, with one warning, and draws what is left.
    WmfFile file;
    file.Records = {wmf::Brush(255, 0, 0), wmf::Select(0), wmf::Rectangle(10, 10, 50, 50), wmf::Rectangle(60, 60, 90, 90)};
    Bytes cut = file.Build();
    // The two rectangle records are the last ones written; the checks below expect the first to be
    // drawn and the second missing once the last ten bytes are gone.
    cut.resize(cut.size() - 10);
    int warnings = 0;
    std::unique_ptr<TMetafile> mf;
    {
        // Warnings go to this handler only while the scope lives; the braces end it before
        // rendering, so only warnings from loading are counted.
        TWarningScope scope([&](std::string_view) { ++warnings; });
        mf = Load(cut);
    }
    EXPECT_EQ(warnings, 1);
    const auto bmp = Render(*mf, 100, 100, Rect(0, 0, 100, 100));
    EXPECT_EQ(bmp->Pixel(20, 20), clRed);
    EXPECT_EQ(bmp->Pixel(70, 70), clWhite);
}

struct PixelCheck {
    int X;
    int Y;
    TColor Color;
};

// File carries header settings for a case; its Records are always replaced by the case's own list
// before building.
struct DrawCase {
    const char* Name;
    std::vector<WmfRecord> Records;
    std::vector<PixelCheck> Checks;
    WmfFile File = {};
};

// Red is held in the low byte of a TColor and blue in the high byte, as the channel order of the
// comparison with ImageMagick's RGB samples shows.
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kGreen = 0x00FF00;

// Pictures of 100 x 100 logical units drawn 1:1 unless a case sets its window.
TEST(Metafile, WmfRecordsPaintExactPixels) {
    // Pen style 5 is the null pen, so the shapes that select it are filled without an outline.
    const auto nullPen = wmf::Pen(5, 0, 0, 0, 0);
    // A 2 x 2 image; the checks give where each of its four colours lands.
    const Bytes dib = Dib24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0x808080});
    // Coordinates map 1:1 unless a window is set. With a 1000-unit window, Rectangle(100, 200,
    // 500, 600) becomes 10, 20 to 50, 60 pixels, and without an outline it stops one pixel short,
    // so (49, 30) stays white. Isotropic mapping of a 1000 x 500 window scales both axes by 0.1,
    // so the shape fills only the top 50 rows.
    std::vector<DrawCase> cases = {
        {"filled rectangle without outline: right and bottom edges left out",
         {nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1), wmf::Rectangle(10, 10, 50, 40)},
         {{10, 10, clRed}, {48, 38, clRed}, {30, 25, clRed}, {9, 10, clWhite}, {10, 9, clWhite}, {49, 20, clWhite}, {20, 39, clWhite}}},
        {"outlined rectangle: the outline on the first and last pixels inside",
         {wmf::Pen(0, 1, 0, 0, 255), wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1), wmf::Rectangle(10, 10, 50, 40)},
         {{10, 10, kBlue}, {49, 39, kBlue}, {49, 20, kBlue}, {30, 39, kBlue}, {11, 11, clRed}, {48, 38, clRed},
          {50, 20, clWhite}, {30, 40, clWhite}, {9, 20, clWhite}}},
        {"one-pixel line covers one row",
         {wmf::Pen(0, 1, 0, 0, 255), wmf::Select(0), wmf::MoveTo(10, 60), wmf::LineTo(90, 60)},
         {{10, 60, kBlue}, {50, 60, kBlue}, {89, 60, kBlue}, {50, 59, clWhite}, {50, 61, clWhite}, {5, 60, clWhite}}},
        {"DIB placed 1:1 and stretched 2:1",
         {wmf::StretchDib(30, 20, 2, 2, 2, 2, dib), wmf::StretchDib(60, 60, 4, 4, 2, 2, dib)},
         {{30, 20, clRed}, {31, 20, kGreen}, {30, 21, kBlue}, {31, 21, 0x808080}, {32, 20, clWhite}, {29, 20, clWhite},
          {60, 60, clRed}, {61, 61, clRed}, {62, 60, kGreen}, {63, 63, 0x808080}, {64, 64, clWhite}}},
        {"clip rectangle",
         {nullPen, wmf::Select(0), wmf::Brush(0, 0, 0), wmf::Select(1), wmf::ClipRect(20, 20, 60, 60), wmf::Rectangle(0, 0, 100, 100)},
         {{20, 20, clBlack}, {59, 59, clBlack}, {19, 19, clWhite}, {60, 60, clWhite}, {80, 30, clWhite}}},
        {"alternate fill leaves the inner square empty",
         {nullPen, wmf::Select(0), wmf::Brush(0, 0, 0), wmf::Select(1), wmf::PolyFillMode(1),
          wmf::PolyPolygon({{10, 10, 90, 10, 90, 90, 10, 90}, {30, 30, 70, 30, 70, 70, 30, 70}})},
         {{15, 15, clBlack}, {50, 50, clWhite}, {80, 50, clBlack}}},
        {"winding fill fills it",
         {nullPen, wmf::Select(0), wmf::Brush(0, 0, 0), wmf::Select(1), wmf::PolyFillMode(2),
          wmf::PolyPolygon({{10, 10, 90, 10, 90, 90, 10, 90}, {30, 30, 70, 30, 70, 70, 30, 70}})},
         {{15, 15, clBlack}, {50, 50, clBlack}}},
        {"window of 1000 units maps onto the picture",
         {wmf::WindowExt(1000, 1000), nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1),
          wmf::Rectangle(100, 200, 500, 600)},
         {{10, 20, clRed}, {48, 58, clRed}, {9, 20, clWhite}, {49, 30, clWhite}, {30, 59, clWhite}}},
        {"isotropic mapping keeps the window's shape, from the top left",
         {wmf::MapMode(7), wmf::WindowExt(1000, 500), nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1),
          wmf::Rectangle(0, 0, 1000, 500)},
         {{0, 0, clRed}, {98, 48, clRed}, {50, 51, clWhite}, {50, 90, clWhite}}},
        {"viewport records and fixed-unit modes leave the window on the whole picture",
         {wmf::MapMode(7), wmf::MapMode(8), wmf::ViewportOrg(30, 30), wmf::ViewportExt(10, 10), wmf::MapMode(2),
          wmf::WindowExt(1000, 1000), nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1),
          wmf::Rectangle(100, 200, 500, 600)},
         {{10, 20, clRed}, {48, 58, clRed}, {9, 20, clWhite}, {49, 30, clWhite}, {30, 59, clWhite}}},
        {"window origin moves the drawing",
         {wmf::WindowOrg(-20, -10), nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1),
          wmf::Rectangle(0, 0, 10, 10)},
         {{20, 10, clRed}, {28, 18, clRed}, {19, 10, clWhite}, {29, 15, clWhite}, {5, 5, clWhite}}},
        {"restored state brings back the brush",
         {nullPen, wmf::Select(0), wmf::Brush(0, 0, 255), wmf::Select(1), wmf::SaveDC(), wmf::Brush(255, 0, 0),
          wmf::Select(2), wmf::RestoreDC(-1), wmf::Rectangle(10, 10, 20, 20)},
         {{15, 15, kBlue}}},
        {"a deleted object's slot is reused",
         {nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Delete(1), wmf::Brush(0, 255, 0), wmf::Select(1),
          wmf::Rectangle(10, 10, 20, 20)},
         {{15, 15, kGreen}}},
        {"bad object indexes are ignored",
         {nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1), wmf::Select(7), wmf::Select(300),
          wmf::Delete(4000), wmf::Rectangle(10, 10, 20, 20)},
         {{15, 15, clRed}}},
        {"ellipse: centre filled, corners not",
         {nullPen, wmf::Select(0), wmf::Brush(255, 0, 0), wmf::Select(1), wmf::Ellipse(10, 10, 90, 50)},
         {{50, 30, clRed}, {12, 30, clRed}, {11, 11, clWhite}, {88, 48, clWhite}}},
        {"cross hatch on a transparent background",
         {nullPen, wmf::Select(0), wmf::BkMode(1), wmf::HatchBrush(4, 0, 0, 0), wmf::Select(1),
          wmf::Rectangle(0, 0, 64, 64)},
         {{4, 4, clBlack}, {4, 12, clBlack}, {1, 1, clWhite}, {66, 4, clWhite}}},
    };
    // A copy is taken so the shared case table is never changed; the picture must be 100 units
    // wide for the pixel checks to hold, so a wrong width stops the case before they run.
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WmfFile file = c.File;
        file.Records = c.Records;
        const auto mf = Load(file.Build());
        ASSERT_EQ(mf->Width(), 100);
        const auto bmp = Render(*mf, 100, 100, Rect(0, 0, 100, 100));
        for (const PixelCheck& p : c.Checks)
            EXPECT_EQ(bmp->Pixel(p.X, p.Y), p.Color) << "pixel " << p.X << "," << p.Y;
    }
}

// Count of pixels darker than mid grey inside r.
int DarkPixels(const TBitmap& bmp, const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            const TColor c = bmp.Pixel(x, y);
            // The sum of the three channels is below 384, that is, their mean is below 128; bytes
            // are summed, so their order does not matter.
            if ((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) < 3 * 128) ++n;
        }
    return n;
}

TEST(Metafile, TextIsDrawnInItsBox) {
    WmfFile file;
    // Height -30 asks for a character height of 30 and weight 700 for bold; the transparent
    // background mode leaves only the glyphs dark.
    file.Records = {wmf::Font("Arial", -30, 700), wmf::Select(0), wmf::BkMode(1), wmf::TextColor(0, 0, 0),
                    wmf::TextOut(10, 10, "HH")};
    const auto mf = Load(file.Build());
    const auto bmp = Render(*mf, 100, 100, Rect(0, 0, 100, 100));
    // Two capitals of a 30-pixel font: about 40 pixels wide, 22 high, below the top at y = 10.
    EXPECT_GT(DarkPixels(*bmp, Rect(10, 10, 60, 42)), 150);
    // Nothing may be drawn above the text's top, below its box or to the right of the two letters.
    EXPECT_EQ(DarkPixels(*bmp, Rect(0, 0, 100, 9)), 0);
    EXPECT_EQ(DarkPixels(*bmp, Rect(0, 45, 100, 100)), 0);
    EXPECT_EQ(DarkPixels(*bmp, Rect(65, 0, 100, 100)), 0);
}

TEST(Metafile, DrawScalesIntoItsRectangleAndLeavesTheRestAlone) {
    WmfFile file;
    file.Records = {wmf::Pen(5, 0, 0, 0, 0), wmf::Select(0), wmf::Brush(0, 0, 255), wmf::Select(1),
                    wmf::Rectangle(50, 50, 100, 100)};
    const auto mf = Load(file.Build());
    // Twice the size, 10 pixels in, on a green canvas partly outside the picture.
    const auto bmp = Render(*mf, 150, 150, Rect(10, 10, 210, 210), kGreen);
    EXPECT_EQ(bmp->Pixel(5, 5), kGreen);
    EXPECT_EQ(bmp->Pixel(50, 50), kGreen);  // inside the rectangle, not painted by the picture
    EXPECT_EQ(bmp->Pixel(110, 110), kBlue);
    EXPECT_EQ(bmp->Pixel(148, 148), kBlue);
    // The pixel just before 110 must stay green, so the scaled shape starts exactly at 2 x 50 +
    // 10.
    EXPECT_EQ(bmp->Pixel(109, 109), kGreen);
}

// EMF files written by libEMF: 100 x 80 reference-device pixels, drawn 1:1.
TEST(Metafile, EmfRecordsFromLibEmf) {
    REQUIRE_EMF_FIXTURE();
    const TempDir dir;
    const std::vector<std::pair<const char*, std::vector<PixelCheck>>> cases = {
        {"rect", {{10, 10, clRed}, {48, 38, clRed}, {49, 20, clWhite}, {9, 9, clWhite}, {10, 60, kBlue}, {89, 60, kBlue},
                  {50, 59, clWhite}, {50, 61, clWhite}}},
        {"shapes", {{25, 20, 0x00A000}, {6, 6, clWhite}, {68, 35, 0x00FFFF}, {60, 25, clBlack}}},
        {"mapping", {{25, 20, kBlue}, {73, 58, kBlue}, {24, 30, clWhite}, {74, 30, clWhite}, {50, 19, clWhite}}},
        {"world", {{40, 30, 0x808000}, {58, 48, 0x808000}, {39, 30, clWhite}, {59, 40, clWhite}, {10, 10, clWhite}}},
        {"path", {{15, 15, clBlack}, {40, 40, clWhite}, {65, 65, clBlack}, {75, 75, clWhite}}},
    };
    for (const auto& [name, checks] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir / (std::string(name) + ".emf");
        // Each fixture is written under its case name and read back from that file.
        MakeEmfFixture(name, path);
        const auto mf = Load(ReadBytes(path));
        EXPECT_TRUE(mf->Enhanced());
        // The frame is 31.25 x 25 mm.
        EXPECT_EQ(mf->Width(), 118);
        EXPECT_EQ(mf->Height(), 94);
        // Drawing into 100 x 80 rather than 118 x 94 keeps the fixture's reference-device pixels
        // 1:1 with the surface, so the checks are in those pixels.
        const auto bmp = Render(*mf, 100, 80, Rect(0, 0, 100, 80));
        for (const PixelCheck& p : checks) EXPECT_EQ(bmp->Pixel(p.X, p.Y), p.Color) << "pixel " << p.X << "," << p.Y;
    }

    // The text fixture is checked by counting dark pixels, since the glyph shapes depend on the
    // font found.
    const std::string text = dir / "text.emf";
    MakeEmfFixture("text", text);
    const auto mf = Load(ReadBytes(text));
    const auto bmp = Render(*mf, 100, 80, Rect(0, 0, 100, 80));
    // "WMW" in 40-pixel bold capitals from (5, 20): dark pixels from about y = 27 to 49.
    EXPECT_GT(DarkPixels(*bmp, Rect(5, 20, 100, 55)), 500);
    EXPECT_EQ(DarkPixels(*bmp, Rect(0, 0, 100, 19)), 0);
    EXPECT_EQ(DarkPixels(*bmp, Rect(0, 60, 100, 80)), 0);
}

// A picture with a background over the whole window (ImageMagick's reader sizes the picture by
// what is drawn) and shapes of every kind. (Its reader places stretched DIBs elsewhere than
// their records say; DIBs are checked pixel by pixel above.)
Bytes OracleWmf() {
    WmfFile file;
    file.Right = 200;
    file.Bottom = 160;
    file.Records = {
        wmf::Pen(5, 0, 0, 0, 0), wmf::Select(0), wmf::Brush(255, 255, 255), wmf::Select(1),
        wmf::Rectangle(0, 0, 201, 161),
        wmf::Pen(0, 3, 0, 0, 128), wmf::Select(2), wmf::Brush(255, 200, 0), wmf::Select(3),
        wmf::Rectangle(10, 10, 90, 70),
        wmf::Brush(0, 160, 0), wmf::Select(4), wmf::Ellipse(100, 10, 190, 70),
        wmf::Brush(200, 0, 0), wmf::Select(5), wmf::Polygon({20, 150, 60, 90, 100, 150}),
        wmf::Pen(0, 1, 0, 0, 0), wmf::Select(6), wmf::MoveTo(110, 90), wmf::LineTo(190, 150),
    };
    return file.Build();
}

TEST(Metafile, WholeRenderingMatchesImageMagick) {
    REQUIRE_TOOL(kConvert);
    const TempDir dir;
    const std::string path = dir.Write("oracle.wmf", OracleWmf());
    // The resolution is a read option: it goes before the file.
    const CommandResult r = RunShell(std::string(kConvert) + " -density 96 " + ShellQuote(path) +
                                     " -background white -flatten -depth 8 ppm:-");
    // A failed command or output that is not a readable PNM both count as no reader, and the test
    // is skipped instead of failed.
    const auto magick = r.Status == 0 ? ParsePnm(r.Out) : std::nullopt;
    if (!magick) GTEST_SKIP() << "ImageMagick has no WMF reader here (libmagickcore-6.q16-6-extra)";
    ASSERT_EQ(magick->Width, 200);
    ASSERT_EQ(magick->Height, 160);
    const auto mf = Load(ReadBytes(path));
    const auto bmp = Render(*mf, 200, 160, Rect(0, 0, 200, 160));
    // ImageMagick smooths edges and draws pens a little thinner: each of its pixels is compared
    // with the nearest match among ours within one pixel, so that edges count but a missing,
    // misplaced or miscoloured shape does.
    double sum = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) {
            // The PNM samples are RGB, three bytes per pixel row by row, so sample k pairs with
            // byte k of our colour.
            const std::size_t at = (static_cast<std::size_t>(y) * 200 + x) * 3;
            // The smallest squared distance over the 3 x 3 neighbourhood is kept, so a shape's
            // edge shifted by one pixel costs nothing.
            double best = 1e9;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Clamping repeats the border pixels at the edges instead of reading outside
                    // the surface.
                    const TColor c = bmp->Pixel(std::clamp(x + dx, 0, 199), std::clamp(y + dy, 0, 159));
                    double d = 0;
                    for (int k = 0; k < 3; ++k) {
                        const double e = static_cast<double>((c >> (8 * k)) & 0xFF) - magick->Sample(at + k);
                        d += e * e;
                    }
                    best = std::min(best, d);
                }
            sum += best;
        }
    // Measured: about 14 (its pens are drawn thinner). A shape missing or in the wrong colour
    // raises it far above the bound: the ellipse alone would add about 85.
    const double rmse = std::sqrt(sum / (200.0 * 160 * 3));
    EXPECT_LT(rmse, 20.0);
}

TEST(Metafile, DamagedCopiesNeverCrash) {
    std::vector<Bytes> seeds = {OracleWmf()};
    WmfFile text;
    text.Records = {wmf::Font("Arial", -20, 400), wmf::Select(0), wmf::TextOut(5, 5, "Ab"), wmf::SaveDC(),
                    wmf::ClipRect(0, 0, 50, 50), wmf::RestoreDC(-1)};
    seeds.push_back(text.Build());
    ByteWriter poly;
    // A 52-byte polygon record: bounds 0, 0 to 10, 10, a count of three, then the points (1, 1),
    // (9, 1) and (5, 9).
    poly.U32LE(3).U32LE(52).U32LE(0).U32LE(0).U32LE(10).U32LE(10).U32LE(3).U32LE(1).U32LE(1).U32LE(9).U32LE(1).U32LE(5).U32LE(9);
    seeds.push_back(Emf(2540, 2540, poly.Data()));
    CorruptionPlan plan;
    plan.Rounds = 150;
    ForEachCorruptedCopy(seeds, plan, [](const DamagedCopy& copy) {
        // Warnings from damaged copies are dropped so they do not flood the output.
        TWarningScope quiet([](std::string_view) {});
        // Only rejection and running out of memory are accepted; any other exception fails the
        // test, and a crash stops it.
        try {
            const auto mf = Load(copy.File);
            TBitmap bmp;
            bmp.SetPixelFormat(pf24bit);
            bmp.SetSize(64, 64);
            bmp.Canvas().StretchDraw(Rect(0, 0, 64, 64), *mf);
        } catch (const EInvalidGraphic&) {
        } catch (const EOutOfMemory&) {
        }
    });
}

} // namespace
} // namespace quorvix
