// Saving PNG files: chunk order, compression and filters, text chunks, round trips, and
// validity of what is written (pngcheck, ImageMagick).
#include <gtest/gtest.h>

#include <ctime>

#include "PngTestSupport.h"
#include "codecs/png/PngImage.h"
#include "platform/Bitmap.h"

namespace quorvix {
namespace {

using namespace test;


// A 32-bit bitmap with colours that vary along both axes.
void FillPattern(TBitmap& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    // The pattern starts as a 32-bit bitmap so that AssignBitmap's conversion to 24-bit is
    // exercised.
    bitmap.SetPixelFormat(pf32bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, RGB(static_cast<std::uint8_t>(x * 13 + y), static_cast<std::uint8_t>(y * 29 + x * x),
                                      static_cast<std::uint8_t>((x ^ y) * 7)));
}

Bytes Save(const TPngImage& image) {
    TMemoryStream stream;
    image.SavePngStream(stream);
    return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

TPngImage Load(const Bytes& file) {
    TMemoryStream stream(file);
    TPngImage image;
    image.LoadPngStream(stream);
    return image;
}

// Bytes of the file without its time chunk (which holds the moment of saving).
Bytes WithoutTime(const Bytes& file) {
    // Chunk recomputes each CRC, and leaving out tIME lets two files saved at different moments
    // compare equal.
    Bytes out = Signature();
    for (const ChunkInfo& c : ReadChunks(file))
        if (c.Type != "tIME") {
            const Bytes chunk = Chunk(c.Type, c.Data);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
    return out;
}

TEST(PngSave, PictureFromBitmapIsTruecolourLevel9WithTimeAfterImageData) {
    TBitmap bitmap;
    FillPattern(bitmap, 37, 11);
    TPngImage image;
    image.AssignBitmap(bitmap);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);  // the caller's bitmap is changed
    EXPECT_EQ(image.BytesPerPixel, 3);
    const Bytes file = Save(image);

    const std::vector<std::string> types = ChunkTypes(file);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types[types.size() - 2], "tIME");
    EXPECT_EQ(types.back(), "IEND");
    // Every chunk between IHDR and tIME is IDAT, so a picture with empty text fields writes no
    // text chunks.
    for (std::size_t i = 1; i + 2 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << i;

    const ChunkInfo ihdr = ReadChunks(file).front();
    EXPECT_EQ(ihdr.Data, Ihdr(37, 11, 8, 2));

    const ChunkInfo idat = ReadChunks(file)[1];
    // The top two bits of the second zlib header byte hold the compression level class; 3 marks
    // the highest.
    EXPECT_EQ(idat.Data[1] >> 6, 3) << "zlib header of compression level 9";
    const Bytes raw = InflateImageData(file);
    // Each of the 11 rows inflates to one filter-type byte plus 37 x 3 sample bytes: 11 x 112 =
    // 1232.
    ASSERT_EQ(raw.size(), 11u * (1 + 37 * 3));
    for (int y = 0; y < 11; ++y) {
        const int filter = raw[static_cast<std::size_t>(y) * (1 + 37 * 3)];
        // Only the Sub, Up and Average filter types (1 to 3) are accepted; none (0) and Paeth (4)
        // are not.
        EXPECT_TRUE(filter == 1 || filter == 2 || filter == 3) << "row " << y << " filter " << filter;
    }

    const ChunkInfo time = ReadChunks(file)[types.size() - 2];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The first two tIME bytes are the big-endian year, compared with the local clock's year.
    EXPECT_EQ((time.Data[0] << 8) | time.Data[1], local.tm_year + 1900);
    ExpectPngcheckOk(file);

    const TPngImage back = Load(file);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) {
            // Loaded rows hold red, green and blue in that order, 3 bytes per pixel, so the bytes
            // can be passed to RGB directly.
            const std::uint8_t* p = back.RowPointers()[static_cast<std::size_t>(y)] + 3 * x;
            ASSERT_EQ(RGB(p[0], p[1], p[2]), bitmap.Pixel(x, y)) << x << "," << y;
        }
    EXPECT_TRUE(back.ModifiedTime.has_value());
}

TEST(PngSave, BitmapWrittenStraightFromRowsEqualsTheCopiedPicture) {
    TBitmap bitmap;
    FillPattern(bitmap, 29, 7);
    TPngImage image;
    image.AssignBitmap(bitmap);
    TBitmap direct;
    FillPattern(direct, 29, 7);
    TMemoryStream stream;
    SaveBitmapAsPng(direct, stream);
    EXPECT_EQ(direct.PixelFormat(), pf24bit);
    // Both files have their tIME chunk removed, since each holds its own moment of saving.
    EXPECT_EQ(WithoutTime(Bytes(stream.Bytes().begin(), stream.Bytes().end())), WithoutTime(Save(image)));
}

struct TextCase {
    const char* Name;
    std::string Title, Author, Description;
    std::vector<std::string> Types;  // chunk types before the image data
};

class PngSaveTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(PngSaveTexts, WritesAuthorTitleDescriptionWhenOneIsSet) {
    const TextCase& c = GetParam();
    PngRecipe recipe;
    recipe.Rows = {{5, 6, 7}};
    // A minimal loaded picture supplies the pixels, and only the three text fields vary between
    // cases.
    TPngImage image = Load(BuildPng(recipe));
    image.Title = c.Title;
    image.Author = c.Author;
    image.Description = c.Description;
    const Bytes file = Save(image);
    ExpectPngcheckOk(file);

    std::vector<std::string> before;
    // Collects the chunk types up to the first IDAT, which is where the text chunks must appear.
    for (const std::string& t : ChunkTypes(file)) {
        if (t == "IDAT") break;
        before.push_back(t);
    }
    EXPECT_EQ(before, c.Types);
    const TPngImage back = Load(file);
    EXPECT_EQ(back.Title, c.Title);
    EXPECT_EQ(back.Author, c.Author);
    EXPECT_EQ(back.Description, c.Description);
    // Once any field is set, all three are written in the order Author, Title, Description, even
    // the empty ones, as TitleOnly shows.
    if (c.Types.size() > 1) {
        const std::vector<std::string> texts{"Author=" + c.Author, "Title=" + c.Title, "Description=" + c.Description};
        EXPECT_EQ(back.Texts, texts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PngSaveTexts,
    ::testing::Values(TextCase{"None", "", "", "", {"IHDR"}},
                      // libpng stores an empty compressed text uncompressed.
                      TextCase{"TitleOnly", "Harbour", "", "", {"IHDR", "tEXt", "tEXt", "tEXt"}},
                      TextCase{"AllThree", "Harbour", "Ines", "Boats at dawn", {"IHDR", "tEXt", "tEXt", "zTXt"}},
                      // Larger than any single write the library would make for image data.
                      TextCase{"LongTexts", std::string(30000, 't'), std::string(9000, 'a'), std::string(50000, 'd'),
                               {"IHDR", "tEXt", "tEXt", "zTXt"}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.Name); });

// Loading and saving again keeps the samples: alpha stays alpha (held inverted in memory),
// 16-bit samples keep their byte order.
struct RoundTripCase {
    const char* Name;
    int ColorType, BitDepth;
    std::vector<Bytes> Rows;
};

class PngSaveRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PngSaveRoundTrip, KeepsSamples) {
    const RoundTripCase& c = GetParam();
    PngRecipe recipe;
    recipe.Width = 2;
    // The width is fixed at 2, so every row in the table must hold exactly two pixels for its
    // layout.
    recipe.Height = static_cast<std::uint32_t>(c.Rows.size());
    recipe.ColorType = c.ColorType;
    recipe.BitDepth = c.BitDepth;
    recipe.Rows = c.Rows;
    const Bytes original = BuildPng(recipe);
    const TPngImage first = Load(original);
    const Bytes saved = Save(first);
    ExpectPngcheckOk(saved);
    // Equal inflated sizes show the saved file kept the original's colour type, bit depth and
    // interlace.
    EXPECT_EQ(InflateImageData(saved).size(), InflateImageData(original).size());
    const TPngImage second = Load(saved);
    EXPECT_EQ(second.ColorType, first.ColorType);
    EXPECT_EQ(second.BitDepth, first.BitDepth);
    EXPECT_EQ(Bytes(second.PixelData().begin(), second.PixelData().end()),
              Bytes(first.PixelData().begin(), first.PixelData().end()));

    if (!HaveTool(kConvert)) return;
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir / "a.png", original));
    ASSERT_TRUE(WriteBytes(dir / "b.png", saved));
    const auto before = MagickDecode(dir / "a.png", kRgba16);
    ASSERT_TRUE(before);
    // ImageMagick must decode the original and the resaved file to the same pixels.
    EXPECT_EQ(MagickDecode(dir / "b.png", kRgba16).value_or(RawImage{}).Pixels, before->Pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PngSaveRoundTrip,
    ::testing::Values(RoundTripCase{"Rgba8", 6, 8, {{1, 2, 3, 0, 4, 5, 6, 128}, {7, 8, 9, 255, 10, 11, 12, 1}}},
                      RoundTripCase{"GreyAlpha16", 4, 16, {{0x12, 0x34, 0x00, 0x01, 0xAB, 0xCD, 0xFF, 0x00}}},
                      RoundTripCase{"Rgb16", 2, 16, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}},
                      RoundTripCase{"Grey8", 0, 8, {{0, 255}, {17, 34}}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.Name); });

TEST(PngSave, InterlacedPictureIsWrittenInterlaced) {
    REQUIRE_TOOL(kConvert);
    TempDir dir;
    ASSERT_EQ(RunShell(std::string(kConvert) + " -size 11x7 gradient:red-blue -interlace PNG PNG24:'" + (dir / "i.png") + "'").Status, 0);
    TPngImage image;
    image.LoadPngFile(dir / "i.png");
    ASSERT_EQ(image.Interlace, 1);
    image.SavePngFile(dir / "o.png");
    const Bytes saved = ReadBytes(dir / "o.png");
    // Byte 28 is the interlace field of the IHDR chunk.
    EXPECT_EQ(saved[28], 1);
    ExpectPngcheckOk(saved);
    const auto before = MagickDecode(dir / "i.png", kRgba16);
    ASSERT_TRUE(before);
    EXPECT_EQ(MagickDecode(dir / "o.png", kRgba16).value_or(RawImage{}).Pixels, before->Pixels);
}

// A stream that takes a fixed number of bytes, then refuses.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(std::size_t room) : room_(room) {}
    std::size_t Write(const void* buffer, std::size_t count) override {
        // Once the room is used up, Write stores fewer bytes than asked (none at all once room_ is
        // 0), which the saver must treat as a write error.
        const std::size_t n = std::min(count, room_);
        room_ -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    std::size_t room_;
};

TEST(PngSave, StreamWriteErrorIsRaised) {
    TBitmap bitmap;
    FillPattern(bitmap, 64, 64);
    TPngImage image;
    image.AssignBitmap(bitmap);
    // 0 fails on the first write, 20 inside the header chunk, and 100 only after the 33 bytes of
    // signature and header have gone out.
    for (std::size_t room : {0u, 20u, 100u}) {
        FullStream stream(room);
        EXPECT_THROW(image.SavePngStream(stream), EWriteError) << room;
    }
}

TEST(PngSave, PictureWithoutPixelsIsRefused) {
    TPngImage empty;
    TMemoryStream stream;
    EXPECT_THROW(empty.SavePngStream(stream), EInvalidGraphic);

    TPngImage sized;  // header values without pixel memory
    sized.Width = 4;
    sized.Height = 4;
    sized.BitDepth = 8;
    EXPECT_THROW(sized.SavePngStream(stream), EInvalidGraphic);
    // Nothing reaches the stream, so the refusal comes before any bytes are written.
    EXPECT_EQ(stream.Size(), 0);

    sized.BytesPerPixel = 2;  // rows too short for truecolour
    sized.AllocatePixels();
    EXPECT_THROW(sized.SavePngStream(stream), EInvalidGraphic);
    EXPECT_EQ(stream.Size(), 0);
}

} // namespace
} // namespace quorvix
