/*
 * Tests a BMP reader and writer (ReadBmp, WriteBmp, HasBmpSignature) against hand-built files, its
 * own output and an external converter. MakeBmp assembles files byte by byte from a BmpSpec, and
 * FillPattern fills a surface with seeded random pixels. ExpectSameSurface compares results row by
 * row and ExpectSamePixels compares them pixel by pixel. Damaged and randomly corrupted input must
 * fail only with EInvalidGraphic, and RLE commands that point outside the picture must leave it
 * untouched. Tests that call external tools skip when those tools are missing. The metadata tests
 * cover alpha kind, resolution and embedded colour profiles, with warnings collected through a
 * TWarningScope.
 */
#include "platform/BmpCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace quorvix {
namespace {

using test::Bytes;
using test::RawImage;
using test::TempDir;

// A hand-made BMP file: header fields, then whatever colour table, masks and pixels are given.
struct BmpSpec {
    // Twelve selects the core layout, with 16-bit width and height and nothing after the bit
    // count. Any other size writes the 40-byte fields and pads them with zeros up to this size.
    std::uint32_t headerSize = 40;
    std::int32_t width = 0;
    // A negative height stores the top row first, as TopDownRowsAndOs2CoreHeader relies on; a
    // positive one stores rows bottom-up.
    std::int32_t height = 0;
    std::uint16_t bits = 8;
    // Written unchanged at offset 30. The tests use 1 for RLE8, 2 for RLE4 and 3 for bit fields;
    // the core layout has no field for it.
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks{};  // inside V4/V5 headers, else after the header
    Bytes table{};                       // colour table bytes as stored
    // Stored exactly as given, so callers pad each row to four bytes themselves. Its byte count
    // also goes into the image-size field.
    Bytes pixels{};
};

// Builds the information header first, because the pixel offset in the 14-byte file header depends
// on its final size and on the table's.
Bytes MakeBmp(const BmpSpec& s) {
    Bytes info;
    if (s.headerSize == 12) {
        PutU32LE(info, 12);
        PutU16LE(info, static_cast<std::uint32_t>(s.width));
        PutU16LE(info, static_cast<std::uint32_t>(s.height));
        // Planes is always 1; DamagedHeadersRaiseInvalidGraphic shows that 0 is refused.
        PutU16LE(info, 1);
        PutU16LE(info, s.bits);
    } else {
        PutU32LE(info, s.headerSize);
        PutU32LE(info, static_cast<std::uint32_t>(s.width));
        PutU32LE(info, static_cast<std::uint32_t>(s.height));
        PutU16LE(info, 1);
        PutU16LE(info, s.bits);
        PutU32LE(info, s.compression);
        // The image-size field gets the exact pixel byte count, which for RLE data is the
        // compressed length.
        PutU32LE(info, static_cast<std::uint32_t>(s.pixels.size()));
        // 2835 pixels per metre in both directions, which the reader reports as 28.35 per
        // centimetre for every file built here.
        PutU32LE(info, 2835);
        PutU32LE(info, 2835);
        // Zero is what the writer stores for a full palette. The round trips show that it reads
        // back as 1 << bits entries.
        PutU32LE(info, s.colorsUsed);
        PutU32LE(info, 0);
        // In a V4 or V5 header the masks sit at header offset 40. The resize below zero-fills the
        // rest: four masks in a 108-byte header fill bytes 40 to 55 and leave 52 zero bytes.
        if (s.headerSize > 40)
            for (std::uint32_t m : s.masks) PutU32LE(info, m);
        info.resize(s.headerSize, 0);
        // With a 40-byte header the masks follow it and count in info.size(), so the pixel offset
        // moves past them. Three masks add 12 bytes, as the round trip expects for 565.
        if (s.headerSize == 40)
            for (std::uint32_t m : s.masks) PutU32LE(info, m);
    }
    Bytes file{'B', 'M'};
    // Example: ValidEightBit has a 40-byte header and an 8-byte two-entry table, so its pixels
    // start at 14 + 40 + 8 = 62 and the file is 70 bytes long.
    const std::size_t off = 14 + info.size() + s.table.size();
    PutU32LE(file, static_cast<std::uint32_t>(off + s.pixels.size()));
    PutU32LE(file, 0);
    PutU32LE(file, static_cast<std::uint32_t>(off));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), s.table.begin(), s.table.end());
    file.insert(file.end(), s.pixels.begin(), s.pixels.end());
    return file;
}

// Spreads grey levels evenly from 0 to 255. Three entries give 0, 127 and 255, so index 1 reads
// back as RGB(127, 127, 127).
Bytes GreyTable(int entries, int entrySize = 4) {
    Bytes t;
    for (int i = 0; i < entries; ++i) {
        // The max keeps a one-entry table from dividing by zero; its single entry is black.
        const auto v = static_cast<std::uint8_t>(i * 255 / std::max(entries - 1, 1));
        // Blue, green and red take the level, and a fourth byte, present when entrySize is 4, is
        // zero. An entrySize of 3 gives the core layout's three-byte entries.
        for (int k = 0; k < entrySize; ++k) t.push_back(k < 3 ? v : 0);
    }
    return t;
}

void Load(const Bytes& file, TBitmap& bitmap) {
    TSpanStream stream(file);
    ReadBmp(stream, bitmap);
}

// Saves without metadata and returns every byte the writer produced.
Bytes Save(const TBitmap& bitmap) {
    TMemoryStream stream;
    WriteBmp(stream, bitmap);
    return stream.Data();
}

// The pixel bytes of one row that belong to pixels (trailing bits of the last byte cleared).
Bytes RowPixels(const TBitmap& b, int y) {
    // RowDataBytes covers only the bytes that hold pixels; the round trip treats the rest of the
    // stored stride as padding.
    Bytes row(b.ScanLine(y), b.ScanLine(y) + b.RowDataBytes());
    // Counts the bits the last pixel uses in the final byte. For example, 13 pixels at 1 bit give
    // 13 % 8 = 5, and at 4 bits 52 % 8 = 4.
    const unsigned tail = static_cast<unsigned>((static_cast<std::uint64_t>(b.Width()) * BitsPerPixel(b.PixelFormat())) % 8);
    // Pixels fill bytes from the high bit down. With a tail of 5, 0xFF00 >> 5 leaves 0xF8 in the
    // low byte, so the 3 unused low bits take no part in comparisons.
    if (tail) row.back() &= static_cast<std::uint8_t>(0xFF00 >> tail);
    return row;
}

// The ASSERTs return only from this helper, so the calling test carries on after a mismatch.
void ExpectSameSurface(const TBitmap& a, const TBitmap& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
    if (IsIndexed(a.PixelFormat())) {
        EXPECT_EQ(a.Palette(), b.Palette());
    }
    for (int y = 0; y < a.Height(); ++y) ASSERT_EQ(RowPixels(a, y), RowPixels(b, y)) << "row " << y;
}

// A surface of the given format with varied pixels and, for indexed formats, an unusual palette.
void FillPattern(TBitmap& b, TPixelFormat format, int w, int h, int paletteSize = 0) {
    b.SetPixelFormat(format);
    if (IsIndexed(format)) {
        // Without a given size the palette is full: 2 entries at 1 bit, 16 at 4 and 256 at 8.
        const int n = paletteSize ? paletteSize : 1 << BitsPerPixel(format);
        TPalette pal(static_cast<std::size_t>(n));
        // Because 37 is odd, the first byte i * 37 + 11 differs for every i below 256, so no two
        // entries are equal. The writer test relies on this for an exact colour count.
        for (int i = 0; i < n; ++i)
            pal[i] = {static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(255 - i * 13),
                      static_cast<std::uint8_t>(i * 91 + 3), 0};
        b.SetPalette(pal);
    }
    b.SetSize(w, h);
    // The seed mixes width, height and format, so each surface is the same on every run while
    // different shapes and formats get different bytes.
    std::mt19937 rng(static_cast<unsigned>(w * 131 + h + static_cast<int>(format)));
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (std::size_t i = 0; i < b.RowDataBytes(); ++i) row[i] = static_cast<std::uint8_t>(rng());
        // Only 8-bit indices are reduced modulo the palette size, which keeps every pixel inside a
        // short palette such as the 236-entry one.
        if (format == pf8bit)
            for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(row[x] % b.Palette().size());
        // Clears bit 15 of each little-endian 16-bit pixel. The reader drops that bit in the 555
        // format (see SixteenBitWithoutMasksIs555AndIgnoresTopBit), so a set bit would not survive
        // a round trip.
        if (format == pf15bit)
            for (int x = 0; x < w; ++x) row[2 * x + 1] &= 0x7F;
        // Zeroing the fourth byte keeps byte-exact comparisons independent of what the reader does
        // with it when no alpha is declared.
        if (format == pf32bit)
            for (int x = 0; x < w; ++x) row[4 * x + 3] = 0;
    }
}

// --- ImageMagick as an independent decoder ---------------------------------------------------

void ExpectSamePixels(const TBitmap& b, const RawImage& img) {
    // The decoded image holds three bytes per pixel (red, green, blue) in row-major order from the
    // top row.
    ASSERT_EQ(b.Width(), img.Width);
    ASSERT_EQ(b.Height(), img.Height);
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x) {
            const std::uint8_t* p = &img.Pixels[3 * (static_cast<std::size_t>(y) * img.Width + x)];
            ASSERT_EQ(b.Pixel(x, y), RGB(p[0], p[1], p[2])) << "at " << x << "," << y;
        }
}

// --- Round trips ------------------------------------------------------------------------------

struct FormatCase {
    // Format and palette size choose what FillPattern makes. The other three fields are what the
    // writer must store for it: bit count, compression and colours used.
    TPixelFormat format;
    int paletteSize;
    int bits;
    std::uint32_t compression;
    std::uint32_t colorsUsed;
};

// Runs the round trip once for each FormatCase listed in the instantiation below.
class BmpRoundTrip : public testing::TestWithParam<FormatCase> {};

// Saves a 13 x 7 surface and checks every header field and the first stored row against values
// computed here. It then reads the file back.
TEST_P(BmpRoundTrip, WritesStandardHeaderAndReadsBackIdentically) {
    const FormatCase c = GetParam();
    TBitmap original;
    FillPattern(original, c.format, 13, 7, c.paletteSize);
    const Bytes file = Save(original);

    // Each palette entry takes four bytes in the file, so the 236-entry palette takes 944 bytes.
    const std::size_t tableBytes = IsIndexed(c.format) ? original.Palette().size() * 4 : 0;
    // Bit-field files carry three 4-byte masks right after the 40-byte header; nothing else lies
    // between the header and the pixels.
    const std::size_t offBits = 14 + 40 + (c.compression == 3 ? 12 : 0) + tableBytes;
    // Rows are padded to a multiple of 4 bytes. For example, 13 pixels at 24 bits need 39 bytes,
    // stored as (312 + 31) / 32 * 4 = 40; at 1 bit the stride is (13 + 31) / 32 * 4 = 4.
    const std::size_t stride = ((13u * c.bits + 31) / 32) * 4;
    ASSERT_EQ(file.size(), offBits + stride * 7);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(GetU32LE(file, 2), file.size());
    EXPECT_EQ(GetU32LE(file, 10), offBits);
    EXPECT_EQ(GetU32LE(file, 14), 40u);
    EXPECT_EQ(GetU32LE(file, 22), 7u) << "positive height: rows bottom-up";
    // Only the low byte of the 16-bit bit count is checked, and it holds every depth up to 32.
    EXPECT_EQ(file[28], c.bits);
    EXPECT_EQ(GetU32LE(file, 30), c.compression);
    // Zero for a full palette and the entry count otherwise, for example 5 for the five-entry
    // 4-bit case.
    EXPECT_EQ(GetU32LE(file, 46), c.colorsUsed);
    if (c.compression == 3) {
        // The 16-bit format is stored as 565: red 0xF800, green 0x07E0, blue 0x001F.
        EXPECT_EQ(GetU32LE(file, 54), 0xF800u);
        EXPECT_EQ(GetU32LE(file, 58), 0x07E0u);
        EXPECT_EQ(GetU32LE(file, 62), 0x001Fu);
    }
    // The first stored row is the bottom row, padded with zeros.
    const Bytes bottom = RowPixels(original, 6);
    // The height is positive, so the bitmap's last row (y = 6) must come first at offBits.
    // RowPixels clears unused trailing bits, so the writer must store those bits as zero too.
    EXPECT_TRUE(std::equal(bottom.begin(), bottom.end(), file.begin() + static_cast<std::ptrdiff_t>(offBits)));
    // Every byte between the end of the pixel data and the stride must be zero.
    for (std::size_t i = original.RowDataBytes(); i < stride; ++i) EXPECT_EQ(file[offBits + i], 0) << i;

    TBitmap loaded;
    Load(file, loaded);
    ExpectSameSurface(original, loaded);
}

// Covers each pixel format with a full palette, plus short 4-bit and 8-bit palettes that set the
// colours-used field. pf15bit is written as plain 16-bit and pf16bit with bit fields.
INSTANTIATE_TEST_SUITE_P(AllFormats, BmpRoundTrip,
                         testing::Values(FormatCase{pf1bit, 2, 1, 0, 0}, FormatCase{pf4bit, 16, 4, 0, 0},
                                         FormatCase{pf4bit, 5, 4, 0, 5}, FormatCase{pf8bit, 256, 8, 0, 0},
                                         FormatCase{pf8bit, 236, 8, 0, 236}, FormatCase{pf15bit, 0, 16, 0, 0},
                                         FormatCase{pf16bit, 0, 16, 3, 0}, FormatCase{pf24bit, 0, 24, 0, 0},
                                         FormatCase{pf32bit, 0, 32, 0, 0}));

TEST(BmpCodec, ReadsAtStreamPositionAndLeavesStreamAfterPixels) {
    TBitmap original;
    FillPattern(original, pf24bit, 5, 3);
    Bytes file = Save(original);
    // Seven junk bytes before the file and one after it check two things: offsets count from where
    // the file begins, and reading stops at the file's end.
    Bytes wrapped{1, 2, 3, 4, 5, 6, 7};
    wrapped.insert(wrapped.end(), file.begin(), file.end());
    wrapped.push_back(0xEE);
    TSpanStream stream(wrapped);
    stream.SetPosition(7);
    TBitmap loaded;
    ReadBmp(stream, loaded);
    ExpectSameSurface(original, loaded);
    // The reader must consume exactly the file and leave the trailing 0xEE unread.
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(7 + file.size()));
}

// The content test takes a file header and an information header of a size some version has,
// at the stream's position, and puts the position back.
TEST(BmpCodec, SignatureNeedsAPlausibleInformationHeader) {
    // Takes a valid 1 x 1 24-bit file and overwrites only the header-size field at offset 14.
    auto withHeaderSize = [](std::uint32_t size) {
        Bytes file = MakeBmp({.width = 1, .height = 1, .bits = 24, .pixels = {1, 2, 3, 0}});
        SetU32LE(file, 14, size);
        return file;
    };
    const struct {
        const char* name;
        Bytes file;
        bool accepted;
    } cases[] = {
        {"core", withHeaderSize(12), true},     {"OS/2 2.x", withHeaderSize(16), true},
        {"info", withHeaderSize(40), true},     {"OS/2 2.x largest", withHeaderSize(64), true},
        {"V4", withHeaderSize(108), true},      {"V5", withHeaderSize(124), true},
        {"too small", withHeaderSize(11), false}, {"between OS/2 and V4", withHeaderSize(100), false},
        {"beyond V5", withHeaderSize(128), false}, {"other letters", Bytes{'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, false},
        {"cut in the header size", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three junk bytes before the file make the check start away from stream position 0.
        Bytes wrapped{9, 9, 9};
        wrapped.insert(wrapped.end(), c.file.begin(), c.file.end());
        TSpanStream stream(wrapped);
        stream.SetPosition(3);
        EXPECT_EQ(HasBmpSignature(stream), c.accepted);
        // The position must return to 3 whatever the answer, including for a file cut short.
        EXPECT_EQ(stream.Position(), 3);
    }
}

TEST(BmpCodec, EmptyBitmapsRoundTrip) {
    // Covers zero width and zero height together and each alone, across three formats.
    for (const auto& [format, w, h] : {std::tuple{pf24bit, 0, 0}, std::tuple{pf8bit, 0, 3}, std::tuple{pf1bit, 5, 0}}) {
        TBitmap empty;
        empty.SetPixelFormat(format);
        empty.SetSize(w, h);
        TBitmap loaded;
        // The target starts as a 4-bit 3 x 3 picture, so the load must replace its size and
        // format.
        FillPattern(loaded, pf4bit, 3, 3);
        Load(Save(empty), loaded);
        EXPECT_EQ(loaded.Width(), w);
        EXPECT_EQ(loaded.Height(), h);
        EXPECT_EQ(loaded.PixelFormat(), format);
    }
    // Run-length data for a picture without columns.
    TBitmap b;
    // Width 0 with two rows: the data is an end of line followed by an end of bitmap, and it must
    // load as an empty picture without an error.
    Load(MakeBmp({.width = 0, .height = 2, .bits = 8, .compression = 1, .table = GreyTable(2), .pixels = {0, 0, 0, 1}}), b);
    EXPECT_TRUE(b.Empty());
}

// --- Header variants ----------------------------------------------------------------------------

TEST(BmpCodec, TopDownRowsAndOs2CoreHeader) {
    // 2 x 2, 8 bits, rows stored top row first.
    BmpSpec s{.width = 2, .height = -2, .bits = 8, .colorsUsed = 3, .table = GreyTable(3), .pixels = {0, 1, 0, 0, 2, 2, 0, 0}};
    TBitmap b;
    Load(MakeBmp(s), b);
    // colorsUsed 3 limits the palette to three entries although 8 bits allow 256.
    ASSERT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.Palette().size(), 3u);
    // The first stored row is the top one: its second index, 1, is grey 127. The second stored row
    // holds index 2, which is white.
    EXPECT_EQ(b.Pixel(1, 0), RGB(127, 127, 127));
    EXPECT_EQ(b.Pixel(0, 1), clWhite);

    // OS/2 1.x: 12-byte header, 3-byte table entries, bottom-up 24-bit rows.
    BmpSpec core{.headerSize = 12, .width = 1, .height = 2, .bits = 24, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}};
    // Reuses b, so this load must also replace the 8-bit picture just read.
    Load(MakeBmp(core), b);
    ASSERT_EQ(b.PixelFormat(), pf24bit);
    // Pixels are stored blue, green, red, with one pad byte per row. The first stored row, 1 2 3,
    // is the bottom row y = 1 and reads as RGB(3, 2, 1).
    EXPECT_EQ(b.Pixel(0, 0), RGB(6, 5, 4));
    EXPECT_EQ(b.Pixel(0, 1), RGB(3, 2, 1));

    // A core 4-bit file whose table holds 3 entries (the pixel offset says so).
    BmpSpec core4{.headerSize = 12, .width = 2, .height = 1, .bits = 4, .table = GreyTable(3, 3), .pixels = {0x21, 0, 0, 0}};
    // The core header has no colours-used field. The pixel offset 14 + 12 + 9 = 35 leaves 9 table
    // bytes, which makes three 3-byte entries.
    Load(MakeBmp(core4), b);
    ASSERT_EQ(b.PixelFormat(), pf4bit);
    EXPECT_EQ(b.Palette().size(), 3u);
    // The first pixel is the high nibble of 0x21, index 2 (white); the second pixel is the low
    // nibble, index 1.
    EXPECT_EQ(b.Pixel(0, 0), clWhite);
    EXPECT_EQ(b.Pixel(1, 0), RGB(127, 127, 127));
}

// One bit-field case. A header size of 40 puts the masks after the header and larger sizes put
// them inside it; the case also gives one stored pixel and the format and colour the reader must
// produce.
struct MaskCase {
    const char* name;
    std::uint32_t headerSize;
    std::uint16_t bits;
    std::vector<std::uint32_t> masks;
    Bytes pixel;  // one stored pixel (row padded by the test)
    TPixelFormat format;
    TColor color;
};

TEST(BmpCodec, BitFieldMasksChooseFormatAndScaleChannels) {
    // Worked example for 444: the pixel reads as 0x038F, giving red 3, green 8 and blue 15. Each
    // 4-bit value is widened by repeating its bits, so 3 becomes 0x33 and 8 becomes 0x88. In the
    // 555 case the value 0xFC1F has its top bit outside every mask and gives magenta. In 10-10-10
    // the red field is 512 of 1023, which becomes 128.
    const MaskCase cases[] = {
        {"555 in V4", 108, 16, {0x7C00, 0x03E0, 0x001F, 0}, {0x1F, 0xFC}, pf15bit, RGB(255, 0, 255)},
        {"565 after header", 40, 16, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, pf16bit, RGB(0, 255, 0)},
        {"444 scaled", 40, 16, {0x0F00, 0x00F0, 0x000F}, {0x8F, 0x03}, pf24bit, RGB(0x33, 0x88, 0xFF)},
        {"1-bit red field", 124, 16, {0x8000, 0x7FE0, 0x001F, 0}, {0x00, 0x80}, pf24bit, RGB(255, 0, 0)},
        {"standard 32 in V5", 124, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, {1, 2, 3, 4}, pf32bit, RGB(3, 2, 1)},
        {"10-10-10", 40, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFF, 0x03, 0, 0x20}, pf32bit, RGB(128, 0, 255)},
        {"swapped bytes", 56, 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, {10, 20, 30, 0}, pf32bit, RGB(10, 20, 30)},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pixels = c.pixel;
        // A one-pixel row of 16 or 32 bits is padded to 4 bytes.
        pixels.resize(4, 0);
        BmpSpec s{.headerSize = c.headerSize, .width = 1, .height = 1, .bits = c.bits, .compression = 3, .masks = c.masks, .pixels = pixels};
        TBitmap b;
        Load(MakeBmp(s), b);
        EXPECT_EQ(b.PixelFormat(), c.format);
        EXPECT_EQ(b.Pixel(0, 0), c.color);
    }
}

// With compression 0 a 16-bit file is read as 555, whatever the V4 mask fields hold.
TEST(BmpCodec, SixteenBitWithoutMasksIs555AndIgnoresTopBit) {
    // The V4 header's mask fields hold junk that uncompressed pixels must ignore.
    BmpSpec s{.headerSize = 108, .width = 1, .height = 1, .bits = 16, .masks = {0xF0F0, 0x0F0F, 1, 0}, .pixels = {0x00, 0xFC, 0, 0}};
    TBitmap b;
    Load(MakeBmp(s), b);
    ASSERT_EQ(b.PixelFormat(), pf15bit);
    // The stored value 0xFC00 has bit 15 set, but the surface keeps 0x7C00, whose red field 31
    // reads as 255.
    EXPECT_EQ(b.ScanLine(0)[1], 0x7C);
    EXPECT_EQ(b.Pixel(0, 0), RGB(255, 0, 0));
}

// --- Run-length data ----------------------------------------------------------------------------

std::vector<std::vector<int>> Indices(const TBitmap& b) {
    // Returns each row's palette indices, top row first, for 8-bit or 4-bit surfaces.
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < b.Height(); ++y) {
        std::vector<int> row;
        const std::uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x)
            row.push_back(b.PixelFormat() == pf8bit ? p[x] : (x & 1 ? p[x / 2] & 15 : p[x / 2] >> 4));
        rows.push_back(row);
    }
    return rows;
}

// Run-length commands fill rows from the bottom of the picture, so expected[3] is decoded first
// and expected[0] last.
TEST(BmpCodec, Rle8RunsAbsoluteDeltaAndClipping) {
    const Bytes rle = {
        3, 5, 0, 4, 1, 2, 3, 4, 0, 0,  // bottom row: run, absolute run cut at the row end, end of line
        0, 2, 2, 1,                    // delta: second row skipped, to column 2 of the third
        10, 7, 0, 0,                   // run far past the row end: clipped, not wrapped
        0, 3, 9, 8, 7, 0,              // absolute run of 3 with its pad byte
        0, 1,                          // end of bitmap
    };
    BmpSpec s{.width = 6, .height = 4, .bits = 8, .compression = 1, .table = GreyTable(256), .pixels = rle};
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    // A 9 x 9 24-bit picture is loaded over. Rows the data never reaches must come out as index 0,
    // not as old bytes.
    b.SetSize(9, 9);  // a previous picture must not shine through
    Load(MakeBmp(s), b);
    ASSERT_EQ(b.PixelFormat(), pf8bit);
    // Trace: 5 5 5 then 1 2 3 fill the bottom row, with the fourth absolute byte dropped. The
    // delta leaves the second row all zero and moves to column 2 of the third, where the run of 7
    // stops at column 5. The top row gets 9 8 7 and zeros after.
    const std::vector<std::vector<int>> expected = {
        {9, 8, 7, 0, 0, 0}, {0, 0, 7, 7, 7, 7}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 2, 3}};
    EXPECT_EQ(Indices(b), expected);
}

TEST(BmpCodec, Rle4NibblesDeltaAndClipping) {
    const Bytes rle = {
        5, 0x12, 0, 0,                    // bottom row: alternating nibbles
        0, 3, 0xAB, 0xC0, 4, 0x34, 0, 0,  // absolute 3 nibbles (2 bytes, no pad), run cut at the row end
        0, 2, 1, 0, 2, 0xFE, 0, 1,        // delta right by one, run of 2, end of bitmap
    };
    BmpSpec s{.width = 5, .height = 3, .bits = 4, .compression = 2, .table = GreyTable(16), .pixels = rle};
    TBitmap b;
    Load(MakeBmp(s), b);
    ASSERT_EQ(b.PixelFormat(), pf4bit);
    // Bottom row: five nibbles alternating 1 and 2. Middle row: A, B and C from the absolute run,
    // then 3 and 4 before the run of four reaches column 5. Top row: the delta leaves column 0 at
    // zero, then F and E fill columns 1 and 2.
    const std::vector<std::vector<int>> expected = {{0, 15, 14, 0, 0}, {10, 11, 12, 3, 4}, {1, 2, 1, 2, 1}};
    EXPECT_EQ(Indices(b), expected);
}

TEST(BmpCodec, RleHostileDataStaysInsideSurface) {
    // Deltas far beyond the picture, huge runs and absolute runs at the last column.
    const Bytes rle = {0, 2, 255, 0, 255, 9, 0, 5, 1, 2, 3, 4, 5, 0, 0, 2, 0, 255, 200, 3, 0, 0, 0, 0};
    // The same bytes are read as RLE8 and as RLE4, each with a table that fits its depth.
    for (const std::uint16_t bits : {4, 8}) {
        BmpSpec s{.width = 3, .height = 2, .bits = bits, .compression = bits == 8 ? 1u : 2u,
                  .table = GreyTable(1 << bits), .pixels = rle};
        TBitmap b;
        Load(MakeBmp(s), b);
        EXPECT_EQ(b.Width(), 3);
        for (const auto& row : Indices(b))
            for (int v : row) EXPECT_EQ(v, 0);
    }
}

// --- Damaged files ------------------------------------------------------------------------------

Bytes ValidEightBit() {
    // A valid 4 x 2 8-bit file of 70 bytes whose pixels start at 62; the damage offsets and cut
    // lengths below refer to this layout.
    return MakeBmp({.width = 4, .height = 2, .bits = 8, .colorsUsed = 2, .table = GreyTable(2),
                    .pixels = {0, 1, 0, 1, 1, 0, 1, 0}});
}

TEST(BmpCodec, DamagedHeadersRaiseInvalidGraphic) {
    struct Damage {
        const char* name;
        std::function<void(Bytes&)> apply;
    };
    // Each of these helpers returns an edit. set32 and set16 overwrite a little-endian field at a
    // file offset, and truncate keeps the first n bytes.
    auto set32 = [](std::size_t off, std::uint32_t v) { return [=](Bytes& b) { SetU32LE(b, off, v); }; };
    auto set16 = [](std::size_t off, std::uint16_t v) {
        return [=](Bytes& b) {
            b[off] = static_cast<std::uint8_t>(v);
            b[off + 1] = static_cast<std::uint8_t>(v >> 8);
        };
    };
    auto truncate = [](std::size_t n) { return [=](Bytes& b) { b.resize(n); }; };
    // Offsets: 10 pixel offset, 14 header size, 18 width, 22 height, 26 planes, 28 bit count, 30
    // compression, 46 colours used. A length of 58 cuts the table, which runs from 54 to 62.
    const Damage damages[] = {
        {"empty file", truncate(0)},
        {"cut in file header", truncate(10)},
        {"cut in info header", truncate(30)},
        {"cut in colour table", truncate(58)},
        {"cut in pixels", [](Bytes& b) { b.pop_back(); }},
        {"wrong signature", [](Bytes& b) { b[1] = 'A'; }},
        {"header size 0", set32(14, 0)},
        {"header size 11", set32(14, 11)},
        {"header size huge", set32(14, 0xFFFFFFF0u)},
        {"header size past end", set32(14, 200)},
        {"negative width", set32(18, static_cast<std::uint32_t>(-4))},
        {"huge width", set32(18, 0x7FFFFFFF)},
        {"huge height", set32(22, 0x7FFFFFFF)},
        {"most negative height", set32(22, 0x80000000u)},
        {"planes 0", set16(26, 0)},
        {"bit count 7", set16(28, 7)},
        {"bit count 0", set16(28, 0)},
        {"bit count 64", set16(28, 64)},
        {"JPEG compression", set32(30, 4)},
        {"unknown compression", set32(30, 99)},
        {"RLE4 on 8 bits", set32(30, 2)},
        {"bit fields on 8 bits", set32(30, 3)},
        {"offset beyond file", set32(10, 5000)},
        {"offset huge", set32(10, 0xFFFFFFFFu)},
        {"offset inside header", set32(10, 20)},
        {"colour table beyond file", [](Bytes& b) { SetU32LE(b, 46, 200); SetU32LE(b, 10, 0); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Each damage gets a fresh copy, so edits never add up.
        Bytes file = ValidEightBit();
        d.apply(file);
        TBitmap b;
        // A load without an error fails the case, and an EInvalidGraphic must carry the exact
        // message. Any other exception escapes and fails the test.
        try {
            Load(file, b);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Bitmap image is not valid");
        }
    }
}

TEST(BmpCodec, BadMasksAndTruncatedRleRaiseInvalidGraphic) {
    // The first mask set has a red mask in two pieces and a zero blue mask; the second has a red
    // mask above the 16 pixel bits; the third uses bit fields on 24 bits. The RLE8 streams end
    // inside an absolute run, in a command after its first byte, and inside a delta.
    const BmpSpec bad[] = {
        {.width = 1, .height = 1, .bits = 16, .compression = 3, .masks = {0xF00F, 0x0FF0, 0}, .pixels = {0, 0, 0, 0}},
        {.width = 1, .height = 1, .bits = 16, .compression = 3, .masks = {0x1F0000, 0x7E0, 0x1F}, .pixels = {0, 0, 0, 0}},
        {.width = 1, .height = 1, .bits = 24, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}, .pixels = {0, 0, 0, 0}},
        {.width = 4, .height = 2, .bits = 8, .compression = 1, .table = GreyTable(256), .pixels = {0, 4, 1, 2}},
        {.width = 4, .height = 2, .bits = 8, .compression = 1, .table = GreyTable(256), .pixels = {4, 1, 0, 0, 2}},
        {.width = 4, .height = 2, .bits = 8, .compression = 1, .table = GreyTable(256), .pixels = {0, 2, 1}},
    };
    for (const BmpSpec& s : bad) {
        TBitmap b;
        EXPECT_THROW(Load(MakeBmp(s), b), EInvalidGraphic);
    }
}

// Every prefix and many random corruptions of valid files either load or raise EInvalidGraphic.
TEST(BmpCodec, CorruptedFilesNeverEscapeAsOtherErrors) {
    // Seeds are an 8-bit file with a table, writer output at 1, 4, 16 and 32 bits, an RLE8 file
    // and a V5 16-bit file with an alpha mask.
    std::vector<Bytes> seeds = {ValidEightBit()};
    for (TPixelFormat f : {pf1bit, pf4bit, pf16bit, pf32bit}) {
        TBitmap b;
        FillPattern(b, f, 5, 3);
        seeds.push_back(Save(b));
    }
    seeds.push_back(MakeBmp({.width = 6, .height = 4, .bits = 8, .compression = 1, .table = GreyTable(4),
                             .pixels = {3, 5, 0, 4, 1, 2, 3, 4, 0, 0, 0, 2, 2, 1, 10, 7, 0, 1}}));
    seeds.push_back(MakeBmp({.headerSize = 124, .width = 2, .height = 2, .bits = 16, .compression = 3,
                             .masks = {0x0F00, 0xF0, 0x0F, 0xF000}, .pixels = Bytes(8, 0x5A)}));
    // The fixed seed makes the corruptions the same on every run. Only EInvalidGraphic is caught,
    // so any other exception fails the test.
    test::ForEachCorruptedCopy(seeds, {.RngSeed = 1234, .Rounds = 400}, [](const test::DamagedCopy& copy) {
        TBitmap b;
        try {
            Load(copy.File, b);
        } catch (const EInvalidGraphic&) {
        }
    });
}

// --- ImageMagick as writer and reader -----------------------------------------------------------

struct MagickCase {
    const char* name;
    const char* options;  // conversion options and output prefix
    // The pixel format the reader must choose for that file.
    TPixelFormat format;
};

TEST(BmpCodecOracle, ReadsImageMagickFilesPixelExact) {
    // The test is skipped when the converter is absent.
    REQUIRE_TOOL(test::kConvert);
    const TempDir dir;
    const std::string source = dir / "source.png";
    // A fixed seed makes the plasma the same each run. Alpha off and 8-bit depth keep the source
    // plain RGB.
    test::CommandOutput(std::string(test::kConvert) + " -size 37x23 -seed 7 plasma:red-blue -fill lime -draw 'rectangle 3,3 9,12' -alpha off -depth 8 'PNG24:" + source + "'");
    const MagickCase cases[] = {
        {"24-bit", "BMP3:", pf24bit},
        {"8-bit palette", "-colors 200 -type palette -compress none BMP3:", pf8bit},
        {"8-bit RLE", "-colors 256 -type palette -compress RLE BMP3:", pf8bit},
        {"4-bit palette", "-colors 16 -type palette -compress none BMP3:", pf4bit},
        {"1-bit", "-monochrome BMP3:", pf1bit},
        {"OS2 core header", "BMP2:", pf24bit},
        {"16-bit 565", "-define bmp:subtype=RGB565 BMP:", pf16bit},
        {"16-bit 555", "-define bmp:subtype=RGB555 BMP:", pf15bit},
        {"32-bit with alpha", "-alpha set -channel A -evaluate set 50% +channel BMP:", pf32bit},
        {"V5 24-bit", "BMP:", pf24bit},
    };
    for (const MagickCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bmp = dir / (std::string("magick_") + c.name + ".bmp");
        // The output prefix in the options (BMP2, BMP3 or BMP) chooses the header variant, so the
        // reader sees core, 40-byte and larger headers.
        test::CommandOutput(std::string(test::kConvert) + " " + test::ShellQuote(source) + " " + c.options + "'" + bmp + "'");
        // The converter's own decode of the same file is the reference. It is read with alpha off,
        // so the 32-bit case is compared on colour only.
        const auto expected = test::MagickDecode(bmp, {.Extra = "-alpha off"});
        ASSERT_TRUE(expected);
        TBitmap b;
        Load(test::ReadBytes(bmp), b);
        EXPECT_EQ(b.PixelFormat(), c.format);
        ExpectSamePixels(b, *expected);
    }
}

TEST(BmpCodecOracle, ImageMagickReadsWrittenFilesPixelExact) {
    REQUIRE_TOOL(test::kConvert);
    const TempDir dir;
    struct Case {
        TPixelFormat format;
        int paletteSize;
        const char* depthAndColors;  // identify's %z and %k
    };
    // Direct-colour formats have no palette, so their depth and colour count are not checked.
    const Case cases[] = {{pf1bit, 2, "1 2"}, {pf4bit, 16, "4 16"}, {pf8bit, 236, "8 236"}, {pf15bit, 0, ""},
                          {pf16bit, 0, ""},  {pf24bit, 0, ""},      {pf32bit, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(BitsPerPixel(c.format));
        TBitmap b;
        FillPattern(b, c.format, 61, 40, c.paletteSize);
        if (IsIndexed(c.format)) {
            // Use every palette entry once so that the colour count is exact.
            for (int i = 0; i < c.paletteSize; ++i) b.SetPixel(i % 61, i / 61, ToColor(b.Palette()[i]));
        }
        const std::string path = dir / ("written_" + std::to_string(BitsPerPixel(c.format)) + ".bmp");
        test::WriteBytes(path, Save(b));
        const auto decoded = test::MagickDecode(path, {.Extra = "-alpha off"});
        ASSERT_TRUE(decoded);
        ExpectSamePixels(b, *decoded);
        // Only indexed formats compare what identify reports, for example "8 236" for the short
        // palette.
        if (*c.depthAndColors) {
            EXPECT_EQ(test::CommandOutput(std::string(test::kIdentify) + " -format '%z %k' " + test::ShellQuote(path)), c.depthAndColors);
        }
    }
}


// A packed bitmap is a BMP file without its 14-byte file header (the clipboard layout saved as
// is); the header size tells where the masks, colour table and pixels start.
TEST(BmpCodecOracle, ReadsPackedBitmapsWithoutFileHeader) {
    // Without the converter the test is skipped.
    if (!test::HaveTool(test::kConvert)) GTEST_SKIP() << "ImageMagick not installed";
    const TempDir dir;
    const std::string source = dir / "source.png";
    test::CommandOutput("/usr/bin/convert -size 37x23 -seed 7 plasma:red-blue -fill lime -draw 'rectangle 3,3 9,12' -alpha off -depth 8 -strip 'PNG24:" + source + "'");
    const MagickCase cases[] = {
        {"24-bit", "BMP3:", pf24bit},
        {"8-bit palette of 200", "-colors 200 -type palette -compress none BMP3:", pf8bit},
        {"8-bit RLE", "-colors 200 -type palette -compress RLE BMP3:", pf8bit},
        {"4-bit palette", "-colors 16 -type palette -compress none BMP3:", pf4bit},
        {"1-bit", "-monochrome BMP3:", pf1bit},
        {"OS2 core header", "BMP2:", pf24bit},
    };
    for (const MagickCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bmp = dir / "with-header.bmp";
        const std::string dib = dir / "packed.dib";
        test::CommandOutput("/usr/bin/convert '" + source + "' " + c.options + "'" + bmp + "'");
        const Bytes file = test::ReadBytes(bmp);
        ASSERT_GT(file.size(), 14u);
        // Dropping the 14-byte file header leaves the header, table and pixels, which the reader
        // must locate from the header size alone.
        test::WriteBytes(dib, Bytes(file.begin() + 14, file.end()));
        // ImageMagick reads plain packed bitmaps as DIB; the variants its DIB reader refuses are
        // compared with its decode of the file that still has the header.
        auto expected = test::MagickDecode("DIB:" + dib);
        // Falls back to decoding the file that still has its header when the DIB read yields
        // nothing.
        if (!expected) expected = test::MagickDecode(bmp);
        ASSERT_TRUE(expected);
        TBitmap b;
        // Any exception ends the test with a failure rather than being tolerated.
        ASSERT_NO_THROW(Load(test::ReadBytes(dib), b));
        EXPECT_EQ(b.PixelFormat(), c.format);
        ExpectSamePixels(b, *expected);
    }
}

// Bit-field masks follow a 40-byte header and come before the pixels.
TEST(BmpCodec, PackedBitmapWithBitFieldMasks) {
    TBitmap original;
    FillPattern(original, pf16bit, 9, 4);
    // Save picks bit fields for pf16bit, so the packed form has three masks between the 40-byte
    // header and the pixels.
    const Bytes whole = Save(original);
    ASSERT_EQ(GetU32LE(whole, 30), 3u);  // written with bit fields and a 40-byte header
    const Bytes packed(whole.begin() + 14, whole.end());
    TBitmap b;
    Load(packed, b);
    ExpectSameSurface(b, original);
    // The comparison with the converter runs only when it is installed; the round trip above
    // always runs.
    if (!test::HaveTool(test::kConvert)) return;
    const TempDir dir;
    test::WriteBytes(dir / "masks.dib", packed);
    const auto expected = test::MagickDecode("DIB:" + dir / "masks.dib");
    ASSERT_TRUE(expected);
    ExpectSamePixels(b, *expected);
}

TEST(BmpCodec, DamagedPackedBitmapsRaiseInvalidGraphic) {
    const Bytes whole = ValidEightBit();
    // 56 bytes: a 40-byte header, an 8-byte table and 8 pixel bytes.
    const Bytes packed(whole.begin() + 14, whole.end());
    TBitmap ok;
    // The undamaged packed form must load first, so each failure below comes from its damage
    // alone.
    Load(packed, ok);
    EXPECT_EQ(ok.PixelFormat(), pf8bit);
    struct Damage {
        const char* name;
        Bytes file;
    };
    Bytes badSize = packed;
    // Without a file header, the header size sits at offset 0.
    SetU32LE(badSize, 0, 11);
    // A length of 44 leaves 4 of the 8 table bytes, which run from 40 to 48.
    const Damage damages[] = {
        {"header size 11", badSize},
        {"cut in colour table", Bytes(packed.begin(), packed.begin() + 44)},
        {"cut in pixels", Bytes(packed.begin(), packed.end() - 1)},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        TBitmap b;
        try {
            Load(d.file, b);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Bitmap image is not valid");
        }
    }
}


// --- What the file holds besides its pixels ----------------------------------------------------

// Reads file as the converter does: pixels and metadata, with the warnings reported.
struct MetadataLoad {
    // Metadata holds what the reader filled in; Warnings holds each message passed to the warning
    // callback.
    TPictureMetadata Metadata;
    std::vector<std::string> Warnings;
};
MetadataLoad LoadWithMetadata(const Bytes& file, TBitmap& bitmap) {
    MetadataLoad load;
    // The scope is given a callback that appends each warning it receives. It lives until the
    // function returns, so it covers the whole of ReadBmp.
    TWarningScope scope([&](std::string_view w) { load.Warnings.emplace_back(w); });
    TSpanStream stream(file);
    ReadBmp(stream, bitmap, &load.Metadata);
    return load;
}

Bytes SaveWithMetadata(const TBitmap& bitmap, const TPictureMetadata& metadata) {
    TMemoryStream stream;
    WriteBmp(stream, bitmap, &metadata);
    return stream.Data();
}

// A colour profile file from the system directory; the test compares the embedded profile with its
// bytes.
const std::string kLStarRgb = "/usr/share/color/icc/LStar-RGB.icc";

TEST(BmpMetadata, ImageMagickV5AlphaProfileAndResolution) {
    REQUIRE_TOOL(test::kConvert);
    REQUIRE_TOOL(test::Decoder::Pillow);
    const TempDir dir;
    const Bytes file = test::WriteWithTool(
        dir, std::string(test::kConvert) + " \"$SRCA\" -density 300 -units PixelsPerInch -profile " + kLStarRgb + " BMP:\"$OUT\"",
        "alpha.bmp");
    ASSERT_EQ(GetU32LE(file, 14), 124u) << "a version 5 header";
    TBitmap b;
    const MetadataLoad load = LoadWithMetadata(file, b);
    // A well-formed file with a profile must give no warnings.
    EXPECT_TRUE(load.Warnings.empty());
    EXPECT_EQ(load.Metadata.Alpha, TAlphaKind::Full);
    // 300 dpi are stored as 11811 pixels per metre.
    EXPECT_EQ(load.Metadata.Resolution, (TResolution{118.11, 118.11, TResolutionUnit::Centimetre}));
    EXPECT_EQ(load.Metadata.IccProfile, test::ReadBytes(kLStarRgb));
    // The 4-channel decode, alpha included, is the pixel reference.
    const auto want = test::Decode(test::Decoder::Pillow, dir / "alpha.bmp", {.Channels = 4});
    ASSERT_TRUE(want);
    EXPECT_EQ(test::FirstDifference(test::SurfacePixels(b, 4), *want), "");
}

// A 2 x 1 picture of 32 bits in a version 5 header (BI_BITFIELDS, the masks given) with alpha
// bytes a0 and a1.
Bytes V5Picture(std::uint8_t a0, std::uint8_t a1, std::vector<std::uint32_t> masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                std::uint32_t compression = 3) {
    // Pixels are stored blue, green, red, alpha: 10 20 30 a0 for the first pixel and 40 50 60 a1
    // for the second.
    return MakeBmp({.headerSize = 124, .width = 2, .height = 1, .bits = 32, .compression = compression,
                    .masks = std::move(masks), .pixels = {10, 20, 30, a0, 40, 50, 60, a1}});
}

TEST(BmpMetadata, AlphaKindFromTheMasks) {
    struct Case {
        const char* name;
        Bytes file;
        TAlphaKind alpha;
    };
    // Alpha kind comes from the alpha values: varied values give Full, only 0 and 255 give Binary.
    // Compression 6 with four masks after a 40-byte header also counts as alpha bit fields; its
    // single alpha value 4 is neither 0 nor 255, so the result is Full. The low-byte mask picks
    // bytes 10 and 40.
    const Case cases[] = {
        {"levels", V5Picture(0x80, 0xFF), TAlphaKind::Full},
        {"only 0 and 255", V5Picture(0, 0xFF), TAlphaKind::Binary},
        // Writers that give the mask but leave the byte 0 mean an opaque picture.
        {"never set", V5Picture(0, 0), TAlphaKind::None},
        {"no alpha mask", V5Picture(0x80, 0xFF, {0xFF0000, 0xFF00, 0xFF, 0}), TAlphaKind::None},
        {"no bit fields", V5Picture(0x80, 0xFF, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, 0), TAlphaKind::None},
        {"alpha bit fields after a plain header",
         MakeBmp({.width = 1, .height = 1, .bits = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                  .pixels = {1, 2, 3, 4}}),
         TAlphaKind::Full},
        // Masks in another order still scale the alpha field into the fourth byte.
        {"alpha in the low byte", V5Picture(0xFF, 0x80, {0xFF000000u, 0xFF0000, 0xFF00, 0xFF}), TAlphaKind::Full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b;
        const MetadataLoad load = LoadWithMetadata(c.file, b);
        EXPECT_EQ(load.Metadata.Alpha, c.alpha);
        // MakeBmp writes 2835 pixels per metre, which reads as 28.35 per centimetre.
        EXPECT_EQ(load.Metadata.Resolution, (TResolution{28.35, 28.35, TResolutionUnit::Centimetre}));
    }
}

// 16-bit pixels with an alpha field load onto a 32-bit surface. ImageMagick widens 4- and 1-bit
// fields by shifting them up; the full scale repeats their bits (0xF is 255, not 240), so its
// samples are mapped onto the full scale before they are compared.
TEST(BmpMetadata, SixteenBitAlphaMasksReadLikeImageMagick) {
    REQUIRE_TOOL(test::kConvert);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> masks;
        int colourBits, alphaBits;
        TAlphaKind alpha;
    };
    const Case cases[] = {
        {"A4R4G4B4", {0x0F00, 0x00F0, 0x000F, 0xF000}, 4, 4, TAlphaKind::Full},
        {"A1R5G5B5", {0x7C00, 0x03E0, 0x001F, 0x8000}, 5, 1, TAlphaKind::Binary},
    };
    constexpr int kWidth = 17, kHeight = 5;  // odd width: rows are padded
    std::mt19937 random(7);
    Bytes pixels;
    for (int y = 0; y < kHeight; ++y) {
        // Random 16-bit pixels; the zero after each row pads 34 bytes to 36.
        for (int x = 0; x < kWidth; ++x) PutU16LE(pixels, random() & 0xFFFF);
        PutU16LE(pixels, 0);
    }
    // Takes the top bits of an 8-bit sample and spreads them over 0 to 255. For example, 0x70 at 4
    // bits is 7, giving 7 * 255 / 15 = 119, and 0x80 at 1 bit gives 255.
    auto fullScale = [](std::uint8_t shifted, int bits) {
        const unsigned v = shifted >> (8 - bits);
        return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeBmp({.headerSize = 124, .width = kWidth, .height = kHeight, .bits = 16, .compression = 3,
                                    .masks = c.masks, .pixels = pixels});
        ASSERT_TRUE(test::WriteBytes(dir / "a.bmp", file));
        auto want = test::Decode(test::Decoder::ImageMagick, dir / "a.bmp", {.Channels = 4});
        ASSERT_TRUE(want);
        for (std::size_t i = 0; i < want->Pixels.size(); ++i) {
            const bool alpha = i % 4 == 3;
            // Every fourth byte is alpha. Only alpha samples and 4-bit colour samples are
            // remapped; 5-bit colour samples are compared as decoded.
            if (alpha || c.colourBits == 4) want->Pixels[i] = fullScale(want->Pixels[i], alpha ? c.alphaBits : c.colourBits);
        }
        TBitmap b;
        const MetadataLoad load = LoadWithMetadata(file, b);
        // A 16-bit file with an alpha mask loads onto a 32-bit surface.
        EXPECT_EQ(b.PixelFormat(), pf32bit);
        EXPECT_EQ(load.Metadata.Alpha, c.alpha);
        EXPECT_EQ(test::FirstDifference(test::SurfacePixels(b, 4), *want), "");

        // Alpha never set means opaque: the surface and colours are those of the same file
        // without the alpha mask.
        Bytes opaquePixels = pixels;
        // Clears the alpha bits in every 16-bit value, padding included, so the alpha field is
        // zero everywhere.
        for (std::size_t i = 0; i + 1 < opaquePixels.size(); i += 2)
            SetU16LE(opaquePixels, i, GetU16LE(opaquePixels, i) & ~c.masks[3]);
        auto opaque = [&](std::vector<std::uint32_t> masks) {
            return MakeBmp({.headerSize = 124, .width = kWidth, .height = kHeight, .bits = 16, .compression = 3,
                            .masks = std::move(masks), .pixels = opaquePixels});
        };
        TBitmap withMask, withoutMask;
        EXPECT_EQ(LoadWithMetadata(opaque(c.masks), withMask).Metadata.Alpha, TAlphaKind::None);
        LoadWithMetadata(opaque({c.masks[0], c.masks[1], c.masks[2], 0}), withoutMask);
        // On an all-zero alpha field the mask must change nothing: same format and the same row
        // bytes as without it.
        ExpectSameSurface(withMask, withoutMask);
    }
}

TEST(BmpMetadata, EmbeddedProfileInsideTheFileOnly) {
    const Bytes profile = test::ReadBytes("/usr/share/color/icc/sRGB.icc");
    // The profile follows the pixels; its offset counts from the information header's start.
    auto withProfile = [&](std::uint32_t offset, std::uint32_t size) {
        Bytes file = V5Picture(0xFF, 0xFF);
        // The profile will start where the file now ends. Counted from the information header at
        // offset 14, that is file.size() - 14.
        const auto natural = static_cast<std::uint32_t>(file.size() - 14);
        file.insert(file.end(), profile.begin(), profile.end());
        SetU32LE(file, 14 + 56, 0x4D424544);  // PROFILE_EMBEDDED
        // Zero asks for that natural offset, otherwise the given one is stored. The profile offset
        // sits at header offset 112 and its size at 116.
        SetU32LE(file, 14 + 112, offset ? offset : natural);
        SetU32LE(file, 14 + 116, size);
        return file;
    };
    const auto size = static_cast<std::uint32_t>(profile.size());
    // The single warning expected whenever a profile is dropped.
    const std::string dropped = "BMP colour profile is damaged and was left out.";
    struct Case {
        const char* name;
        Bytes file;
        bool kept;
    };
    // One byte too many, an offset far past the end, a zero size and an offset inside the 124-byte
    // header each drop the profile.
    const Case cases[] = {
        {"whole", withProfile(0, size), true},
        {"one byte past the end", withProfile(0, size + 1), false},
        {"offset past the end", withProfile(0xFFFFFF00u, size), false},
        {"no size", withProfile(0, 0), false},
        {"inside the header", withProfile(8, 16), false},
    };
    // An empty profile would make the kept and dropped cases look alike.
    ASSERT_FALSE(profile.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b;
        const MetadataLoad load = LoadWithMetadata(c.file, b);
        EXPECT_EQ(load.Metadata.IccProfile, c.kept ? profile : Bytes{});
        EXPECT_EQ(load.Warnings, c.kept ? std::vector<std::string>{} : std::vector<std::string>{dropped});
        // A dropped profile never stops the pixels from loading.
        EXPECT_EQ(b.Width(), 2);
    }
    // The packed layout, without the file header, reads the same profile.
    const Bytes whole = cases[0].file;
    TBitmap packed;
    EXPECT_EQ(LoadWithMetadata(Bytes(whole.begin() + 14, whole.end()), packed).Metadata.IccProfile, profile);
}

TEST(BmpMetadata, WrittenAlphaAndResolution) {
    TBitmap b;
    FillPattern(b, pf32bit, 13, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) b.ScanLine(y)[4 * x + 3] = static_cast<std::uint8_t>(x * 20 + y);
    TPictureMetadata alpha;
    alpha.Alpha = TAlphaKind::Full;
    alpha.Resolution = {300, 150, TResolutionUnit::Inch};
    const Bytes file = SaveWithMetadata(b, alpha);
    // There is no table and the masks sit inside the V5 header, so pixels start right after the
    // header.
    EXPECT_EQ(GetU32LE(file, 10), 14u + 124u);
    EXPECT_EQ(GetU32LE(file, 14), 124u);
    EXPECT_EQ(GetU32LE(file, 30), 3u);  // BI_BITFIELDS
    // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre, stored as 11811; 150 dpi gives 5905.5,
    // stored as 5906.
    EXPECT_EQ(GetU32LE(file, 38), 11811u);
    EXPECT_EQ(GetU32LE(file, 42), 5906u);
    // The red mask is at 54, followed by green and blue, with the alpha mask at 66.
    EXPECT_EQ(GetU32LE(file, 54), 0x00FF0000u);
    EXPECT_EQ(GetU32LE(file, 66), 0xFF000000u);
    EXPECT_EQ(GetU32LE(file, 70), 0x73524742u);  // LCS_sRGB
    // 13 pixels of 4 bytes make 52 bytes a row, already a multiple of 4, so rows carry no padding.
    EXPECT_EQ(file.size(), 14u + 124u + 13u * 4 * 7);

    // Other programs see the alpha; our reader reads back what was written.
    TBitmap loaded;
    const MetadataLoad load = LoadWithMetadata(file, loaded);
    EXPECT_EQ(load.Metadata.Alpha, TAlphaKind::Full);
    ExpectSameSurface(b, loaded);
    // These external checks run only when both the converter and Pillow are present.
    if (test::HaveTool(test::kConvert) && test::MissingTool(test::Decoder::Pillow).empty()) {
        const TempDir dir;
        const std::string path = dir / "alpha.bmp";
        test::WriteBytes(path, file);
        const auto pillow = test::Decode(test::Decoder::Pillow, path, {.Channels = 4});
        ASSERT_TRUE(pillow);
        EXPECT_EQ(test::FirstDifference(test::SurfacePixels(b, 4), *pillow), "");
        // Extracting alpha gives a grey image whose first channel must equal each stored alpha
        // byte.
        const auto magickAlpha = test::MagickDecode(path, {.Extra = "-alpha extract"});
        ASSERT_TRUE(magickAlpha);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(magickAlpha->Pixels[3 * (static_cast<std::size_t>(y) * 13 + x)], b.ScanLine(y)[4 * x + 3])
                    << x << "," << y;
    }
}

TEST(BmpMetadata, ResolutionInEveryFormatAndNothingElseChanges) {
    struct Case {
        TResolution resolution;
        std::uint32_t x, y;
    };
    // 72 dpi is 2835 pixels per metre and 40 per centimetre is 4000. Unit None or a default
    // resolution stores 0 in both fields.
    const Case cases[] = {
        {{72, 72, TResolutionUnit::Inch}, 2835, 2835},
        {{118.11, 40, TResolutionUnit::Centimetre}, 11811, 4000},
        {{2, 1, TResolutionUnit::None}, 0, 0},  // an aspect only: no pixels per metre
        {{}, 0, 0},
    };
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        TBitmap b;
        FillPattern(b, format, 9, 4);
        const Bytes plain = Save(b);
        for (const Case& c : cases) {
            SCOPED_TRACE(BitsPerPixel(format));
            TPictureMetadata m;
            m.Resolution = c.resolution;
            Bytes file = SaveWithMetadata(b, m);
            EXPECT_EQ(GetU32LE(file, 38), c.x);
            EXPECT_EQ(GetU32LE(file, 42), c.y);
            // Everything but the pixels per metre is written as without metadata.
            SetU32LE(file, 38, 0);
            SetU32LE(file, 42, 0);
            EXPECT_EQ(file, plain);
        }
    }
}

} // namespace
} // namespace quorvix
