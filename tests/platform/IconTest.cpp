/*
 * Tests for loading, drawing, saving and copying icons through TIcon. ICO files are built by hand:
 * a directory followed by DIB entries, with a colour table, XOR pixels and AND mask, or by PNG
 * entries encoded with libpng. They are loaded from a span stream and drawn on bitmaps whose
 * pixels are checked against expected colours. Further checks cover the choice of the largest then
 * deepest entry, the one-image 32-bit file that saving produces, damaged and randomly mutated
 * files that may raise only EInvalidGraphic, and agreement with ImageMagick's rendering of its own
 * icons and of saved ones.
 */
#include "platform/Icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "tests/support/TestSupport.h"

namespace quorvix {
namespace {

using test::Bytes;

// A DIB as icons store it: 40-byte header with doubled height, colour table, XOR pixels and
// AND mask, both bottom-up. pixels holds the stored bytes of each row top row first (unpadded);
// transparent lists the masked pixels as (x, y).
Bytes MakeIconDib(int w, int h, int bits, const std::vector<std::uint32_t>& palette, const std::vector<Bytes>& rows,
                  const std::vector<std::pair<int, int>>& transparent, bool withMask = true) {
    // Header fields in order: size 40, width, doubled height, planes, bit count, then four zero
    // fields, colours used and important colours.
    Bytes d;
    PutU32LE(d, 40);
    PutU32LE(d, static_cast<std::uint32_t>(w));
    PutU32LE(d, static_cast<std::uint32_t>(2 * h));
    PutU16LE(d, 1);
    PutU16LE(d, static_cast<std::uint32_t>(bits));
    for (int i = 0; i < 4; ++i) PutU32LE(d, 0);
    PutU32LE(d, static_cast<std::uint32_t>(palette.size()));  // colours used
    PutU32LE(d, 0);
    for (std::uint32_t c : palette) PutU32LE(d, c);  // 0x00RRGGBB stored as blue, green, red, 0
    // Rows are padded to whole 32-bit words: for 4 pixels at 8 bits, (32 + 31) / 32 * 4 = 4 bytes;
    // for 5 pixels at 4 bits, (20 + 31) / 32 * 4 = 4 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        Bytes row = rows[y];
        // Padding with zeros brings each given row to the stored stride.
        row.resize(stride, 0);
        d.insert(d.end(), row.begin(), row.end());
    }
    if (withMask) {
        // One bit per pixel, padded the same way, so any width up to 32 takes 4 bytes per row.
        const std::size_t maskStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
        for (int y = h - 1; y >= 0; --y) {
            Bytes row(maskStride, 0);
            for (auto [tx, ty] : transparent)
                if (ty == y) row[tx / 8] |= static_cast<std::uint8_t>(0x80 >> (tx % 8));
            d.insert(d.end(), row.begin(), row.end());
        }
    }
    return d;
}

// One icon image with the sizes and depth written into its directory entry.
struct IconEntry {
    int width;
    int height;
    int bits;
    Bytes data;
};

// The header is reserved 0, type 1 and the count. The 16-byte directory entries follow, then the
// image data in entry order, with the first image at 6 + 16 * n.
Bytes MakeIco(const std::vector<IconEntry>& entries) {
    Bytes f;
    PutU16LE(f, 0);
    PutU16LE(f, 1);
    PutU16LE(f, static_cast<std::uint32_t>(entries.size()));
    std::size_t offset = 6 + 16 * entries.size();
    for (const IconEntry& e : entries) {
        // The width and height bytes keep only the low 8 bits, so 256 is written as 0.
        f.push_back(static_cast<std::uint8_t>(e.width & 0xFF));
        f.push_back(static_cast<std::uint8_t>(e.height & 0xFF));
        // Colour count and reserved byte, followed by planes 1, bit count, data size and offset.
        f.push_back(0);
        f.push_back(0);
        PutU16LE(f, 1);
        PutU16LE(f, static_cast<std::uint32_t>(e.bits));
        PutU32LE(f, static_cast<std::uint32_t>(e.data.size()));
        PutU32LE(f, static_cast<std::uint32_t>(offset));
        offset += e.data.size();
    }
    for (const IconEntry& e : entries) f.insert(f.end(), e.data.begin(), e.data.end());
    return f;
}

// A w x h 24-bit icon of one colour, no transparency.
IconEntry SolidEntry(int w, int h, int bits, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<Bytes> rows;
    std::vector<std::uint32_t> palette;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x) {
            // 24- and 32-bit pixels are blue, green, red; at 32 bits a zero alpha byte follows, so
            // no alpha is ever in use.
            if (bits >= 24) {
                row.push_back(b);
                row.push_back(g);
                row.push_back(r);
            }
            if (bits == 32) row.push_back(0);
        }
        // At 4 and 8 bits every pixel is palette index 1; 0x11 puts that index in both nibbles of
        // a byte.
        if (bits == 4) row.assign(static_cast<std::size_t>((w + 1) / 2), 0x11);
        if (bits == 8) row.assign(static_cast<std::size_t>(w), 1);
        rows.push_back(row);
    }
    // Index 0 is black and index 1 is the requested colour.
    if (bits <= 8) palette = {0x000000, (static_cast<std::uint32_t>(r) << 16) | (g << 8) | b};
    return {w, h, bits, MakeIconDib(w, h, bits, palette, rows, {})};
}

void LoadIcon(const Bytes& file, TIcon& icon) {
    TSpanStream stream(file);
    icon.LoadFromStream(stream);
}

// A white 24-bit canvas with the icon drawn at (left, top).
std::unique_ptr<TBitmap> DrawOnWhite(TIcon& icon, int w, int h, int left = 0, int top = 0) {
    auto canvas = std::make_unique<TBitmap>();
    canvas->SetPixelFormat(pf24bit);
    canvas->SetSize(w, h);
    canvas->Canvas().Draw(left, top, icon);
    return canvas;
}

// The first call passes a null buffer only to learn the needed size; the second call encodes into
// a buffer of that size. A row stride of 0 leaves it to libpng to derive the stride from the
// width.
Bytes EncodePng(int w, int h, const Bytes& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// --- Hand-made icons ----------------------------------------------------------------------------

TEST(Icon, DrawsOpaquePixelsThroughAndMask) {
    // 4 x 2, 8 bits: red green blue red / blue blue green red; two pixels masked.
    const std::vector<std::uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF};
    // Rows {0,1,2,0} and {2,2,1,0} index into red, green, blue; the pixels masked are (1,0) and
    // (3,1).
    const Bytes file = MakeIco({{4, 2, 8, MakeIconDib(4, 2, 8, palette, {{0, 1, 2, 0}, {2, 2, 1, 0}}, {{1, 0}, {3, 1}})}});
    TIcon icon;
    EXPECT_TRUE(icon.Empty());
    LoadIcon(file, icon);
    ASSERT_FALSE(icon.Empty());
    EXPECT_EQ(icon.Width(), 4);
    EXPECT_EQ(icon.Height(), 2);
    EXPECT_EQ(icon.Image().PixelFormat(), pf32bit);
    EXPECT_EQ(icon.Mask().PixelFormat(), pf1bit);
    // A white mask pixel marks a transparent pixel and a black one an opaque pixel.
    EXPECT_EQ(icon.Mask().Pixel(1, 0), clWhite);
    EXPECT_EQ(icon.Mask().Pixel(0, 0), clBlack);

    const auto canvas = DrawOnWhite(icon, 6, 4, 1, 1);
    // Each expected pixel is offset by (1,1); the icon's green 0x00FF00 is clLime, and the two
    // masked pixels leave the white showing through.
    const TColor expected[4][6] = {
        {clWhite, clWhite, clWhite, clWhite, clWhite, clWhite},
        {clWhite, clRed, clWhite, clBlue, clRed, clWhite},
        {clWhite, clBlue, clBlue, clLime, clWhite, clWhite},
        {clWhite, clWhite, clWhite, clWhite, clWhite, clWhite},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(canvas->Pixel(x, y), expected[y][x]) << x << "," << y;

    // Stretched to twice the size, each pixel covers a 2 x 2 block, the masked ones included.
    TBitmap big;
    big.SetSize(8, 4);
    // Icon pixel (x, y) maps to the block at (2x, 2y): (3,1) and (7,3) fall on the masked (1,0)
    // and (3,1), while (1,1) and (5,3) fall on (0,0) red and (2,1) lime.
    big.Canvas().StretchDraw(Rect(0, 0, 8, 4), icon);
    EXPECT_EQ(big.Pixel(3, 1), clWhite);
    EXPECT_EQ(big.Pixel(1, 1), clRed);
    EXPECT_EQ(big.Pixel(7, 3), clWhite);
    EXPECT_EQ(big.Pixel(5, 3), clLime);
}

TEST(Icon, AlphaDecidesTransparencyAndBlends) {
    // 3 x 1, 32 bits: opaque red, alpha 0 blue (not masked), half-transparent black.
    const Bytes file = MakeIco({{3, 1, 32, MakeIconDib(3, 1, 32, {}, {{0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 128}}, {})}});
    TIcon icon;
    LoadIcon(file, icon);
    // The AND mask is empty, yet alpha 0 alone marks the pixel transparent.
    EXPECT_EQ(icon.Mask().Pixel(1, 0), clWhite);

    TBitmap canvas;
    canvas.SetSize(3, 1);
    canvas.Canvas().Brush.Color = RGB(200, 100, 0);
    canvas.Canvas().FillRect(Rect(0, 0, 3, 1));
    canvas.Canvas().Draw(0, 0, icon);
    EXPECT_EQ(canvas.Pixel(0, 0), clRed);
    EXPECT_EQ(canvas.Pixel(1, 0), RGB(200, 100, 0));
    EXPECT_EQ(canvas.Pixel(2, 0), RGB(100, 50, 0));  // 200 * 127 / 255, rounded
}

TEST(Icon, ThirtyTwoBitWithoutAlphaUsesMaskAlone) {
    // Both alpha bytes are 0, so alpha is treated as unused and only the AND mask bit at (1,0)
    // hides the second pixel.
    const Bytes file = MakeIco({{2, 1, 32, MakeIconDib(2, 1, 32, {}, {{0, 255, 0, 0, 9, 9, 9, 0}}, {{1, 0}})}});
    TIcon icon;
    LoadIcon(file, icon);
    const auto canvas = DrawOnWhite(icon, 2, 1);
    EXPECT_EQ(canvas->Pixel(0, 0), clLime);
    EXPECT_EQ(canvas->Pixel(1, 0), clWhite);

    // A 32-bit image may come without an AND mask; with no alpha in use it is opaque.
    const Bytes noMask = MakeIco({{1, 1, 32, MakeIconDib(1, 1, 32, {}, {{0, 0, 255, 0}}, {}, false)}});
    // Loading into the same TIcon replaces the image loaded before.
    LoadIcon(noMask, icon);
    EXPECT_EQ(DrawOnWhite(icon, 1, 1)->Pixel(0, 0), clRed);
}

TEST(Icon, ChoosesLargestThenDeepestImage) {
    // One 16-pixel entry and three 32-pixel entries at 4, 24 and 8 bits; 32 wins on size and 24
    // bits wins among those, so blue is expected.
    const Bytes file = MakeIco({SolidEntry(16, 16, 32, 255, 0, 0), SolidEntry(32, 32, 4, 0, 255, 0),
                                SolidEntry(32, 32, 24, 0, 0, 255), SolidEntry(32, 32, 8, 9, 9, 9)});
    TIcon icon;
    LoadIcon(file, icon);
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(DrawOnWhite(icon, 32, 32)->Pixel(5, 5), clBlue);
}

TEST(Icon, PngEntryDecodes) {
    // 2 x 2: red, transparent, green half transparent, blue.
    const Bytes rgba = {255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255};
    // The 2 x 2 PNG entry is larger than the 1 x 1 DIB, so it is the one loaded.
    const Bytes file = MakeIco({SolidEntry(1, 1, 24, 1, 1, 1), {2, 2, 32, EncodePng(2, 2, rgba)}});
    TIcon icon;
    LoadIcon(file, icon);
    ASSERT_EQ(icon.Width(), 2);
    const auto canvas = DrawOnWhite(icon, 2, 2);
    EXPECT_EQ(canvas->Pixel(0, 0), clRed);
    EXPECT_EQ(canvas->Pixel(1, 0), clWhite);
    // Green with alpha 128 over white leaves about half of white in red and blue: 255 * 127 / 255
    // = 127.
    EXPECT_EQ(canvas->Pixel(0, 1), RGB(127, 255, 127));
    EXPECT_EQ(canvas->Pixel(1, 1), clBlue);

    // A PNG's alpha always counts, even when every pixel is transparent.
    LoadIcon(MakeIco({{1, 1, 32, EncodePng(1, 1, {255, 0, 0, 0})}}), icon);
    EXPECT_EQ(DrawOnWhite(icon, 1, 1)->Pixel(0, 0), clWhite);
}

TEST(Icon, SaveWritesOneImageIconThatLoadsBack) {
    // Six pixels in a 3 x 2 grid; the last one has alpha 0.
    const Bytes rgba = {255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 7, 8, 9, 255, 1, 2, 3, 0};
    TIcon icon;
    LoadIcon(MakeIco({{3, 2, 32, EncodePng(3, 2, rgba)}}), icon);
    TMemoryStream saved;
    icon.SaveToStream(saved);
    const Bytes& bytes = saved.Data();
    // 22 is the 6-byte header plus one 16-byte entry, and 40 is the DIB header.
    ASSERT_GE(bytes.size(), 22u + 40u);
    // The directory entry starts at 6: width at 6, height at 7, planes at 10 and bit count at 12;
    // 4 is the low byte of the image count.
    EXPECT_EQ(bytes[4], 1);   // one image
    EXPECT_EQ(bytes[6], 3);   // width
    EXPECT_EQ(bytes[7], 2);   // height
    EXPECT_EQ(bytes[12], 32);  // bit count
    // 94 bytes: no colour table, 3 * 2 pixels * 4 bytes, and two mask rows, each padded to 4
    // bytes.
    EXPECT_EQ(bytes.size(), 22u + 40u + 3 * 2 * 4 + 2 * 4);

    TIcon again;
    // The stream must be rewound, because saving leaves its position at the end.
    saved.SetPosition(0);
    again.LoadFromStream(saved);
    ASSERT_EQ(again.Width(), 3);
    ASSERT_EQ(again.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(again.Mask().Pixel(x, y), icon.Mask().Pixel(x, y));
            EXPECT_EQ(DrawOnWhite(again, 3, 2)->Pixel(x, y), DrawOnWhite(icon, 3, 2)->Pixel(x, y));
        }

    TIcon copy;
    copy.Assign(again);
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(DrawOnWhite(copy, 3, 2)->Pixel(2, 0), RGB(127, 255, 127));
    TBitmap bitmap;
    // Assigning from a bitmap is not a supported conversion and must throw EConvertError.
    EXPECT_THROW(copy.Assign(bitmap), EConvertError);
}

// --- Damaged icons ------------------------------------------------------------------------------

TEST(Icon, DamagedFilesRaiseInvalidGraphic) {
    // A 4 x 4, 8-bit icon: the directory entry lies at 6..21 and the DIB starts at 22.
    const Bytes valid = MakeIco({SolidEntry(4, 4, 8, 1, 2, 3)});
    Bytes badPng = MakeIco({{2, 2, 32, EncodePng(2, 2, Bytes(16, 7))}});
    badPng[badPng.size() - 20] ^= 0xFF;  // checksum of the image data no longer matches
    auto patched = [&](std::size_t off, std::uint8_t v) {
        Bytes b = valid;
        b[off] = v;
        return b;
    };
    auto cut = [&](std::size_t n) { return Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n)); };
    // Offsets into valid: 0 is reserved, 2 the type and 4 the count (200 entries would need 3206
    // bytes). 21 is the high byte of the image offset, and 22 + 14 is the DIB's bit count. Cutting
    // 20 bytes removes the 16-byte mask and part of the pixels.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"directory only", cut(6)},
        {"reserved not zero", patched(0, 1)},
        {"type 3", patched(2, 3)},
        {"no images", patched(4, 0)},
        {"entries beyond file", patched(4, 200)},
        {"offset beyond file", patched(21, 0x40)},
        {"truncated pixels", cut(valid.size() - 20)},
        {"bit count 7", patched(22 + 14, 7)},
        {"corrupt PNG", badPng},
    };
    // Each case must raise EInvalidGraphic with exactly this message; any other exception leaves
    // the test as a failure.
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        TIcon icon;
        try {
            LoadIcon(file, icon);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Icon image is not valid");
        }
    }
}

TEST(Icon, CorruptedFilesNeverEscapeAsOtherErrors) {
    const Bytes rgba(4 * 5 * 3, 0x80);
    const std::vector<Bytes> seeds = {MakeIco({SolidEntry(5, 3, 4, 1, 2, 3), SolidEntry(5, 3, 32, 4, 5, 6)}),
                                      MakeIco({{5, 3, 32, EncodePng(5, 3, rgba)}})};
    // Only EInvalidGraphic is caught, so any other exception, or a crash, while loading or drawing
    // fails the run.
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 99, .Rounds = 300}, [](const test::DamagedCopy& copy) {
        TIcon icon;
        try {
            LoadIcon(copy.File, icon);
            // Drawing is included because a damaged file that loads must still be drawable.
            DrawOnWhite(icon, 4, 4);
        } catch (const EInvalidGraphic&) {
        }
    });
}

// --- ImageMagick icons --------------------------------------------------------------------------

// ImageMagick's rendering of a picture over white, as 8-bit red, green, blue.
std::optional<Bytes> MagickOnWhite(const std::string& path, int w, int h) {
    const auto image = test::MagickDecode(path, {.Extra = "-background white -flatten"});
    // Returns nothing when ImageMagick cannot decode the file or gives it a different size.
    if (!image || image->Width != w || image->Height != h) return std::nullopt;
    return image->Pixels;
}

// Compares within 1 per channel: ImageMagick composites in floating point.
void ExpectNearPixels(const TBitmap& b, const Bytes& rgb) {
    // Only the first four mismatches are reported one by one; the total is checked at the end.
    int mismatches = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = b.Pixel(x, y);
            // rgb holds 3 bytes per pixel in row-major order.
            const std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * b.Width() + x)];
            if (std::abs(GetRValue(c) - p[0]) > 1 || std::abs(GetGValue(c) - p[1]) > 1 || std::abs(GetBValue(c) - p[2]) > 1)
                if (++mismatches < 5) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(IconOracle, ImageMagickIconsDrawLikeImageMagickRendersThem) {
    REQUIRE_TOOL(test::kConvert);
    const test::TempDir dir;
    const std::string png = dir / "icon_source.png";
    // The source is a transparent 256 x 256 picture holding a red circle, a half-transparent blue
    // rectangle and a lime bar, so opaque, partly transparent and fully transparent pixels all
    // occur.
    test::CommandOutput(std::string(test::kConvert) + " -size 256x256 xc:none -fill red -draw 'circle 128,128 128,30' "
                        "-fill 'rgba(0,0,255,0.5)' -draw 'rectangle 10,10 90,200' "
                        "-fill lime -draw 'rectangle 150,0 255,20' 'PNG32:" + png + "'");
    struct Case {
        const char* sizes;
        int expected;
    };
    // 256 x 256 entries are stored as PNG, smaller ones as 32-bit DIBs with an AND mask.
    for (const Case c : {Case{"256,48,16", 256}, Case{"48,16", 48}}) {
        SCOPED_TRACE(c.sizes);
        const std::string ico = dir / ("icon_" + std::to_string(c.expected) + ".ico");
        // The auto-resize list lays down the entry sizes, listed largest first.
        test::CommandOutput(std::string(test::kConvert) + " " + test::ShellQuote(png) + " -define icon:auto-resize=" + c.sizes + " '" + ico + "'");
        TIcon icon;
        icon.LoadFromFile(ico);
        ASSERT_EQ(icon.Width(), c.expected);
        ASSERT_EQ(icon.Height(), c.expected);
        const std::string frame = dir / "icon_frame.png";
        // Frame [0] is rendered as the reference; the size check in MagickOnWhite makes sure it
        // has the size that TIcon chose.
        test::CommandOutput(std::string(test::kConvert) + " " + test::ShellQuote(ico + "[0]") + " 'PNG32:" + frame + "'");
        const auto expected = MagickOnWhite(frame, c.expected, c.expected);
        ASSERT_TRUE(expected);
        ExpectNearPixels(*DrawOnWhite(icon, c.expected, c.expected), *expected);

        // ImageMagick reads the icon this class writes and renders it the same.
        const std::string saved = dir / "icon_saved.ico";
        // The saved file holds the single image that TIcon loaded, so ImageMagick's reading of it
        // must match this same drawing.
        icon.SaveToFile(saved);
        const auto reread = MagickOnWhite(saved, c.expected, c.expected);
        ASSERT_TRUE(reread);
        ExpectNearPixels(*DrawOnWhite(icon, c.expected, c.expected), *reread);
    }
}

} // namespace
} // namespace quorvix
