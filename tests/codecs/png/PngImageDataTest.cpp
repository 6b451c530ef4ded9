// Image data of saved PNG files: the segmented deflate stream (checked by zlib's inflate), the
// per-row filter choice (checked against libpng's own writer) and round trips of odd sizes
// (decoded by libpng and ImageMagick).
#include <gtest/gtest.h>
#include <png.h>

#include <random>
#include <stdexcept>

#include "PngTestSupport.h"
#include "codecs/png/ParallelDeflate.h"
#include "codecs/png/PngImage.h"
#include "codecs/png/PngImageData.h"
#include "platform/Bitmap.h"

namespace quorvix {
namespace {

using namespace test;

// Segment contents: noise (which only the run-length coder gets smaller) or a repeated random
// pattern of 1000 bytes (which only back references far away compress).
Bytes Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Each byte is the low eight bits of a Mersenne Twister output, so the same seed always gives
    // the same data.
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes Pattern(std::size_t n, unsigned seed) {
    const Bytes unit = Noise(1000, seed);
    Bytes b(n);
    // Repeats the 1000-byte unit, so byte i equals byte i - 1000 for every i of 1000 and more.
    for (std::size_t i = 0; i < n; ++i) b[i] = unit[i % unit.size()];
    return b;
}

struct DeflateCase {
    const char* Name;
    std::vector<Bytes> Segments;
    unsigned Threads;
    // Upper bound on the compressed size, for cases whose input must actually shrink.
    std::size_t MaxCompressed;  // 0: no limit
};

std::vector<Bytes> ManyEndings() {
    // Patterned segments of many lengths end at every bit position of their last byte.
    std::vector<Bytes> segments;
    // Lengths run from 3000 to 3000 + 39 × 37 = 4443 bytes in steps of 37, 148860 bytes in all.
    for (unsigned i = 0; i < 40; ++i) segments.push_back(Pattern(3000 + i * 37, i));
    return segments;
}

class ParallelDeflateJoin : public ::testing::TestWithParam<DeflateCase> {};

TEST_P(ParallelDeflateJoin, InflatesToTheSegmentsInOrder) {
    const DeflateCase& c = GetParam();
    Bytes whole;
    for (const Bytes& s : c.Segments) whole.insert(whole.end(), s.begin(), s.end());
    // The source is asked for each segment index and hands the whole segment to the sink in one
    // piece.
    const Bytes z = TParallelDeflate(c.Threads).Compress(c.Segments.size(), [&](std::size_t i, const auto& put) { put(c.Segments[i]); });
    // At least the 2-byte zlib header and the 4-byte Adler-32 trailer.
    ASSERT_GE(z.size(), 6u);
    // 0x78 declares deflate with a 32 KiB window; the top two bits of the second byte are the
    // compression level field.
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1] >> 6, 3) << "maximum compression declared";
    bool complete = false;
    EXPECT_EQ(InflateZlib(z, &complete), whole);
    EXPECT_TRUE(complete) << "the stream ends exactly at its last byte";
    if (c.MaxCompressed) {
        EXPECT_LE(z.size(), c.MaxCompressed);
    }
}

// OnePattern's 100000 bytes must fit in 3000 and ManyEndings' 148860 in 48000; the other cases
// check only the round trip, with one to four threads, empty segments, and 1- and 10-byte segments
// between large ones.
INSTANTIATE_TEST_SUITE_P(
    Segments, ParallelDeflateJoin,
    ::testing::Values(DeflateCase{"OneNoise", {Noise(5000, 1)}, 4, 0},
                      DeflateCase{"OnePattern", {Pattern(100000, 2)}, 4, 3000},
                      DeflateCase{"NoiseThenPatterns", {Noise(70000, 3), Pattern(90000, 4), Pattern(80000, 5), Noise(10, 6)}, 2, 0},
                      DeflateCase{"PatternsOneThread", {Pattern(90000, 4), Noise(1, 7), Pattern(50000, 8)}, 1, 0},
                      DeflateCase{"EmptyAndTinySegments", {{}, {7}, {}, Pattern(20000, 9), {}}, 3, 0},
                      DeflateCase{"ManyEndings", ManyEndings(), 4, 40 * 1200}),
    [](const ::testing::TestParamInfo<DeflateCase>& info) { return std::string(info.param.Name); });

TEST(ParallelDeflate, FailureOfTheSourceReachesTheCaller) {
    const TParallelDeflate deflater(4);
    // Builds a source that throws the given error for segment bad and puts 1000 noise bytes for
    // every other index.
    auto failAt = [](std::size_t bad, auto error) {
        return [bad, error](std::size_t i, const TParallelDeflate::TPieceSink& put) {
            if (i == bad) throw error;
            put(Noise(1000, static_cast<unsigned>(i)));
        };
    };
    // A std::runtime_error thrown for segment 17 of 30 with four threads still reaches the caller
    // as a runtime_error.
    EXPECT_THROW(deflater.Compress(30, failAt(17, std::runtime_error("source"))), std::runtime_error);
    // A std::bad_alloc from the source reaches the caller as EOutOfMemory instead.
    EXPECT_THROW(deflater.Compress(30, failAt(0, std::bad_alloc())), EOutOfMemory);
}

// A segment's first 256 KiB decide whether it is held whole for libdeflate or streamed through
// the run-length coder; the stream must not depend on where the pieces cut it.
TEST(ParallelDeflate, StreamDoesNotDependOnThePieces) {
    // Sizes straddle the 256 KiB decision: 262144 bytes is exactly 256 KiB, 262145 one byte more,
    // and 600000 goes well past it.
    const std::vector<Bytes> segments = {Noise(600000, 21), Pattern(600000, 22), Noise(262144, 23), Pattern(262145, 24),
                                         Noise(70000, 25)};
    auto inPieces = [&](std::size_t piece) {
        return TParallelDeflate(2).Compress(segments.size(), [&](std::size_t i, const TParallelDeflate::TPieceSink& put) {
            const std::span<const std::uint8_t> all(segments[i]);
            // Cuts a segment into pieces of piece bytes with a shorter last one; 262145 bytes in
            // pieces of 65536 give four full pieces and one of 1 byte.
            for (std::size_t at = 0; at < all.size(); at += piece) put(all.subspan(at, std::min(piece, all.size() - at)));
        });
    };
    // Pieces of 1 GiB exceed every segment, so each segment arrives whole; this is the reference
    // stream.
    const Bytes whole = inPieces(std::size_t{1} << 30);
    Bytes joined;
    for (const Bytes& s : segments) joined.insert(joined.end(), s.begin(), s.end());
    bool complete = false;
    EXPECT_EQ(InflateZlib(whole, &complete), joined);
    EXPECT_TRUE(complete);
    // One byte, an odd size, 64 KiB and exactly 256 KiB, so that one piece size ends exactly at
    // the decision point.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{65536}, std::size_t{262144}})
        EXPECT_TRUE(inPieces(piece) == whole) << "pieces of " << piece;
}

// The image data libpng wrote for the same picture before this writer took over, inflated.
Bytes LibpngImageData(const TPngImage& image) {
    struct Sink {
        static void Write(png_structp png, png_bytep data, size_t n) {
            // The io pointer is the Bytes given to png_set_write_fn below; each write appends to
            // that file.
            auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
            out->insert(out->end(), data, data + n);
        }
        static void Flush(png_structp) {}
    };
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, Sink::Write, Sink::Flush);
    // Same size, depth and colour type as the image, with no interlace and the standard
    // compression and filter methods.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), image.BitDepth,
                 image.ColorType, 0, 0, 0);
    png_write_info(png, info);
    png_set_compression_level(png, 9);
    // Restricts libpng's per-row filter choice to the Sub, Up and Average filters.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG);
    // The held 16-bit samples are in little-endian byte order, so libpng swaps them to PNG's
    // big-endian order.
    if (image.BitDepth == 16) png_set_swap(png);
    // The held alpha is inverted relative to PNG's, so libpng inverts it back while writing.
    if (image.ColorType & PNG_COLOR_MASK_ALPHA) png_set_invert_alpha(png);
    png_write_image(png, const_cast<png_bytepp>(image.RowPointers().data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Only the inflated image data is compared, so compression level and chunk layout play no
    // part.
    return InflateImageData(file);
}

struct FilterCase {
    const char* Name;
    int Width, Height, ColorType, BitDepth, BytesPerPixel;
};

class PngFilterChoice : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PngFilterChoice, EqualsLibpngsChoice) {
    const FilterCase& c = GetParam();
    TPngImage image;
    image.Width = c.Width;
    image.Height = c.Height;
    image.ColorType = c.ColorType;
    image.BitDepth = c.BitDepth;
    image.BytesPerPixel = c.BytesPerPixel;
    image.AllocatePixels();
    // Smooth areas, edges and noise, so that every filter wins somewhere.
    std::mt19937 rng(5);
    std::span<std::uint8_t> pixels = image.PixelData();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Row index of byte i, counting pixel bytes only, without filter bytes.
        const std::size_t row = i / static_cast<std::size_t>(c.Width * c.BytesPerPixel);
        // Rows with row % 7 == 3 are noise; the others are ramps in i of slope (row % 5 + 1) / 3,
        // with noise of 0 to 3 added on rows not divisible by 3; e.g. row 0 is i / 3.
        pixels[i] = static_cast<std::uint8_t>(row % 7 == 3 ? rng() : (i * (row % 5 + 1)) / 3 + (row % 3 ? rng() % 4 : 0));
    }
    TMemoryStream stream;
    image.SavePngStream(stream);
    const Bytes ours = InflateImageData(Bytes(stream.Bytes().begin(), stream.Bytes().end()));
    const Bytes expected = LibpngImageData(image);
    ASSERT_EQ(ours.size(), expected.size());
    // Each inflated row is its filter type byte plus the pixel bytes, e.g. 1 + 37 × 3 = 112 for
    // the Rgb case.
    const std::size_t rowBytes = ours.size() / static_cast<std::size_t>(c.Height);
    for (int y = 0; y < c.Height; ++y) {
        const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * rowBytes);
        // The whole row, filter byte included, must match; the message shows both filter types.
        ASSERT_TRUE(std::equal(ours.begin() + at, ours.begin() + at + static_cast<std::ptrdiff_t>(rowBytes), expected.begin() + at))
            << "row " << y << ": filter " << int{ours[static_cast<std::size_t>(at)]} << ", libpng "
            << int{expected[static_cast<std::size_t>(at)]};
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PngFilterChoice,
    ::testing::Values(FilterCase{"Rgb", 37, 40, 2, 8, 3}, FilterCase{"OnePixel", 1, 1, 2, 8, 3},
                      FilterCase{"OneRow", 50, 1, 2, 8, 3}, FilterCase{"OneColumn", 1, 50, 2, 8, 3},
                      FilterCase{"Rgba", 23, 30, 6, 8, 4}, FilterCase{"Rgb16", 19, 30, 2, 16, 6},
                      FilterCase{"GreyAlpha16", 21, 30, 4, 16, 4}, FilterCase{"Grey", 2, 30, 0, 8, 1}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.Name); });

// A bitmap in bands of gradients, noise and a repeated random pattern (so that either coder
// wins somewhere), as blue, green, red.
void FillMixed(TBitmap& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    bitmap.SetPixelFormat(pf24bit);
    std::mt19937 rng(11);
    const Bytes unit = Noise(3 * 500, 12);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = bitmap.ScanLine(y);
        // Bands of 300 rows cycle through gradient, noise and a pattern that repeats every 500
        // pixels along x + y.
        const int band = (y / 300) % 3;
        for (int x = 0; x < width; ++x, p += 3) {
            const std::size_t u = static_cast<std::size_t>((x + y) % 500) * 3;
            p[0] = static_cast<std::uint8_t>(band == 0 ? x + y : band == 1 ? rng() : unit[u]);
            p[1] = static_cast<std::uint8_t>(band == 0 ? (x * 7) % 64 : band == 1 ? rng() : unit[u + 1]);
            // Red is a vertical gradient of y × 3 outside the pattern band, wrapping modulo 256.
            p[2] = static_cast<std::uint8_t>(band == 2 ? unit[u + 2] : y * 3);
        }
    }
}

TEST(PngSaveSizes, OddSizesAndSegmentBoundariesDecodeExactly) {
    // Rows of 1000 pixels: a segment holds this many of them.
    const int perSegment = static_cast<int>(kPngSegmentBytes / (1000 * 3 + 1));
    // Heights one less than, equal to and one more than a segment, and two segments plus one,
    // besides single-pixel, single-column and single-row images.
    const std::pair<int, int> sizes[] = {{1, 1},    {1, 5000},  {5000, 1},  {1000, perSegment - 1}, {1000, perSegment},
                                         {1000, perSegment + 1}, {1000, 2 * perSegment + 1}};
    TempDir dir;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        TBitmap bitmap;
        FillMixed(bitmap, width, height);
        TMemoryStream stream;
        SaveBitmapAsPng(bitmap, stream);
        const Bytes file(stream.Bytes().begin(), stream.Bytes().end());
        ExpectPngcheckOk(file);

        Bytes rgb;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
                // The bitmap holds blue, green, red; the decoders give red, green, blue.
                rgb.insert(rgb.end(), {p[2], p[1], p[0]});
            }
        TMemoryStream in(file);
        TPngImage back;
        back.LoadPngStream(in);
        ASSERT_EQ(back.Width, width);
        ASSERT_EQ(back.Height, height);
        EXPECT_TRUE(Bytes(back.PixelData().begin(), back.PixelData().end()) == rgb) << "libpng decodes other pixels";

        // The ImageMagick cross-check runs only when its convert tool is present.
        if (!HaveTool(kConvert)) continue;
        ASSERT_TRUE(WriteBytes(dir / "s.png", file));
        const auto magick = test::MagickDecode(dir / "s.png");
        ASSERT_TRUE(magick.has_value());
        EXPECT_EQ(magick->Width, width);
        EXPECT_TRUE(magick->Pixels == rgb) << "ImageMagick decodes other pixels";
    }
}

} // namespace
} // namespace quorvix
