// TJPEGImage against independent decoders: djpeg (libjpeg-turbo-progs) for pixel-exact decoding and
// quantisation, ImageMagick for fixtures, CMYK conversion and the quality estimate of written files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Jpeg.h"
#include "platform/Warnings.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::CommandOutput;
using test::kCjpeg;
using test::kConvert;
using test::kDjpeg;
using test::kIdentify;
using test::ParsePnm;
using test::RawImage;


// The bitmap's pixels as red, green, blue.
RawImage PixelsOf(const TBitmap& bitmap) {
    // Three 8-bit channels per pixel, with rows packed and no padding.
    RawImage img{bitmap.Width(), bitmap.Height(), 3, 8, {}};
    img.Pixels.resize(static_cast<std::size_t>(img.Width) * img.Height * 3);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(img.Width) * 3);
    for (int y = 0; y < img.Height; ++y) {
        // ReadRowBGR gives BGR triples whatever the bitmap's pixel format, so this works for 8-bit
        // palettes too.
        bitmap.ReadRowBGR(y, 0, img.Width, bgr.data());
        for (int x = 0; x < img.Width; ++x)
            for (int c = 0; c < 3; ++c) img.Pixels[(static_cast<std::size_t>(y) * img.Width + x) * 3 + c] = bgr[x * 3 + 2 - c];
    }
    return img;
}

int MaxDifference(const RawImage& a, const RawImage& b) {
    // 256 is beyond any per-channel difference, so a size mismatch fails every EXPECT_LE bound
    // used here.
    if (a.Width != b.Width || a.Height != b.Height || a.Pixels.size() != b.Pixels.size()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i) worst = std::max(worst, std::abs(a.Pixels[i] - b.Pixels[i]));
    return worst;
}

double MeanDifference(const RawImage& a, const RawImage& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i) sum += std::abs(a.Pixels[i] - b.Pixels[i]);
    // Empty images count as identical rather than dividing by zero.
    return a.Pixels.empty() ? 0 : sum / static_cast<double>(a.Pixels.size());
}

// Smooth colour gradients in a size whose rows need padding and whose height is not a
// multiple of the row batch.
void MakeTestPicture(TBitmap& bitmap, int width = 61, int height = 37) {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // In the BGR layout blue runs down the rows, green along the diagonal and red across;
            // at the default size the largest blue is 36*255/37 = 248.
            row[x * 3 + 0] = static_cast<std::uint8_t>(y * 255 / height);
            row[x * 3 + 1] = static_cast<std::uint8_t>((x + y) * 255 / (width + height));
            row[x * 3 + 2] = static_cast<std::uint8_t>(x * 255 / width);
        }
    }
}

// The inverse of PixelsOf: each RGB triple is stored reversed into a 24-bit row.
void FromPixels(TBitmap& bitmap, const RawImage& img) {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(img.Width, img.Height);
    for (int y = 0; y < img.Height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        const std::uint8_t* rgb = img.Pixels.data() + static_cast<std::size_t>(y) * img.Width * 3;
        for (int x = 0; x < img.Width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = rgb[x * 3 + 2 - c];
    }
}

std::vector<std::uint8_t> EncodedBytes(const TBitmap& bitmap, int quality = 90) {
    TJPEGImage jpeg;
    // Quality must be set before Assign for this encode to use it.
    jpeg.SetCompressionQuality(quality);
    jpeg.Assign(bitmap);
    return jpeg.Data();
}

class JpegFiles : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ / name; }
    // Writes a plasma picture through ImageMagick with extra output options.
    std::string MakeWithImageMagick(const std::string& name, const std::string& options) {
        const std::string path = Path(name);
        // The fixed seed makes each fixture the same picture, so a case depends only on its output
        // options.
        CommandOutput(std::string(kConvert) + " -size 67x45 -seed 7 plasma:fractal " + options + " " + path);
        return path;
    }
    RawImage Djpeg(const std::string& options, const std::string& path) {
        // A failed djpeg run yields an empty image, which the callers' ASSERT_FALSE on Pixels
        // catches.
        return ParsePnm(CommandOutput(std::string(kDjpeg) + " " + options + " -pnm " + path)).value_or(RawImage{});
    }

    test::TempDir dir_;
};

} // namespace

TEST_F(JpegFiles, DecodesTo24BitExactlyAsDjpeg) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kDjpeg);
    // Returns here when a required tool is missing and the test has been marked skipped.
    if (IsSkipped()) return;
    struct Case {
        const char* name;
        const char* options;
        bool grey;
    };
    const Case cases[] = {
        {"420", "-quality 85", false},
        {"444", "-quality 95 -sampling-factor 1x1", false},
        {"progressive", "-quality 80 -interlace JPEG", false},
        {"grey", "-colorspace Gray -quality 90", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeWithImageMagick(std::string(c.name) + ".jpg", c.options);
        const RawImage expected = Djpeg("-rgb", path);
        ASSERT_FALSE(expected.Pixels.empty());

        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        EXPECT_EQ(jpeg.Width(), 67);
        EXPECT_EQ(jpeg.Height(), 45);
        // Grey files report Grayscale yet still decode to a 24-bit bitmap.
        EXPECT_EQ(jpeg.Grayscale(), c.grey);
        const TBitmap& bitmap = jpeg.Bitmap();
        EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
        // Must match djpeg bit for bit, progressive scans included.
        EXPECT_EQ(MaxDifference(PixelsOf(bitmap), expected), 0);
    }
}

TEST_F(JpegFiles, EightBitDecodeIsDjpegsTwoPassFloydSteinbergQuantisation) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kDjpeg);
    if (IsSkipped()) return;
    for (const char* options : {"-quality 90", "-colorspace Gray -quality 90"}) {
        SCOPED_TRACE(options);
        const std::string path = MakeWithImageMagick("q.jpg", options);
        // djpeg's two-pass quantiser to 236 colours with Floyd-Steinberg dithering is the exact
        // reference.
        const RawImage expected = Djpeg("-rgb -colors 236 -dither fs", path);
        ASSERT_FALSE(expected.Pixels.empty());

        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        jpeg.SetPixelFormat(jf8Bit);
        TBitmap bitmap;
        bitmap.Assign(jpeg);  // AssignTo gives pixels, format and palette
        EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
        EXPECT_LE(bitmap.Palette().size(), 236u);
        // More than 16 entries shows the palette was really quantised, not collapsed to a small
        // fixed set.
        EXPECT_GT(bitmap.Palette().size(), 16u);
        EXPECT_EQ(MaxDifference(PixelsOf(bitmap), expected), 0);
    }
}

TEST_F(JpegFiles, CmykFilesDecodeLikeImageMagick) {
    REQUIRE_TOOL(kConvert);
    if (IsSkipped()) return;
    const std::string path = MakeWithImageMagick("cmyk.jpg", "-colorspace CMYK -quality 95");
    // ImageMagick's own CMYK-to-sRGB conversion is the reference, allowed to differ by 1.
    const RawImage expected = test::MagickDecode(path, {.Extra = "-colorspace sRGB"}).value_or(RawImage{});
    ASSERT_FALSE(expected.Pixels.empty());

    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    const RawImage decoded = PixelsOf(jpeg.Bitmap());
    EXPECT_LE(MaxDifference(decoded, expected), 1);

    // libjpeg cannot quantise CMYK itself; the 8-bit decode still gives the same picture.
    jpeg.SetPixelFormat(jf8Bit);
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), pf8bit);
    EXPECT_LE(jpeg.Bitmap().Palette().size(), 236u);
    // Compared with the 24-bit decode rather than ImageMagick, since dithering moves single
    // pixels.
    EXPECT_LT(MeanDifference(PixelsOf(jpeg.Bitmap()), decoded), 12.0);  // dithering noise of a plasma
}

// A hint that asks for the given size whatever the picture's own.
TLoadSizeHint HintFor(int width, int height) {
    // The false flag makes the callback see the picture in its stored orientation.
    return {[=](TPixelSize) { return TPixelSize{width, height}; }, false};
}

TEST(Jpeg, ReductionIsTheLargestThatStillCoversTheTarget) {
    struct Case {
        TPixelSize full, target;
        int orientation;
        bool upright;
        int shift;
    };
    // Rule traced: the largest shift up to 3 whose reduced size is still at least twice the target
    // on both sides. For 4000x3000 to 500x375, a quarter gives 1000x750, exactly twice, while an
    // eighth would give 500x375. For 4001x3001, an eighth rounds up to 501x376, which covers
    // 250x188 doubled (500x376) but not 251.
    const Case cases[] = {
        // At least twice the target is left to the filter.
        {{4000, 3000}, {500, 375}, 1, true, 2},    // a quarter leaves twice an eighth exactly
        {{4000, 3000}, {501, 375}, 1, true, 1},    // one pixel wider: a half
        {{4000, 3000}, {1000, 750}, 1, true, 1},
        {{4000, 3000}, {1001, 750}, 1, true, 0},   // more than a quarter: decoded in full
        {{4000, 3000}, {100, 75}, 1, true, 3},     // never beyond an eighth
        {{4000, 3000}, {2001, 100}, 1, true, 0},   // more than half in one direction
        {{4001, 3001}, {250, 188}, 1, true, 3},    // partial blocks round up: 501 x 376 at an eighth
        {{4001, 3001}, {251, 188}, 1, true, 2},
        {{4000, 3000}, {0, 750}, 1, true, 0},      // no size: decode in full
        {{4000, 3000}, {750, 1000}, 6, true, 1},   // turned a quarter: the target is upright
        {{4000, 3000}, {750, 1000}, 6, false, 0},  // kept as stored: the same target is too tall
        {{4000, 3000}, {750, 1000}, 9, true, 0},   // an orientation that is not one keeps the rows
        {{1, 1}, {1, 1}, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full.Width << "x" << c.full.Height << " to " << c.target.Width << "x"
                                        << c.target.Height << " orientation " << c.orientation);
        // The callback also checks it receives the upright size only when the hint asks for it and
        // orientation 6 turns the picture.
        const TLoadSizeHint hint{[&](TPixelSize upright) {
                                     EXPECT_EQ(upright.Width, c.upright && c.orientation == 6 ? c.full.Height : c.full.Width);
                                     return c.target;
                                 },
                                 c.upright};
        // ChooseReduction asks this function for the size each shift would give; the 3 passed
        // below caps it at an eighth.
        const auto reduced = [&](int shift) {
            return TPixelSize{ReducedSide(c.full.Width, shift), ReducedSide(c.full.Height, shift)};
        };
        EXPECT_EQ(ChooseReduction(hint, c.full, c.orientation, 3, reduced), c.shift);
    }
    // With an empty hint there is no target, so the full decode is chosen whatever sizes the
    // function reports.
    EXPECT_EQ(ChooseReduction({}, {4000, 3000}, 1, 3, [](int) { return TPixelSize{}; }), 0);
}

TEST_F(JpegFiles, ReducedDecodeIsDjpegsScaledDecode) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kDjpeg);
    REQUIRE_TOOL(kCjpeg);
    if (IsSkipped()) return;
    const std::string ppm = MakeWithImageMagick("plasma.ppm", "");
    struct Case {
        const char* name;
        std::string path;
        TPixelSize target;
        const char* scale;
        TPixelSize expected;
    };
    const auto cjpeg = [&](const std::string& name, const std::string& options) {
        CommandOutput(std::string(kCjpeg) + " " + options + " -outfile " + Path(name) + " " + ppm);
        return Path(name);
    };
    // Expected sizes round up from 67x45: 15x11 doubled is 30x22, which a quarter's 17x12 misses,
    // so a half's 34x23 is used; 4x3 doubled is 8x6, which an eighth's 9x6 covers.
    const Case cases[] = {
        {"baseline 4:2:0, a half", cjpeg("base.jpg", "-quality 85"), {15, 11}, "1/2", {34, 23}},
        {"progressive, a quarter", cjpeg("prog.jpg", "-progressive"), {8, 6}, "1/4", {17, 12}},
        {"arithmetic, an eighth", cjpeg("arith.jpg", "-arithmetic"), {4, 3}, "1/8", {9, 6}},
        {"grey, a quarter", cjpeg("grey.jpg", "-grayscale"), {6, 5}, "1/4", {17, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        jpeg.SetLoadSizeHint(HintFor(c.target.Width, c.target.Height));
        jpeg.LoadFromFile(c.path);
        // Width and Height keep reporting the stored size while the bitmap holds the reduced one.
        EXPECT_EQ(jpeg.Width(), 67);  // the stored size
        EXPECT_EQ(jpeg.Height(), 45);
        const TBitmap& bitmap = jpeg.Bitmap();
        EXPECT_EQ((TPixelSize{bitmap.Width(), bitmap.Height()}), c.expected);
        // Each reduced decode must equal djpeg's scaled decode exactly, for every coding kind.
        EXPECT_EQ(MaxDifference(PixelsOf(bitmap), Djpeg(std::string("-rgb -scale ") + c.scale, c.path)), 0);
    }
}

TEST_F(JpegFiles, CmykReducedDecodeIsImageMagicksScaledDecode) {
    REQUIRE_TOOL(kConvert);
    if (IsSkipped()) return;
    const std::string path = MakeWithImageMagick("cmyk.jpg", "-colorspace CMYK -quality 95");
    const RawImage expected =
        test::MagickDecode(path, {.Extra = "-colorspace sRGB", .Read = "-define jpeg:size=16x11"}).value_or(RawImage{});
    ASSERT_EQ(expected.Width, 17);

    TJPEGImage jpeg;
    jpeg.SetLoadSizeHint(HintFor(8, 6));
    jpeg.LoadFromFile(path);
    EXPECT_LE(MaxDifference(PixelsOf(jpeg.Bitmap()), expected), 1);
}

TEST_F(JpegFiles, WritesBaselineColourAtTheChosenQualityAsCjpegDoes) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kIdentify);
    REQUIRE_TOOL(kCjpeg);
    if (IsSkipped()) return;
    const std::string ppm = MakeWithImageMagick("source.ppm", "-depth 8");
    const RawImage pixels = ParsePnm(test::ReadFile(ppm)).value_or(RawImage{});
    ASSERT_FALSE(pixels.Pixels.empty());
    TBitmap source;
    FromPixels(source, pixels);

    for (int quality : {0, 37, 90, 100}) {  // 0 means "left at the default"
        SCOPED_TRACE(quality);
        const int expectedQuality = quality ? quality : 90;
        TJPEGImage jpeg;
        if (quality) jpeg.SetCompressionQuality(quality);
        jpeg.Assign(source);
        const std::string path = Path("out.jpg");
        jpeg.SaveToFile(path);

        // identify estimates the quality from the tables; interlace None means a baseline file.
        EXPECT_EQ(CommandOutput(std::string(kIdentify) + " -format '%Q %[colorspace] %[interlace]' " + path),
                  std::to_string(expectedQuality) + " sRGB None");
        // libjpeg's defaults at that quality: the same bytes as its own command-line encoder.
        const std::string reference =
            CommandOutput(std::string(kCjpeg) + " -quality " + std::to_string(expectedQuality) + " " + ppm);
        const std::vector<std::uint8_t>& data = jpeg.Data();
        // Byte-identical to cjpeg's output from the same PPM, so no extra markers or different
        // tables are written.
        EXPECT_EQ(std::string(data.begin(), data.end()), reference);
    }
}

TEST(Jpeg, EncodesEveryPixelFormatAsItsBgrColours) {
    TBitmap base;
    MakeTestPicture(base, 45, 35);
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(format));
        TBitmap converted;
        converted.Assign(base);
        converted.SetPixelFormat(format);
        // The same colours held as 24-bit must give the same file.
        TBitmap asBgr;
        asBgr.SetPixelFormat(pf24bit);
        asBgr.SetSize(converted.Width(), converted.Height());
        // The same colours copied through ReadRowBGR into a 24-bit bitmap; equal files show the
        // encoder reads each format only through its BGR colours.
        for (int y = 0; y < converted.Height(); ++y) converted.ReadRowBGR(y, 0, converted.Width(), asBgr.ScanLine(y));
        EXPECT_EQ(EncodedBytes(converted), EncodedBytes(asBgr));
    }
}

TEST(Jpeg, DamagedFilesRaiseInvalidGraphicAndLeaveTheImageEmpty) {
    TBitmap source;
    MakeTestPicture(source, 16, 16);
    const std::vector<std::uint8_t> good = EncodedBytes(source);
    std::size_t sof = 0;
    while (sof + 9 < good.size() && !(good[sof] == 0xFF && good[sof + 1] == 0xC0)) ++sof;
    // Stops the test if no frame marker was found, before any offset is used.
    ASSERT_LT(sof + 9, good.size());

    auto withDimensions = [&](int width, int height) {
        std::vector<std::uint8_t> d = good;
        d[sof + 5] = static_cast<std::uint8_t>(height >> 8);
        d[sof + 6] = static_cast<std::uint8_t>(height);
        d[sof + 7] = static_cast<std::uint8_t>(width >> 8);
        d[sof + 8] = static_cast<std::uint8_t>(width);
        return d;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
        {"SOI only", {0xFF, 0xD8}},
        {"cut inside APP0", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}},
        {"cut inside the frame header", std::vector<std::uint8_t>(good.begin(), good.begin() + sof + 6)},
        {"zero width", withDimensions(0, 16)},
        {"frame beyond the surface cap", withDimensions(65500, 65500)},
        {"frame far larger than its data", withDimensions(20000, 20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        // A picture is assigned first, so the checks below show that a failed load also clears
        // what was there before.
        jpeg.Assign(source);
        TSpanStream stream(c.data);
        try {
            jpeg.LoadFromStream(stream);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            const std::string message = e.what();
            EXPECT_FALSE(message.empty());
            // Messages must fit on one line.
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
        EXPECT_TRUE(jpeg.Empty());
        EXPECT_EQ(jpeg.Width(), 0);
    }
}

TEST(Jpeg, CorruptedFilesDecodeOrRaiseButNeverCrash) {
    TBitmap source;
    MakeTestPicture(source, 40, 24);
    TJPEGImage valid;
    valid.Assign(source);
    const std::vector<std::uint8_t> good = valid.Data();
    std::uint32_t seed = 12345;
    // A fixed seed makes all 300 rounds the same damage on every run.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bad = good;
        // Changes 1 to 4 bytes, the count cycling with the round; each new value is the top byte
        // of the next draw.
        for (int k = 0; k < 1 + round % 4; ++k) bad[next() % bad.size()] = static_cast<std::uint8_t>(next() >> 24);
        for (TJPEGPixelFormat format : {jf24Bit, jf8Bit}) {
            TJPEGImage jpeg;
            jpeg.SetPixelFormat(format);
            TSpanStream stream(bad);
            try {
                jpeg.LoadFromStream(stream);
                // Any decode that succeeds must give a bitmap of the size the image reports.
                EXPECT_EQ(jpeg.Bitmap().Width(), jpeg.Width());
            } catch (const EInvalidGraphic&) {
            }
        }
    }
}

TEST(Jpeg, TruncatedScanDecodesGreyPaddedAndWarnsWithoutPrinting) {
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(128, 128);
    source.Canvas().Brush.Color = clRed;
    source.Canvas().FillRect(Rect(0, 0, 128, 128));
    TJPEGImage full;
    full.Assign(source);
    const std::vector<std::uint8_t>& data = full.Data();
    std::size_t sos = 0;
    while (sos + 1 < data.size() && !(data[sos] == 0xFF && data[sos + 1] == 0xDA)) ++sos;
    ASSERT_LT(sos + 40, data.size());
    // Keeps the scan header and only a few bytes of entropy data.
    const std::vector<std::uint8_t> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(sos + 30));

    // libjpeg's warnings go, each kind once, to the scope that listens; nothing is printed.
    std::vector<std::string> outer, inner;
    TWarningScope outerScope([&](std::string_view m) { outer.emplace_back(m); });
    ::testing::internal::CaptureStderr();
    TJPEGImage jpeg;
    TSpanStream stream(cut);
    jpeg.LoadFromStream(stream);
    std::optional<TWarningScope> innerScope;
    // The inner scope only starts after LoadFromStream, yet it receives libjpeg's warnings, so the
    // decode happens when Bitmap() is first called.
    innerScope.emplace([&](std::string_view m) { inner.emplace_back(m); });
    const TBitmap& bitmap = jpeg.Bitmap();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(inner, (std::vector<std::string>{"Premature end of JPEG file",
                                               "Corrupt JPEG data: premature end of data segment"}));
    // Each warning kind is reported once, even if libjpeg raises it more often.
    EXPECT_EQ(innerScope->Count(), 2);
    // Ending the inner scope gives warnings back to the outer one.
    innerScope.reset();
    ReportWarning("after the inner scope");
    EXPECT_EQ(outer, std::vector<std::string>{"after the inner scope"});

    ASSERT_EQ(bitmap.Width(), 128);
    ASSERT_EQ(bitmap.Height(), 128);
    const TColor top = bitmap.Pixel(0, 0);
    // The rows decoded before the cut stay red.
    EXPECT_GT(GetRValue(top), 240);
    EXPECT_LT(GetGValue(top), 16);
    const TColor bottom = bitmap.Pixel(127, 127);
    // Rows past the end of the data come out as mid-grey, about 128 in each channel.
    for (int v : {GetRValue(bottom), GetGValue(bottom), GetBValue(bottom)}) EXPECT_NEAR(v, 128, 2);
}

TEST(Jpeg, StreamsAssignAndCopiesRoundTrip) {
    TBitmap source;
    MakeTestPicture(source);
    TJPEGImage original;
    original.SetCompressionQuality(95);
    original.Assign(source);

    // Saved after other data; loading reads from the stream's position to its end.
    TMemoryStream stream;
    stream.WriteBuffer(std::vector<std::uint8_t>{1, 2, 3});
    original.SaveToStream(stream);
    // Skips the three leading bytes; loading reads from there to the stream's end.
    stream.SetPosition(3);
    TJPEGImage loaded;
    loaded.LoadFromStream(stream);
    // A loaded image keeps the file's bytes unchanged rather than encoding again.
    EXPECT_EQ(loaded.Data(), original.Data());
    EXPECT_EQ(loaded.Width(), source.Width());
    EXPECT_EQ(loaded.Height(), source.Height());
    EXPECT_LT(MeanDifference(PixelsOf(loaded.Bitmap()), PixelsOf(source)), 3.0);

    // A copy keeps data and settings, independent of later changes to its source.
    loaded.SetPixelFormat(jf8Bit);
    TJPEGImage copy;
    copy.Assign(loaded);
    TBitmap other;
    MakeTestPicture(other, 8, 8);
    // Changing the source after the copy must leave the copy untouched.
    loaded.Assign(other);
    EXPECT_EQ(copy.Data(), original.Data());
    EXPECT_EQ(copy.PixelFormat(), jf8Bit);
    EXPECT_EQ(copy.CompressionQuality(), 90);  // the loaded image's own setting
    EXPECT_EQ(copy.Bitmap().PixelFormat(), pf8bit);
    EXPECT_EQ(loaded.Width(), 8);

    // A copy of an image that holds only a bitmap compresses the same picture.
    TJPEGImage bitmapCopy;
    bitmapCopy.Assign(original);
    EXPECT_EQ(bitmapCopy.Data(), original.Data());
}

TEST(Jpeg, QualityChangeRedoesDataOfAnAssignedBitmapButNotOfALoadedFile) {
    TBitmap source;
    MakeTestPicture(source);
    TJPEGImage jpeg;
    jpeg.Assign(source);
    const std::vector<std::uint8_t> at90 = jpeg.Data();
    jpeg.SetCompressionQuality(30);
    // An assigned bitmap is encoded again at the new quality, giving a smaller file.
    EXPECT_LT(jpeg.Data().size(), at90.size());

    TJPEGImage loaded;
    TSpanStream stream(at90);
    loaded.LoadFromStream(stream);
    loaded.SetCompressionQuality(30);
    TMemoryStream saved;
    loaded.SaveToStream(saved);
    // A loaded file keeps its original bytes; the quality setting has no effect on saving it.
    EXPECT_EQ(std::vector<std::uint8_t>(saved.Bytes().begin(), saved.Bytes().end()), at90);
}

TEST(Jpeg, EightBitRoundTripOfAnAssignedBitmap) {
    TBitmap source;
    MakeTestPicture(source, 80, 50);
    for (bool compressFirst : {true, false}) {
        SCOPED_TRACE(compressFirst);
        TJPEGImage jpeg;
        jpeg.SetCompressionQuality(100);
        jpeg.Assign(source);
        // One round compresses before the switch to 8-bit and the other does not, so both paths
        // are covered.
        if (compressFirst) jpeg.Compress();
        jpeg.SetPixelFormat(jf8Bit);  // keeps the picture even when nothing was compressed yet
        TBitmap working;
        working.Assign(source);
        working.SetPixelFormat(pf8bit);
        // Assign replaces the 8-bit copy of the source with the JPEG's own quantised picture.
        working.Assign(jpeg);
        ASSERT_EQ(working.PixelFormat(), pf8bit);
        ASSERT_EQ(working.Width(), 80);
        EXPECT_LE(working.Palette().size(), 236u);
        std::set<TColor> used;
        for (int y = 0; y < working.Height(); ++y)
            for (int x = 0; x < working.Width(); ++x) used.insert(working.Pixel(x, y));
        // The pixels must use no more distinct colours than the palette can hold.
        EXPECT_LE(used.size(), 236u);
        EXPECT_LT(MeanDifference(PixelsOf(working), PixelsOf(source)), 6.0);
    }
}

TEST(Jpeg, DrawStretchesTheDecodedPicture) {
    TBitmap source;
    MakeTestPicture(source, 20, 10);
    TJPEGImage jpeg;
    jpeg.Assign(source);
    TJPEGImage loaded;
    TSpanStream stream(jpeg.Data());
    loaded.LoadFromStream(stream);

    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(50, 30);
    // The 40x20 target is exactly twice the 20x10 picture, so each source pixel fills a 2x2 block.
    loaded.Draw(canvas.Canvas(), Rect(5, 5, 45, 25));
    const TBitmap& decoded = loaded.Bitmap();
    for (int y = 5; y < 25; ++y)
        for (int x = 5; x < 45; ++x) ASSERT_EQ(canvas.Pixel(x, y), decoded.Pixel((x - 5) / 2, (y - 5) / 2));
    EXPECT_EQ(canvas.Pixel(4, 4), clWhite);
    // The right and bottom edges of the rectangle are exclusive, so these pixels keep the canvas's
    // white.
    EXPECT_EQ(canvas.Pixel(45, 25), clWhite);
}
