// TPNGGraphic, the format library's own PNG reader: files of every colour type, bit depth and
// interlace written by ImageMagick and by libpng (netpbm's pnmtopng), read against the libpng
// binding and Pillow; hand-made chunk sequences for filters, interlacing and every message.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "codecs/png/TPngGraphic.h"
#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "platform/Canvas.h"
#include "platform/Warnings.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::ByteWriter;
using test::TempDir;

// Gives the message that loading these bytes ends with; the ancillary-chunk case below expects the
// empty string, so a load that succeeds yields "".
std::string LoadError(const Bytes& file) { return test::LoadErrorOf<TPNGGraphic>(file); }

// ---- files written by ImageMagick and libpng ---------------------------------------------------

struct WrittenCase {
    const char* Name;
    const char* Command;   // shell text writing OUT from the 37 x 23 picture SRC (SRCA: with alpha)
    // Checked against byte 25 of the written file, the colour type field of IHDR.
    int ColourType;        // what the file's header must say
    // Checked against byte 24; it also sets the tolerance and decides whether Pillow is asked,
    // which happens only at 8 bits or fewer.
    int BitDepth;
    bool Alpha;            // compare alpha (or, for grey and alpha, nothing more) with Pillow
};

// Replaces every occurrence of key; the next search starts just past the inserted value, so a
// value that itself contains the key is not expanded again.
std::string Expand(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

class WrittenPng : public ::testing::TestWithParam<std::tuple<WrittenCase, bool>> {};

TEST_P(WrittenPng, MatchesTheBindingAndPillow) {
    REQUIRE_TOOL(test::kConvert);
    REQUIRE_TOOL("/usr/bin/pnmtopng");
    const auto& [c, interlaced] = GetParam();
    const TempDir dir;
    const std::string src = dir / "src.ppm", srca = dir / "srca.pam", out = dir / "x.png";
    const std::string convert = test::kConvert;
    // The fixed seed makes the 37 x 23 plasma picture the same on every run; it is written at 16
    // bits so the 16-bit cases have full-depth samples to write.
    test::RunChecked(convert + " -size 37x23 -seed 5 plasma:fractal -alpha off -depth 16 " + src);
    // Alpha (i+j)/(w+h) rises from 0 at the top-left pixel to 58/60 at the bottom-right one, so
    // alpha varies across the picture instead of being constant.
    test::RunChecked(convert + " " + src + " -alpha set -channel A -fx '(i+j)/(w+h)' +channel -depth 16 " + srca);
    // SRCA must be expanded before SRC, since SRC is a prefix of it; expanding SRC first would
    // turn "SRCA" into the PPM path followed by "A".
    std::string command = Expand(Expand(Expand(c.Command, "SRCA", srca), "SRC", src), "OUT", out);
    // ImageMagick takes "-interlace PNG" and pnmtopng takes "-interlace"; only commands starting
    // with the convert path get the first form, so every libpng case, whichever netpbm tool starts
    // its pipe, gets the second, and without interlacing the word vanishes.
    command = Expand(command, "INTERLACE", interlaced ? (command.starts_with("/usr/bin/convert") ? "-interlace PNG" : "-interlace") : "");
    test::RunChecked(command);
    const Bytes file = test::ReadBytes(out);
    // The signature takes 8 bytes and the IHDR length and type 8 more, so its fields start at 16:
    // width 16, height 20, bit depth 24, colour type 25, compression 26, filter 27, interlace 28;
    // the size check keeps byte 28 in range.
    ASSERT_GT(file.size(), 29u);
    ASSERT_EQ(file[24], c.BitDepth) << "the tool wrote another bit depth";
    ASSERT_EQ(file[25], c.ColourType) << "the tool wrote another colour type";
    // Byte 28 must be 1 for Adam7 and 0 otherwise, so a tool that ignored the interlace option
    // fails here instead of quietly testing the plain layout twice.
    ASSERT_EQ(file[28], interlaced ? 1 : 0);

    TPNGGraphic ours;
    test::LoadOrThrow(ours, file);
    ASSERT_EQ(ours.Width(), 37);
    ASSERT_EQ(ours.Height(), 23);
    const Bytes oursRGB = test::SurfacePixels(ours).Pixels;

    // For example, a 16-bit sample 0x12FF truncates to 0x12 where rounding would give 0x13, a
    // difference of one.
    const int tolerance = c.BitDepth == 16 ? 1 : 0;  // 16-bit samples reduced by truncation here
    // Only files without alpha go through the binding; it draws onto a 37 x 23 24-bit bitmap, so
    // both sides are compared as RGB bytes.
    if (!c.Alpha) {
        TPngGraphic binding;
        binding.LoadFromFile(out);
        TBitmap drawn;
        drawn.SetPixelFormat(pf24bit);
        drawn.SetSize(37, 23);
        drawn.Canvas().Draw(0, 0, binding);
        EXPECT_LE(test::MaxDifference(oursRGB, test::SurfacePixels(drawn).Pixels), tolerance);
    }
    // Pillow is asked only for files of 8 bits or fewer and only when it is installed; otherwise
    // that comparison is skipped without failing.
    if (c.BitDepth <= 8 && test::MissingTool(test::Decoder::Pillow).empty()) {
        // Four channels make every colour type come back as RGBA; the loop splits them into packed
        // RGB, compared like the binding, and a separate plane of alpha bytes.
        const auto pillow = test::Decode(test::Decoder::Pillow, out, {.Channels = 4});
        ASSERT_TRUE(pillow);
        Bytes rgb, alpha;
        for (std::size_t i = 0; i < pillow->Pixels.size(); i += 4) {
            rgb.insert(rgb.end(), pillow->Pixels.begin() + static_cast<std::ptrdiff_t>(i),
                       pillow->Pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
            alpha.push_back(pillow->Pixels[i + 3]);
        }
        EXPECT_LE(test::MaxDifference(oursRGB, rgb), tolerance);
        if (c.Alpha) {
            // Our surface keeps alpha at offset 3 of each 4-byte pixel, Pillow's plane at y * 37 +
            // x; pixel (2, 1) is byte 11 of our row 1 against alpha[39].
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) ASSERT_EQ(ours.ScanLine(y)[4 * x + 3], alpha[y * 37 + x]) << x << "," << y;
        }
    }
}

// ImageMagick writes what its png: defines ask for (its indexed files take the depth it likes);
// pnmtopng (libpng) writes the smallest kind that holds the picture, so its inputs are reduced first.
const WrittenCase kWrittenCases[] = {
    {"magick_grey1", "/usr/bin/convert SRC -colorspace Gray -threshold 50% INTERLACE -define png:bit-depth=1 -define png:color-type=0 OUT", 0, 1, false},
    {"magick_grey2", "/usr/bin/convert SRC -colorspace Gray -depth 2 INTERLACE -define png:bit-depth=2 -define png:color-type=0 OUT", 0, 2, false},
    {"magick_grey4", "/usr/bin/convert SRC -colorspace Gray -depth 4 INTERLACE -define png:bit-depth=4 -define png:color-type=0 OUT", 0, 4, false},
    {"magick_grey8", "/usr/bin/convert SRC -colorspace Gray -depth 8 INTERLACE -define png:bit-depth=8 -define png:color-type=0 OUT", 0, 8, false},
    {"magick_grey16", "/usr/bin/convert SRC -colorspace Gray -depth 16 INTERLACE -define png:bit-depth=16 -define png:color-type=0 OUT", 0, 16, false},
    {"magick_rgb8", "/usr/bin/convert SRC INTERLACE PNG24:OUT", 2, 8, false},
    {"magick_rgb16", "/usr/bin/convert SRC INTERLACE PNG48:OUT", 2, 16, false},
    {"magick_indexed8", "/usr/bin/convert SRC -colors 200 INTERLACE PNG8:OUT", 3, 8, false},
    {"magick_greyalpha8", "/usr/bin/convert SRCA -colorspace Gray -depth 8 INTERLACE -define png:bit-depth=8 -define png:color-type=4 OUT", 4, 8, true},
    {"magick_greyalpha16", "/usr/bin/convert SRCA -colorspace Gray -depth 16 INTERLACE -define png:bit-depth=16 -define png:color-type=4 OUT", 4, 16, true},
    {"magick_rgba8", "/usr/bin/convert SRCA INTERLACE PNG32:OUT", 6, 8, true},
    {"magick_rgba16", "/usr/bin/convert SRCA INTERLACE PNG64:OUT", 6, 16, true},
    {"libpng_grey2", "ppmtopgm SRC | pnmdepth 3 | pnmtopng INTERLACE > OUT", 0, 2, false},
    {"libpng_grey8", "ppmtopgm SRC | pnmdepth 255 | pnmtopng INTERLACE > OUT", 0, 8, false},
    {"libpng_grey16", "ppmtopgm SRC | pnmtopng INTERLACE > OUT", 0, 16, false},
    {"libpng_rgb8", "pnmdepth 255 SRC | pnmtopng INTERLACE > OUT", 2, 8, false},
    {"libpng_rgb16", "pnmtopng INTERLACE SRC > OUT", 2, 16, false},
    {"libpng_indexed1", "pnmdepth 255 SRC | pnmquant 2 2>/dev/null | pnmtopng INTERLACE > OUT", 3, 1, false},
    {"libpng_indexed2", "pnmdepth 255 SRC | pnmquant 4 2>/dev/null | pnmtopng INTERLACE > OUT", 3, 2, false},
    {"libpng_indexed4", "pnmdepth 255 SRC | pnmquant 16 2>/dev/null | pnmtopng INTERLACE > OUT", 3, 4, false},
    {"libpng_rgba8", "pnmdepth 255 SRC > OUT.ppm && pamchannel -infile SRCA -tupletype GRAYSCALE 3 | pamdepth 255 | pamtopnm > OUT.pgm && pnmtopng INTERLACE -alpha=OUT.pgm OUT.ppm > OUT", 6, 8, true},
};

// 21 cases times the two interlace settings gives 42 tests.
INSTANTIATE_TEST_SUITE_P(LibraryPng, WrittenPng, ::testing::Combine(::testing::ValuesIn(kWrittenCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + (std::get<1>(info.param) ? "_adam7" : "");
                         });

// ---- hand-made chunk sequences ---------------------------------------------------------------

Bytes Chunk(const char* type, const Bytes& data) {
    // Length comes first, then the four type characters and the data; the CRC covers type and data
    // only, which is why it starts 4 bytes into the buffer and runs data.size() + 4 bytes.
    ByteWriter w;
    w.U32BE(static_cast<std::uint32_t>(data.size())).Text(std::string_view(type, 4)).Append(data);
    // crc32(0, nullptr, 0) gives zlib's initial CRC value.
    const uLong crc = crc32(crc32(0, nullptr, 0), w.Data().data() + 4, static_cast<uInt>(data.size() + 4));
    w.U32BE(static_cast<std::uint32_t>(crc));
    return std::move(w).Data();
}

// Writes the 13 IHDR fields in file order: width, height, depth, colour type, compression, filter
// method (always 0 here), interlace; compression is the last parameter so calls can set interlace
// while leaving compression at 0.
Bytes Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colourType, int interlace = 0, int compression = 0) {
    ByteWriter w;
    w.U32BE(width).U32BE(height).U8(depth).U8(colourType).U8(compression).U8(0).U8(interlace);
    return Chunk("IHDR", w.Data());
}

// compress writes a zlib stream with its two-byte header and trailing Adler-32; the buffer starts
// at compressBound and is trimmed to what was written.
Bytes Deflate(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

const Bytes kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Chunks are joined in the order given with no checks, so tests can build files with chunks
// missing, repeated or out of order.
Bytes Png(std::initializer_list<Bytes> chunks) {
    Bytes out = kSignature;
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes Iend() { return Chunk("IEND", {}); }

TEST(LibraryPngReader, FiltersAndSmallLayouts) {
    {
        TPNGGraphic png;
        // 1 x 1 RGB: filter byte 0, then red 10, green 20, blue 30; the 24-bit surface stores blue
        // first, hence 30, 20, 10.
        test::LoadOrThrow(png, Png({Ihdr(1, 1, 8, 2), Chunk("IDAT", Deflate({0, 10, 20, 30})), Iend()}));
        ASSERT_EQ(png.PixelFormat(), pf24bit);
        EXPECT_EQ(Bytes(png.ScanLine(0), png.ScanLine(0) + 3), (Bytes{30, 20, 10}));
    }
    {
        // Sub: 10, 5, 250 gives 10, 15, 9. Up, Average and Paeth against it on the next rows.
        // Paeth of row 2: left 10, up 20, up-left 10 predicts 20.
        TPNGGraphic png;
        // Average on row 3: 0 + (0 + 11) / 2 = 5, 2 + (5 + 16) / 2 = 12, 4 + (12 + 10) / 2 = 15,
        // halves rounded down. Paeth on row 4 picks the up value at each pixel because left equals
        // up-left, so the row repeats row 3.
        test::LoadOrThrow(png, Png({Ihdr(3, 4, 8, 0), Chunk("IDAT", Deflate({1, 10, 5, 250,      // 10 15 9
                                                                           2, 1, 1, 1,         // 11 16 10
                                                                           3, 0, 2, 4,         // 5 12 15
                                                                           4, 0, 0, 0})),      // 5 12 15
                                  Iend()}));
        ASSERT_EQ(png.PixelFormat(), pf8bit);
        const std::vector<Bytes> rows{{10, 15, 9}, {11, 16, 10}, {5, 12, 15}, {5, 12, 15}};
        for (int y = 0; y < 4; ++y) EXPECT_EQ(Bytes(png.ScanLine(y), png.ScanLine(y) + 3), rows[y]) << y;
    }
    {
        // Paeth with left 10, up 20, up-left 10 predicts 20; all equal 7 predicts 7.
        TPNGGraphic png;
        // Row 1 Paeth: the first pixel has left and up-left 0 and up 10, so it predicts 10 and
        // adds 0; the second predicts 20 and adds 3, giving 23.
        test::LoadOrThrow(png, Png({Ihdr(2, 2, 8, 0), Chunk("IDAT", Deflate({0, 10, 20, 4, 0, 3})), Iend()}));
        EXPECT_EQ(Bytes(png.ScanLine(1), png.ScanLine(1) + 2), (Bytes{10, 23}));
        TPNGGraphic same;
        // Here every neighbour is 7, so the prediction is 7 whichever one is chosen; the second
        // pixel becomes 7 + 1 = 8.
        test::LoadOrThrow(same, Png({Ihdr(2, 2, 8, 0), Chunk("IDAT", Deflate({0, 7, 7, 4, 0, 1})), Iend()}));
        EXPECT_EQ(Bytes(same.ScanLine(1), same.ScanLine(1) + 2), (Bytes{7, 8}));
    }
    {
        // 2-bit grey loads into a 4-bit surface with the levels 0, 5, 10, 15.
        TPNGGraphic png;
        // 0b00011011 holds the 2-bit samples 0, 1, 2, 3, which scale by 5 to 0, 5, 10, 15; the
        // 4-bit surface packs two pixels a byte, high nibble first, giving 0x05 and 0xAF.
        test::LoadOrThrow(png, Png({Ihdr(4, 1, 2, 0), Chunk("IDAT", Deflate({0, 0b00011011})), Iend()}));
        ASSERT_EQ(png.PixelFormat(), pf4bit);
        EXPECT_EQ(Bytes(png.ScanLine(0), png.ScanLine(0) + 2), (Bytes{0x05, 0xAF}));
    }
}

TEST(LibraryPngReader, Adam7PassesFillTheirPixels) {
    // 8 x 8 grey: pass p writes the level 10 p into its pixels; each pass's first row is
    // unfiltered against zeros (filter Up on every row).
    const int passOf[8][8] = {{1, 6, 4, 6, 2, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6},
                              {7, 7, 7, 7, 7, 7, 7, 7}, {3, 6, 4, 6, 3, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
                              {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7}};
    // These are Adam7's start row and column for passes 1 to 7, with each pass's row and column
    // step below; passOf above is what they produce on an 8 x 8 picture.
    const int firstRow[7] = {0, 0, 4, 0, 2, 0, 1}, firstCol[7] = {0, 4, 0, 2, 0, 1, 0};
    const int rowStep[7] = {8, 8, 8, 4, 4, 2, 2}, colStep[7] = {8, 8, 4, 4, 2, 2, 1};
    Bytes raw;
    // The stream holds 15 filter bytes and 64 samples: pass 1 has 1 pixel and pass 7 has four rows
    // of 8. Each pass's later rows hold zeros, which Up turns into copies of that pass's first
    // row.
    for (int p = 0; p < 7; ++p)
        for (int y = firstRow[p]; y < 8; y += rowStep[p]) {
            raw.push_back(2);  // Up: the first row of a pass adds zeros
            for (int x = firstCol[p]; x < 8; x += colStep[p]) raw.push_back(y == firstRow[p] ? 10 * (p + 1) : 0);
        }
    TPNGGraphic png;
    test::LoadOrThrow(png, Png({Ihdr(8, 8, 8, 0, 1), Chunk("IDAT", Deflate(raw)), Iend()}));
    // Each pixel must carry 10 times its pass number: (4, 0) belongs to pass 2 and reads 20, (1,
    // 1) to pass 7 and reads 70.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(png.ScanLine(y)[x], 10 * passOf[y][x]) << x << "," << y;

    // One pixel wide: passes 2, 4 and 6 hold nothing.
    TPNGGraphic narrow;
    // Pass 3 starts on row 4, below this 3-row picture, so it is empty as well; the stream holds
    // rows in pass order (row 0, then row 2, then row 1), each with filter 0.
    test::LoadOrThrow(narrow, Png({Ihdr(1, 3, 8, 0, 1), Chunk("IDAT", Deflate({0, 1, 0, 2, 0, 3})), Iend()}));
    EXPECT_EQ(narrow.ScanLine(0)[0], 1);  // pass 1
    EXPECT_EQ(narrow.ScanLine(2)[0], 2);  // pass 5
    EXPECT_EQ(narrow.ScanLine(1)[0], 3);  // pass 7
}

TEST(LibraryPngReader, ImageDataAcrossChunks) {
    const Bytes stream = Deflate({0, 1, 2, 3, 0, 4, 5, 6});
    const Bytes first(stream.begin(), stream.begin() + 3), second(stream.begin() + 3, stream.end());
    // Split, with an empty chunk, the second written "iDAT".
    TPNGGraphic png;
    // The data is split after three bytes with an empty IDAT between; row 1 can only come from the
    // chunk typed "iDAT", so the reader must take it as image data, while the "teXt" chunk after
    // it is passed over.
    test::LoadOrThrow(png, Png({Ihdr(3, 2, 8, 0), Chunk("IDAT", first), Chunk("IDAT", {}), Chunk("iDAT", second),
                              Chunk("teXt", {1, 2}), Iend()}));
    EXPECT_EQ(Bytes(png.ScanLine(1), png.ScanLine(1) + 3), (Bytes{4, 5, 6}));

    // The second chunk missing: the first row loads, the second stays white, one warning.
    std::vector<std::string> warnings;
    // While the scope lives, warnings reach this lambda, which collects them for the check below.
    TWarningScope scope([&](std::string_view w) { warnings.emplace_back(w); });
    const Bytes rowOnly = Deflate({0, 1, 2, 3});
    TPNGGraphic cut;
    // One row is compressed and its last four bytes, zlib's Adler-32 trailer, are dropped, while
    // IHDR announces two rows, so the stream ends before row 1.
    test::LoadOrThrow(cut, Png({Ihdr(3, 2, 8, 0), Chunk("IDAT", Bytes(rowOnly.begin(), rowOnly.end() - 4)), Iend()}));
    EXPECT_EQ(Bytes(cut.ScanLine(0), cut.ScanLine(0) + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(cut.Pixel(0, 1), clWhite);
    EXPECT_EQ(warnings, std::vector<std::string>{DamagedDataWarning("PNG")});
}

TEST(LibraryPngReader, GammaBackgroundAndTransparency) {
    TPNGGraphic gamma;
    // gAMA holds 45455, read as 45455 / 100000 = 0.45455.
    test::LoadOrThrow(gamma, Png({Ihdr(1, 1, 8, 2), Chunk("gAMA", {0, 0, 0xB1, 0x8F}), Chunk("IDAT", Deflate({0, 128, 0, 255})),
                                Iend()}));
    EXPECT_FLOAT_EQ(gamma.ImageProperties().GammaValue, 0.45455f);
    EXPECT_TRUE(gamma.ImageProperties().ImageFlags & ifGammaCorrected);
    // 0.45455 * 2.2 is about 1.00001, so the exponent is nearly 1 and entry 128 stays at 128.
    EXPECT_EQ(gamma.ColorManager().GammaTable()[128], static_cast<int>(std::lround(std::pow(128 / 255.0, 1 / (0.45455 * 2.2)) * 255)));

    struct Case {
        const char* Name;
        Bytes File;
        TColor Background, Transparent;
    };
    const Bytes palette{10, 20, 30, 40, 50, 60};
    // 16-bit background and transparent samples scale by 255 / 65535, so 0x8000 gives 127, not the
    // 128 its high byte would give. 4-bit grey scales by 255 / 15, so 5 gives 85 and 15 gives 255.
    // The indexed background is palette entry 1, (40, 50, 60), and its tRNS is expected to leave
    // no transparent colour.
    const std::vector<Case> cases{
        {"rgb 8", Png({Ihdr(1, 1, 8, 2), Chunk("bKGD", {0, 1, 0, 2, 0, 3}), Chunk("tRNS", {0, 4, 0, 5, 0, 6}),
                       Chunk("IDAT", Deflate({0, 0, 0, 0})), Iend()}),
         RGB(1, 2, 3), RGB(4, 5, 6)},
        {"rgb 16", Png({Ihdr(1, 1, 16, 2), Chunk("bKGD", {0xFF, 0xFF, 0x80, 0x00, 0, 0}), Chunk("IDAT", Deflate(Bytes(7, 0))), Iend()}),
         RGB(255, 127, 0), clNone},
        // Grey values and indexes follow the image's bit depth and palette.
        {"grey 4", Png({Ihdr(1, 1, 4, 0), Chunk("bKGD", {0, 5}), Chunk("tRNS", {0, 15}), Chunk("IDAT", Deflate({0, 0})), Iend()}),
         RGB(85, 85, 85), RGB(255, 255, 255)},
        {"grey 16", Png({Ihdr(1, 1, 16, 0), Chunk("tRNS", {0x80, 0x00}), Chunk("IDAT", Deflate({0, 0, 0})), Iend()}), clWhite,
         RGB(127, 127, 127)},
        {"indexed", Png({Ihdr(1, 1, 8, 3), Chunk("PLTE", palette), Chunk("bKGD", {1}), Chunk("tRNS", {0}),
                         Chunk("IDAT", Deflate({0, 0})), Iend()}),
         RGB(40, 50, 60), clNone},
    };
    for (const Case& c : cases) {
        TPNGGraphic png;
        test::LoadOrThrow(png, c.File);
        EXPECT_EQ(png.BackgroundColour(), c.Background) << c.Name;
        EXPECT_EQ(png.TransparentColour(), c.Transparent) << c.Name;
        EXPECT_EQ(png.Transparent(), c.Transparent != clNone) << c.Name;
    }
    // Rows the file lacks show the background.
    TPNGGraphic short_;
    // The second row is missing and must show the bKGD colour (1, 2, 3), where the earlier file
    // without bKGD showed white.
    test::LoadOrThrow(short_, Png({Ihdr(1, 2, 8, 2), Chunk("bKGD", {0, 1, 0, 2, 0, 3}), Chunk("IDAT", Deflate({0, 9, 9, 9})), Iend()}));
    EXPECT_EQ(short_.Pixel(0, 1), RGB(1, 2, 3));
}

TEST(LibraryPngReader, EveryMessage) {
    // The file is an 8-byte signature and a 25-byte IHDR chunk (8 bytes of length and type, 13 of
    // data, 4 of CRC), then IDAT at offset 33.
    const Bytes good = Png({Ihdr(1, 1, 8, 0), Chunk("IDAT", Deflate({0, 7})), Iend()});
    Bytes badCrc = good;
    // IDAT data starts at 33 + 8 = 41, so offset 45 is its fifth data byte, inside the range its
    // CRC covers.
    badCrc[8 + 25 + 12] ^= 1;  // a byte of the IDAT data
    Bytes badIhdrCrc = good;
    // IHDR data spans 16 to 28, so offset 29 is the first byte of its CRC.
    badIhdrCrc[8 + 8 + 13] ^= 1;
    const Bytes stream = Deflate({0, 7});
    // An indexed file with a two-entry palette; the last case cuts it short.
    const Bytes indexed = Png({Ihdr(1, 1, 8, 3), Chunk("PLTE", {1, 2, 3, 4, 5, 6}), Chunk("IDAT", stream), Iend()});
    struct Case {
        const char* Name;
        Bytes File;
        std::string Message;
    };
    // Colour type 5 does not exist, and bit depth 4 is not allowed with RGB; a 4-byte palette is
    // not a whole number of 3-byte entries; 0x78 0x9C is a zlib header followed by bytes that do
    // not inflate; width 2 needs three bytes a row against the stream's two; "ABCD" starts
    // upper-case, marking it critical, while "abCD" is ancillary and loads with no message.
    const std::vector<Case> cases{
        {"signature", Bytes(good.begin() + 1, good.end()), "Cannot load image. Invalid or unexpected PNG image format."},
        {"no IHDR", Png({Chunk("IDAT", stream), Iend()}), "Cannot load image. Invalid or unexpected PNG image format."},
        {"width 0", Png({Ihdr(0, 1, 8, 0), Chunk("IDAT", stream), Iend()}), "Cannot load image. Invalid or unexpected PNG image format."},
        {"IHDR CRC", badIhdrCrc, "Cannot load image. CRC error found in PNG file."},
        {"IDAT CRC", badCrc, "Cannot load image. CRC error found in PNG file."},
        {"compression", Png({Ihdr(1, 1, 8, 0, 0, 1), Chunk("IDAT", stream), Iend()}),
         "Cannot load image. The compression scheme is not supported for PNG files."},
        {"colour type", Png({Ihdr(1, 1, 8, 5), Chunk("IDAT", stream), Iend()}), "Invalid color format in PNG file."},
        {"bit depth", Png({Ihdr(1, 1, 4, 2), Chunk("IDAT", stream), Iend()}), "Invalid color format in PNG file."},
        {"palette", Png({Ihdr(1, 1, 8, 3), Chunk("PLTE", {1, 2, 3, 4}), Chunk("IDAT", stream), Iend()}),
         "Cannot load image. Palette in PNG file is invalid."},
        {"zlib data", Png({Ihdr(1, 1, 8, 0), Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}), Iend()}),
         "Cannot load image. Compression error found in PNG file."},
        {"stream ends early", Png({Ihdr(2, 1, 8, 0), Chunk("IDAT", stream), Iend()}),
         "Cannot load image. Extra compressed data found in PNG file."},
        {"critical chunk", Png({Ihdr(1, 1, 8, 0), Chunk("ABCD", {}), Chunk("IDAT", stream), Iend()}),
         "Cannot load PNG image. Unexpected but critical chunk detected."},
        {"IDAT again", Png({Ihdr(1, 1, 8, 0), Chunk("IDAT", stream), Chunk("tEXt", {}), Chunk("IDAT", stream), Iend()}),
         "Cannot load PNG image. Unexpected but critical chunk detected."},
        {"ancillary chunk", Png({Ihdr(1, 1, 8, 0), Chunk("abCD", {1}), Chunk("IDAT", stream), Iend()}), ""},
        {"cut inside PLTE", Bytes(indexed.begin(), indexed.begin() + 8 + 25 + 8 + 3), "Stream read error in PNG file."},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadError(c.File), c.Message) << c.Name;
}

TEST(LibraryPngReader, MutatedFilesFailCleanly) {
    // The seeds are an interlaced 3 x 2 RGB file, a 5 x 3 2-bit indexed file with palette and
    // tRNS, and an interlaced 4 x 4 16-bit grey-and-alpha file with bKGD.
    std::vector<Bytes> seeds{
        Png({Ihdr(3, 2, 8, 2, 1), Chunk("IDAT", Deflate(Bytes(3 * 3 * 2 + 8, 4))), Iend()}),
        Png({Ihdr(5, 3, 2, 3), Chunk("PLTE", Bytes(12, 9)), Chunk("tRNS", {1}), Chunk("IDAT", Deflate(Bytes(3 * 3, 0x1B))), Iend()}),
        Png({Ihdr(4, 4, 16, 4, 1), Chunk("bKGD", {0, 1}), Chunk("IDAT", Deflate(Bytes(80, 3))), Iend()}),
    };
    // Each damaged copy must either load or throw Exception; any other exception escapes the
    // lambda and fails the test.
    test::ForEachCorruptedCopy(seeds, {.Rounds = 200, .Keep = 8}, [](const test::DamagedCopy& copy) {
        TPNGGraphic png;
        try {
            test::LoadOrThrow(png, copy.File);
        } catch (const Exception&) {
        }
    });
}

} // namespace
