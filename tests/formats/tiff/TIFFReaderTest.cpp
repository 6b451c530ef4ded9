// TTIFFGraphic and TEPSGraphic: files written by libtiff, ImageMagick and netpbm read pixel by
// pixel against an independent decoder, hand-built files for directories and tags, refusals,
// damaged files, EPS headers and whole conversions by QuorvixHush.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/tiff/TIFFGraphic.h"

#include <zstd.h>
#include "platform/Classes.h"
#include "platform/Warnings.h"
#include "tests/formats/tiff/TiffFixtures.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

const std::string kCompressionRefused = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
const std::string kInvalidTiff = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";

struct LoadResult {
    std::string Error;
    std::vector<std::string> Warnings;
};

template <class Graphic>
LoadResult LoadInto(Graphic& graphic, const Bytes& file) {
    LoadResult result;
    TWarningScope scope([&](std::string_view message) { result.Warnings.emplace_back(message); });
    TMemoryStream stream(file);
    try {
        graphic.LoadFromStream(stream);
    } catch (const Exception& e) {
        result.Error = e.what();
    }
    return result;
}

// Red, green, blue (and alpha for 32-bit surfaces) of every pixel, top row first.
Bytes SurfaceRGB(const TBitmap& bmp, int channels) {
    Bytes out;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(bmp.Width()) * 3);
    for (int y = 0; y < bmp.Height(); ++y) {
        bmp.ReadRowBGR(y, 0, bmp.Width(), bgr.data());
        const std::uint8_t* line = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            out.insert(out.end(), {bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]});
            if (channels == 4) out.push_back(bmp.PixelFormat() == pf32bit ? line[4 * x + 3] : 0xFF);
        }
    }
    return out;
}

// ---- files of other writers against an independent decoder ---------------------------------

struct WriterCase {
    const char* Name;
    const char* Make;     // shell commands in the work directory writing out.tif from the sources
    Decoder Oracle;
    int Tolerance = 0;    // largest sample difference allowed
    int Channels = 3;
    const char* Extra = "";  // ImageMagick options after reading
    const char* OracleFile = "out.tif";  // the file the oracle decodes: out.tif or a twin of it
    // Compare colours multiplied by alpha: straight colours of nearly transparent pixels are
    // only as exact as the stored products allow.
    bool CompareAssociated = false;
};

std::ostream& operator<<(std::ostream& os, const WriterCase& c) { return os << c.Name; }

// Re-encodes a*, b* of lab.tif (8-bit CIELab, uncompressed) into re.tif with another
// photometric: python expressions of the stored byte v.
#define LAB_RECODE(photometric, aExpr, bExpr)                                                                    \
    "/usr/bin/python3 -c \"from PIL import Image; f = bytearray(open('lab.tif', 'rb').read()); "               \
    "t = Image.open('lab.tif').tag_v2; o = t[273][0]; n = t[279][0]\n"                                         \
    "for i in range(o, o + n, 3): v = f[i + 1]; f[i + 1] = " aExpr "; v = f[i + 2]; f[i + 2] = " bExpr "\n" \
    "open('re.tif', 'wb').write(f)\" && tiffset -s 262 " photometric " re.tif"

// Sources: rgb.ppm (61 x 37), grey.pgm, bw.pbm (53 x 29).
const char* const kSources =
    "convert -size 61x37 -seed 7 plasma:fractal -depth 8 rgb.ppm && convert rgb.ppm -colorspace gray grey.pgm && "
    "convert -size 53x29 -seed 3 plasma:fractal -colorspace gray -threshold 50% -depth 1 bw.pbm && "
    "convert rgb.ppm -compress none rgb.tif && convert bw.pbm -compress none bw.tif";

const WriterCase kWriterCases[] = {
    {"none", "tiffcp -c none rgb.tif out.tif", Decoder::ImageMagick},
    {"none_short_strips", "tiffcp -c none -r 5 rgb.tif out.tif", Decoder::ImageMagick},
    {"packbits_strips", "tiffcp -c packbits -r 4 rgb.tif out.tif", Decoder::ImageMagick},
    {"zip", "tiffcp -c zip -r 6 rgb.tif out.tif", Decoder::ImageMagick},
    {"zip_predictor", "tiffcp -c zip:2 -r 7 rgb.tif out.tif", Decoder::ImageMagick},
    {"zip_big_endian", "tiffcp -B -c zip:2 rgb.tif out.tif", Decoder::ImageMagick},
    {"none_little_endian", "tiffcp -L -c none rgb.tif out.tif", Decoder::ImageMagick},
    // libjpeg on both sides; the bound allows for a different IDCT or upsampling.
    {"jpeg", "tiffcp -c jpeg -r 16 rgb.tif out.tif", Decoder::ImageMagick, 2},
    {"jpeg_big_endian", "tiffcp -B -c jpeg -r 32 rgb.tif out.tif", Decoder::ImageMagick, 2},
    {"g3", "tiffcp -c g3:1d bw.tif out.tif", Decoder::ImageMagick},
    {"g3_fill_strips", "tiffcp -c g3:1d:fill -r 4 bw.tif out.tif", Decoder::ImageMagick},
    {"g3_big_endian", "tiffcp -B -c g3:1d bw.tif out.tif", Decoder::ImageMagick},
    {"bilevel_none", "tiffcp -c none bw.tif out.tif", Decoder::ImageMagick},
    {"bilevel_packbits", "tiffcp -c packbits bw.tif out.tif", Decoder::ImageMagick},
    {"grey8", "convert grey.pgm -compress none out.tif", Decoder::ImageMagick},
    {"grey4", "convert grey.pgm -depth 4 -compress none out.tif", Decoder::ImageMagick},
    {"grey16_big_endian", "convert grey.pgm -depth 16 -compress none g16.tif && tiffcp -B g16.tif out.tif", Decoder::ImageMagick},
    {"rgb16", "convert rgb.ppm -depth 16 -compress none out.tif", Decoder::ImageMagick},
    {"rgb16_big_endian_zip", "convert rgb.ppm -depth 16 -compress none r16.tif && tiffcp -B -c zip r16.tif out.tif", Decoder::ImageMagick},
    {"palette8", "convert rgb.ppm -colors 200 -type palette -compress none out.tif", Decoder::ImageMagick},
    {"palette4_packbits", "convert rgb.ppm -colors 12 -type palette -compress rle out.tif", Decoder::ImageMagick},
    {"rgba", "convert rgb.ppm -alpha set -channel A -fx 'i/w' +channel -compress zip out.tif", Decoder::ImageMagick, 0, 4},
    {"cmyk", "convert rgb.ppm -colorspace cmyk -compress none out.tif", Decoder::ImageMagick, 1, 3, "-colorspace sRGB"},
    {"netpbm_rgb", "pnmtotiff -truecolor rgb.ppm > out.tif", Decoder::ImageMagick},
    {"netpbm_packbits", "pnmtotiff -packbits -rowsperstrip 3 rgb.ppm > out.tif", Decoder::ImageMagick},
    {"netpbm_white_is_zero", "pnmtotiff -miniswhite grey.pgm > out.tif", Decoder::ImageMagick},
    {"netpbm_g3", "pnmtotiff -g3 bw.pbm > out.tif", Decoder::ImageMagick},
    // Pillow (through libtiff) turns the picture by the Orientation tag, ImageMagick keeps the
    // stored rows; this reader takes rows top row first whatever the tag says.
    {"orientation_ignored", "tiffcp -c none rgb.tif out.tif && tiffset -s 274 3 out.tif", Decoder::ImageMagick},
    // Sample formats and depths mapped to 8 bits: n-bit integers scaled by their range, signed
    // ones offset by half of it, floats 0.0-1.0 clamped. ImageMagick is followed: Pillow cannot
    // open signed 8-bit or RGB float files and clips signed and float samples to 0-255 unscaled.
    {"grey12", "convert grey.pgm -depth 12 -compress none out.tif", Decoder::ImageMagick, 1},
    {"rgb12_lzw", "convert rgb.ppm -depth 12 -compress lzw out.tif", Decoder::ImageMagick, 1},
    {"rgb10_big_endian", "convert rgb.ppm -depth 10 -compress none r10.tif && tiffcp -B r10.tif out.tif", Decoder::ImageMagick, 1},
    {"grey6", "convert grey.pgm -depth 6 -compress none out.tif", Decoder::ImageMagick, 1},
    {"grey32_unsigned", "convert grey.pgm -depth 32 -compress none out.tif", Decoder::ImageMagick, 1},
    // ImageMagick writes floats with the floating-point predictor (3); tiffcp takes it off.
    {"rgb_float16", "convert rgb.ppm -define quantum:format=floating-point -depth 16 -compress lzw f.tif && tiffcp -c none f.tif out.tif",
     Decoder::ImageMagick, 1},
    {"rgb_float32_zip_predictor", "convert rgb.ppm -define quantum:format=floating-point -depth 32 -compress zip out.tif",
     Decoder::ImageMagick, 1},
    {"rgb_float64_big_endian",
     "convert rgb.ppm -define quantum:format=floating-point -depth 64 -compress lzw f.tif && tiffcp -B -c none f.tif out.tif",
     Decoder::ImageMagick, 1},
    {"grey_float32_lzw_predictor_big_endian",
     "convert grey.pgm -define quantum:format=floating-point -depth 32 -compress lzw f.tif && tiffcp -B f.tif out.tif",
     Decoder::ImageMagick, 1},
    // L*a*b* against ImageMagick, in sRGB relative to the D65 white: tiff2rgba leaves white
    // yellowish (about 10 levels of blue short) and refuses ICC and ITU L*a*b*, Pillow keeps the
    // samples as L*a*b*. Colours inside the sRGB gamut (saturation halved), where ImageMagick's
    // own writing and reading stay within a few levels of each other. ICC and ITU files are
    // the CIELab file's samples re-encoded, read against ImageMagick's reading of that file.
    {"cielab8", "convert rgb.ppm -modulate 100,50 -colorspace Lab -compress none out.tif", Decoder::ImageMagick, 5, 3,
     "-colorspace sRGB"},
    {"cielab16_big_endian",
     "convert rgb.ppm -modulate 100,50 -colorspace Lab -depth 16 -compress none l.tif && tiffcp -B l.tif out.tif",
     Decoder::ImageMagick, 1, 3, "-colorspace sRGB"},
    {"icclab8_lzw",
     "convert rgb.ppm -modulate 100,50 -colorspace Lab -compress none lab.tif && " LAB_RECODE("9", "(v + 128) % 256",
     "(v + 128) % 256") " && tiffcp -c lzw re.tif out.tif",
     Decoder::ImageMagick, 5, 3, "-colorspace sRGB", "lab.tif"},
    {"itulab8",
     "convert rgb.ppm -modulate 100,50 -colorspace Lab -compress none lab.tif && " LAB_RECODE("10",
     "round(((v ^ 128) - 128 + 85) * 255 / 170)", "round(((v ^ 128) - 128 + 75) * 255 / 200)") " && cp re.tif out.tif",
     Decoder::ImageMagick, 6, 3, "-colorspace sRGB", "lab.tif"},
    // Alpha (rising left to right): associated alpha divided out, unassociated kept; 16 bits in
    // strips and in separate planes. 16-bit associated colours are divided after their
    // reduction to 8 bits, one level coarser than ImageMagick. ImageMagick and Pillow give straight alpha; tiff2rgba
    // multiplies colours by alpha, so it is not used here.
    {"rgba16", "convert rgb.ppm -alpha set -channel A -fx 'i/w' +channel -depth 16 -compress none out.tif",
     Decoder::ImageMagick, 1, 4},
    {"rgba16_separate_big_endian",
     "convert rgb.ppm -alpha set -channel A -fx 'i/w' +channel -depth 16 -interlace plane -compress none a.tif && "
     "tiffcp -B a.tif out.tif",
     Decoder::ImageMagick, 1, 4},
    {"rgba8_associated",
     "convert rgb.ppm -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated -compress none out.tif",
     Decoder::ImageMagick, 1, 4, "", "out.tif", true},
    {"rgba16_associated_separate_lzw",
     "convert rgb.ppm -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated -depth 16 -interlace plane "
     "-compress lzw out.tif",
     Decoder::ImageMagick, 2, 4, "", "out.tif", true},
    {"rgba8_unassociated_pillow",
     "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('rgb.ppm').convert('RGBA'); "
     "im.putalpha(Image.linear_gradient('L').rotate(90).resize(im.size)); im.save('out.tif')\"",
     Decoder::Pillow, 0, 4},
    // Grey with alpha is widened to 32-bit pixels to keep the alpha.
    {"grey_alpha8",
     "convert grey.pgm -alpha set -channel A -fx 'i/w' +channel -type GrayscaleAlpha -compress none out.tif",
     Decoder::ImageMagick, 0, 4},
    {"grey_alpha16_associated_lzw",
     "convert grey.pgm -alpha set -channel A -fx 'i/w' +channel -type GrayscaleAlpha -depth 16 "
     "-define tiff:alpha=associated -compress lzw out.tif",
     Decoder::ImageMagick, 1, 4, "", "out.tif", true},
    {"grey32_lzw_predictor", "convert grey.pgm -depth 32 -compress lzw -define tiff:predictor=2 out.tif", Decoder::ImageMagick, 1},
};

class WriterFiles : public ::testing::TestWithParam<WriterCase> {};

// Colours multiplied by alpha, for RGBA samples.
void Premultiply(Bytes& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>((rgba[i + k] * rgba[i + 3] + 127) / 255);
}

// Compares the loaded picture with a decoder's reading, sample by sample. premultiply: compare
// colours multiplied by alpha (tiff2rgba multiplies them, ImageMagick divides them out again,
// which is exact only for colours so multiplied).
void ExpectPixelsMatch(const TTIFFGraphic& tiff, const RawImage& want, int channels, int tolerance, bool premultiply = false) {
    ASSERT_EQ(tiff.Width(), want.Width);
    ASSERT_EQ(tiff.Height(), want.Height);
    Bytes got = SurfaceRGB(tiff, channels);
    Bytes expected = want.Pixels;
    ASSERT_EQ(got.size(), expected.size());
    if (premultiply && channels == 4) {
        Premultiply(got);
        Premultiply(expected);
    }
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(int{got[i]} - int{expected[i]});
        if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, tolerance) << "sample " << worstAt << " pixel " << worstAt / channels;
}

TEST_P(WriterFiles, MatchIndependentDecoder) {
    const WriterCase& c = GetParam();
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL("/usr/bin/tiffcp");
    REQUIRE_TOOL("/usr/bin/pnmtotiff");
    REQUIRE_TOOL(c.Oracle);
    TempDir dir;
    RunChecked("cd " + ShellQuote(dir.Path()) + " && " + kSources + " && " + c.Make);
    const std::string path = dir / "out.tif";
    const auto want = Decode(c.Oracle, dir / c.OracleFile, {.Channels = c.Channels, .Extra = c.Extra});
    ASSERT_TRUE(want);

    TTIFFGraphic tiff;
    const LoadResult result = LoadInto(tiff, ReadBytes(path));
    ASSERT_EQ(result.Error, "");
    EXPECT_TRUE(result.Warnings.empty()) << result.Warnings.front();
    ExpectPixelsMatch(tiff, *want, c.Channels, c.Tolerance, c.CompareAssociated);
    // Alpha arrives straight, associated or not.
    EXPECT_EQ(tiff.Metadata().Alpha, c.Channels == 4 ? TAlphaKind::Full : TAlphaKind::None);
    EXPECT_FALSE(tiff.Metadata().AssociatedAlpha);
}

INSTANTIATE_TEST_SUITE_P(Tiff, WriterFiles, ::testing::ValuesIn(kWriterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- codings and layouts written by tiffcp against tiff2rgba -------------------------------

// Sources besides kSources: grey.tif, rgba.tif (alpha rising left to right), rgb16.tif and
// rgb16p.tif in separate planes (tiffcp separates 8-bit samples only), pal4.tif (12 colours),
// pal8.tif, bwmw.tif (bilevel, 0 is white).
const char* const kLayoutSources =
    "convert grey.pgm -compress none grey.tif && "
    "convert rgb.ppm -alpha set -channel A -fx 'i/w' +channel -compress none rgba.tif && "
    "convert rgb.ppm -depth 16 -compress none rgb16.tif && "
    "convert rgb.ppm -depth 16 -interlace plane -compress none rgb16p.tif && "
    "convert rgb.ppm -colors 12 -type palette -compress none pal4.tif && "
    "convert rgb.ppm -colors 200 -type palette -compress none pal8.tif && "
    "pnmtotiff -miniswhite bw.pbm > bwmw.tif";

struct LayoutCase {
    std::string Name;
    std::string Source;
    std::string Options;  // tiffcp options
    int Channels = 3;
    int Tolerance = 0;
};

std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.Name; }

// Every coding of a kind of picture in strips and in tiles (edge tiles cut by both sizes), with
// samples together and, for more than one sample, in separate planes.
std::vector<LayoutCase> LayoutCases() {
    const struct {
        const char* Name;
        const char* Source;
        std::vector<const char*> Codings;
        bool Planes;
        int Channels;
        // 16-bit samples and colour maps, alpha: libtiff's rounding to 8 bits may differ by one
        int Tolerance;
    } kinds[] = {
        {"bilevel", "bw.tif", {"none", "packbits", "lzw", "g3:1d", "g3:2d", "g3:2d:fill", "g4"}, false, 3, 0},
        {"bilevel_min_is_white", "bwmw.tif", {"lzw", "g3:2d", "g4"}, false, 3, 0},
        {"grey8", "grey.tif", {"none", "lzw", "lzw:2", "zip:2", "packbits", "jpeg", "zstd"}, false, 3, 0},
        {"rgb8", "rgb.tif", {"none", "lzw", "lzw:2", "zip:2", "packbits", "jpeg", "jpeg:r", "zstd", "zstd:2", "webp"}, true, 3, 0},
        {"rgba8", "rgba.tif", {"none", "lzw", "lzw:2", "zip", "zstd", "webp"}, true, 4, 1},
        {"rgb16", "rgb16.tif", {"none", "lzw", "lzw:2", "zip:2", "zstd:2"}, true, 3, 1},
        {"palette4", "pal4.tif", {"none", "lzw"}, false, 3, 1},
        {"palette8", "pal8.tif", {"none", "lzw", "lzw:2"}, false, 3, 1},
    };
    const std::pair<const char*, const char*> layouts[] = {
        {"strips", "-r 16"}, {"tiles16", "-t -w 16 -l 16"}, {"tiles64", "-t -w 64 -l 64"}};
    std::vector<LayoutCase> cases;
    for (const auto& kind : kinds)
        for (const char* coding : kind.Codings)
            for (const auto& [layout, layoutOptions] : layouts)
                for (bool separate : {false, true}) {
                    // Separate planes of subsampled YCbCr stay refused (see RefusedCodings), JPEG
                    // planes follow below, and libtiff writes WebP with samples together only.
                    if (separate && (!kind.Planes || std::string(coding).starts_with("jpeg") ||
                                     std::string(coding).starts_with("webp")))
                        continue;
                    std::string name = std::string(kind.Name) + "_" + coding + "_" + layout + (separate ? "_separate" : "");
                    std::replace(name.begin(), name.end(), ':', '_');
                    const int tolerance = std::string(coding).starts_with("jpeg") ? 2 : kind.Tolerance;
                    std::string source = kind.Source;
                    if (separate && source == "rgb16.tif") source = "rgb16p.tif";
                    cases.push_back({name, source,
                                     std::string("-c ") + coding + " " + layoutOptions + (separate ? " -p separate" : ""),
                                     kind.Channels, tolerance});
                }
    // JPEG planes: each plane a one-component JPEG image (RGB, since libtiff subsamples YCbCr).
    for (const auto& [layout, layoutOptions] : layouts)
        cases.push_back({std::string("rgb8_jpeg_r_") + layout + "_separate", "rgb.tif",
                         std::string("-c jpeg:r ") + layoutOptions + " -p separate", 3, 2});
    // Byte order of predicted 16-bit samples and tiles, fill order 2 of fax data.
    cases.push_back({"rgb16_lzw_2_tiles16_big_endian", "rgb16.tif", "-B -c lzw:2 -t -w 16 -l 16", 3, 1});
    cases.push_back({"rgb16_lzw_2_separate_big_endian", "rgb16p.tif", "-B -c lzw:2 -p separate", 3, 1});
    cases.push_back({"bilevel_g4_fill_order_2", "bw.tif", "-c g4 -f lsb2msb", 3, 0});
    cases.push_back({"bilevel_g3_2d_fill_order_2_tiles16", "bw.tif", "-c g3:2d -f lsb2msb -t -w 16 -l 16", 3, 0});
    // Fill order 2 of uncompressed data: the stored bytes are bit-reversed, whatever the depth.
    cases.push_back({"bilevel_none_fill_order_2", "bw.tif", "-c none -f lsb2msb", 3, 0});
    cases.push_back({"bilevel_min_is_white_none_fill_order_2_strips", "bwmw.tif", "-c none -f lsb2msb -r 4", 3, 0});
    cases.push_back({"grey8_none_fill_order_2", "grey.tif", "-c none -f lsb2msb -r 5", 3, 0});
    // BigTIFF: 8-byte counts and offsets (LONG8 block lists), in both byte orders.
    const LayoutCase bigCases[] = {
        {"bigtiff_rgb8_none", "rgb.tif", "-8 -c none -r 16", 3, 0},
        {"bigtiff_rgb8_lzw_2_tiles16_big_endian", "rgb.tif", "-8 -B -c lzw:2 -t -w 16 -l 16", 3, 0},
        {"bigtiff_rgb16_zip_separate_big_endian", "rgb16p.tif", "-8 -B -c zip -p separate", 3, 1},
        {"bigtiff_rgb8_jpeg", "rgb.tif", "-8 -c jpeg -r 16", 3, 2},
        {"bigtiff_palette8_lzw", "pal8.tif", "-8 -c lzw", 3, 1},
        {"bigtiff_bilevel_g4_big_endian", "bw.tif", "-8 -B -c g4", 3, 0},
        {"bigtiff_rgba8_packbits_tiles64", "rgba.tif", "-8 -c packbits -t -w 64 -l 64", 4, 1},
    };
    cases.insert(cases.end(), std::begin(bigCases), std::end(bigCases));
    return cases;
}

class LayoutFiles : public ::testing::TestWithParam<LayoutCase> {
protected:
    static const TempDir& Sources() {
        static const TempDir dir;
        static const bool made = [] {
            RunChecked("cd " + ShellQuote(dir.Path()) + " && " + kSources + " && " + kLayoutSources);
            return true;
        }();
        (void)made;
        return dir;
    }
};

TEST_P(LayoutFiles, MatchTiff2rgba) {
    const LayoutCase& c = GetParam();
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL("/usr/bin/tiffcp");
    REQUIRE_TOOL("/usr/bin/tiff2rgba");
    REQUIRE_TOOL("/usr/bin/pnmtotiff");
    const TempDir& sources = Sources();
    TempDir dir;
    RunChecked("tiffcp " + c.Options + " " + ShellQuote(sources / c.Source) + " " + ShellQuote(dir / "out.tif") +
               " && tiff2rgba -c none " + ShellQuote(dir / "out.tif") + " " + ShellQuote(dir / "rgba.tif"));
    const auto want = Decode(Decoder::ImageMagick, dir / "rgba.tif", {.Channels = c.Channels});
    ASSERT_TRUE(want);

    TTIFFGraphic tiff;
    const LoadResult result = LoadInto(tiff, ReadBytes(dir / "out.tif"));
    ASSERT_EQ(result.Error, "");
    EXPECT_TRUE(result.Warnings.empty()) << result.Warnings.front();
    ExpectPixelsMatch(tiff, *want, c.Channels, c.Tolerance, true);
}

INSTANTIATE_TEST_SUITE_P(Tiff, LayoutFiles, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return info.param.Name; });

// LZW of early writers (codes least significant bit first, no early change), which no current
// tool writes: made by hand, read by tiff2rgba.
TEST(TiffReader, OldStyleLzwMatchesTiff2rgba) {
    REQUIRE_TOOL("/usr/bin/tiff2rgba");
    REQUIRE_TOOL(kConvert);
    // 40 x 20 grey: 800 single-byte codes take the table past 512 and 1024 entries; code j
    // follows j - 1 new entries and is 10 bits wide from 512 entries on, 11 from 1024.
    Bytes pixels(800);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + i / 40);
    std::vector<LzwCode> codes{{256, 9}};
    for (std::size_t j = 0; j < pixels.size(); ++j) codes.push_back({pixels[j], j < 255 ? 9 : j < 767 ? 10 : 11});
    codes.push_back({257, 11});
    const Bytes strip = PackCodes(codes, true);
    TempDir dir;
    dir.Write("old.tif", BuildTiff({false, BasicEntries(40, 20, 8, 1, 1, 5, static_cast<std::uint32_t>(strip.size())), strip, {0}}));
    RunChecked("tiff2rgba -c none " + ShellQuote(dir / "old.tif") + " " + ShellQuote(dir / "rgba.tif"));
    const auto want = Decode(Decoder::ImageMagick, dir / "rgba.tif");
    ASSERT_TRUE(want);
    TTIFFGraphic tiff;
    const LoadResult result = LoadInto(tiff, ReadBytes(dir / "old.tif"));
    ASSERT_EQ(result.Error, "");
    EXPECT_TRUE(result.Warnings.empty()) << result.Warnings.front();
    ExpectPixelsMatch(tiff, *want, 3, 0);
}

// Subsampled YCbCr without JPEG, hand-built in data units (h x v luma samples, Cb, Cr) since
// no tool writes it; 13 x 7 pixels so that units stick out on the right and at the bottom, in
// strips of 4 rows, against tiff2rgba; also as PackBits literal runs (tiffcp does not copy it).
TEST(TiffReader, SubsampledYCbCrMatchesTiff2rgba) {
    REQUIRE_TOOL("/usr/bin/tiff2rgba");
    REQUIRE_TOOL("/usr/bin/tiffcp");
    REQUIRE_TOOL(kConvert);
    constexpr std::uint32_t kWidth = 13, kHeight = 7, kStripRows = 4;
    const std::pair<std::uint32_t, std::uint32_t> samplings[] = {{2, 2}, {2, 1}, {4, 2}, {4, 4}, {1, 1}};
    for (const auto& [h, v] : samplings)
        for (bool packbits : {false, true}) {
            SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v) + (packbits ? " packbits" : ""));
            const std::uint32_t across = (kWidth + h - 1) / h;
            Bytes strips;
            std::vector<std::uint32_t> offsets, counts;
            for (std::uint32_t y0 = 0; y0 < kHeight; y0 += kStripRows) {
                Bytes units;
                const std::uint32_t rows = std::min(kStripRows, kHeight - y0);
                for (std::uint32_t u = 0; u < (rows + v - 1) / v; ++u)
                    for (std::uint32_t i = 0; i < across; ++i) {
                        for (std::uint32_t k = 0; k < h * v; ++k)
                            units.push_back(static_cast<std::uint8_t>(40 + (i * h + k % h) * 11 + (y0 + u * v + k / h) * 17));
                        units.push_back(static_cast<std::uint8_t>(128 + (i * 13 + u * 7 + y0) % 50 - 25));
                        units.push_back(static_cast<std::uint8_t>(128 - (i * 5 + u * 11 + y0) % 40 + 20));
                    }
                offsets.push_back(static_cast<std::uint32_t>(strips.size()));
                for (std::size_t at = 0; at < units.size(); at += packbits ? 128 : units.size()) {
                    const std::size_t n = std::min<std::size_t>(packbits ? 128 : units.size(), units.size() - at);
                    if (packbits) strips.push_back(static_cast<std::uint8_t>(n - 1));
                    strips.insert(strips.end(), units.begin() + static_cast<std::ptrdiff_t>(at),
                                  units.begin() + static_cast<std::ptrdiff_t>(at + n));
                }
                counts.push_back(static_cast<std::uint32_t>(strips.size()) - offsets.back());
            }
            auto entries = BasicEntries(kWidth, kHeight, 8, 3, 6, packbits ? 32773 : 1, 0);
            entries[6] = {278, 4, {kStripRows}};
            entries[7] = {279, 4, counts};
            entries.push_back({530, 3, {h, v}});
            TempDir dir;
            const std::string file = "ycbcr.tif";
            dir.Write(file, BuildTiff({false, entries, strips, offsets}));
            RunChecked("tiff2rgba -c none " + ShellQuote(dir / file) + " " + ShellQuote(dir / "rgba.tif"));
            const auto want = Decode(Decoder::ImageMagick, dir / "rgba.tif");
            ASSERT_TRUE(want);
            TTIFFGraphic tiff;
            const LoadResult result = LoadInto(tiff, ReadBytes(dir / file));
            ASSERT_EQ(result.Error, "");
            EXPECT_TRUE(result.Warnings.empty());
            ExpectPixelsMatch(tiff, *want, 3, 1);
        }
}

// ---- hand-built files against every reader of TIFF at hand ---------------------------------

// Loads file cleanly and compares it with tiff2rgba, ImageMagick and (unless it cannot open the
// file) Pillow, each within tolerance.
void ExpectReadsLikeEveryOracle(const Bytes& file, int tolerance, bool pillowOpens = true) {
    REQUIRE_TOOL("/usr/bin/tiff2rgba");
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(Decoder::Pillow);
    TTIFFGraphic tiff;
    const LoadResult result = LoadInto(tiff, file);
    ASSERT_EQ(result.Error, "");
    EXPECT_TRUE(result.Warnings.empty()) << result.Warnings.front();
    TempDir dir;
    const std::string path = dir.Write("in.tif", file);
    RunChecked("tiff2rgba -c none " + ShellQuote(path) + " " + ShellQuote(dir / "rgba.tif"));
    const std::pair<const char*, std::optional<RawImage>> oracles[] = {
        {"tiff2rgba", Decode(Decoder::ImageMagick, dir / "rgba.tif")},
        {"ImageMagick", Decode(Decoder::ImageMagick, path)},
        {"Pillow", pillowOpens ? Decode(Decoder::Pillow, path) : std::nullopt},
    };
    for (const auto& [name, want] : oracles) {
        SCOPED_TRACE(name);
        if (!pillowOpens && std::string(name) == "Pillow") continue;
        ASSERT_TRUE(want);
        ExpectPixelsMatch(tiff, *want, 3, tolerance);
    }
}

// Codings found in the field, written by libtiff (tiffcp) and ImageMagick: JPEG of RGB, grey and
// CMYK pictures (libjpeg told the colour space the file declares), Zstandard and WebP.
TEST(TiffReader, FieldCodingsMatchEveryOracle) {
    REQUIRE_TOOL("/usr/bin/tiffcp");
    const struct {
        const char* Name;
        const char* Make;  // shell commands in the work directory writing out.tif from the sources
        int Tolerance;
    } cases[] = {
        // libjpeg on every side; the bound allows for another IDCT or colour conversion.
        {"jpeg_rgb", "tiffcp -c jpeg:r -r 16 rgb.tif out.tif", 2},
        {"jpeg_rgb_tiles", "tiffcp -c jpeg:r -t -w 16 -l 16 rgb.tif out.tif", 2},
        {"jpeg_grey", "tiffcp -c jpeg -r 8 grey.tif out.tif", 2},
        {"jpeg_grey_min_is_white", "pnmtotiff -miniswhite grey.pgm > mw.tif && tiffcp -c jpeg mw.tif out.tif", 2},
        {"zstd", "tiffcp -c zstd -r 5 rgb.tif out.tif", 0},
        {"zstd_predictor", "tiffcp -c zstd:2 rgb.tif out.tif", 0},
        {"webp", "tiffcp -c webp -r 12 rgb.tif out.tif", 0},
        {"webp_tiles", "tiffcp -c webp -t -w 32 -l 16 rgb.tif out.tif", 0},
    };
    TempDir sources;
    RunChecked("cd " + ShellQuote(sources.Path()) + " && " + kSources + " && convert grey.pgm -compress none grey.tif");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RunChecked("cd " + ShellQuote(sources.Path()) + " && rm -f out.tif && " + c.Make);
        ExpectReadsLikeEveryOracle(ReadBytes(sources / "out.tif"), c.Tolerance);
    }
}

// CMYK JPEG as ImageMagick writes it, from 8-bit and from 16-bit pictures (it codes 8-bit samples
// either way: libjpeg takes no more), and as tiffcp recodes an uncompressed CMYK file; read as
// tiff2rgba, ImageMagick (asked for sRGB) and Pillow read them.
TEST(TiffReader, CmykJpegMatchesEveryOracle) {
    REQUIRE_TOOL("/usr/bin/tiffcp");
    REQUIRE_TOOL("/usr/bin/tiff2rgba");
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(Decoder::Pillow);
    TempDir dir;
    RunChecked("cd " + ShellQuote(dir.Path()) + " && " + kSources +
               " && convert rgb.ppm -colorspace cmyk -compress jpeg a.tif"
               " && convert rgb.ppm -depth 16 -colorspace cmyk -compress jpeg b.tif"
               " && convert rgb.ppm -colorspace cmyk -compress none c.tif && tiffcp -c jpeg -r 8 c.tif d.tif");
    for (const char* name : {"a.tif", "b.tif", "d.tif"}) {
        SCOPED_TRACE(name);
        TTIFFGraphic tiff;
        const LoadResult result = LoadInto(tiff, ReadBytes(dir / name));
        ASSERT_EQ(result.Error, "");
        EXPECT_TRUE(result.Warnings.empty());
        RunChecked("tiff2rgba -c none " + ShellQuote(dir / name) + " " + ShellQuote(dir / "rgba.tif"));
        const auto libtiff = Decode(Decoder::ImageMagick, dir / "rgba.tif");
        const auto magick = Decode(Decoder::ImageMagick, dir / name, {.Extra = "-colorspace sRGB"});
        const auto pillow = Decode(Decoder::Pillow, dir / name);
        ASSERT_TRUE(libtiff && magick && pillow);
        ExpectPixelsMatch(tiff, *libtiff, 3, 2);
        ExpectPixelsMatch(tiff, *magick, 3, 2);
        ExpectPixelsMatch(tiff, *pillow, 3, 2);
    }
}

// Modified Huffman (compression 2) of a 10 x 10 diagonal line, 0 white: every row starts on a
// byte boundary, also the rows after one whose code ends on a byte boundary.
TEST(TiffReader, ModifiedHuffmanDiagonal) {
    // White terminating codes of runs 0 to 9, black 1 (T.4 tables).
    const char* const white[] = {"00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100"};
    Bytes strip;
    for (int y = 0; y < 10; ++y) {
        const Bytes row = BitBytes(std::string(white[y]) + "010" + (y < 9 ? white[9 - y] : ""));
        strip.insert(strip.end(), row.begin(), row.end());
    }
    ExpectReadsLikeEveryOracle(
        BuildTiff({false, BasicEntries(10, 10, 1, 1, 0, 2, static_cast<std::uint32_t>(strip.size())), strip, {0}}), 0);
}

// ---- old-style JPEG (compression 6), which no current tool writes ----------------------------

// The parts of a baseline JPEG file as cjpeg writes it: tables by number, each component's
// sampling and table numbers, and the entropy-coded data cut at its restart markers.
struct JpegParts {
    std::map<int, Bytes> QTables, DCTables, ACTables;  // without their class and number byte
    struct Component {
        std::uint8_t Sampling, QTable, DCTable, ACTable;
    };
    std::vector<Component> Components;
    std::vector<Bytes> Intervals;
};

JpegParts ParseJpeg(const Bytes& jpeg) {
    JpegParts parts;
    std::size_t at = 2;
    for (;;) {
        const std::uint8_t marker = jpeg.at(at + 1);
        const std::size_t length = std::size_t{jpeg.at(at + 2)} << 8 | jpeg.at(at + 3);
        const std::size_t body = at + 4, end = at + 2 + length;
        if (marker == 0xDB)
            for (std::size_t i = body; i < end; i += 65) parts.QTables[jpeg[i] & 15] = Bytes(jpeg.begin() + i + 1, jpeg.begin() + i + 65);
        if (marker == 0xC4)
            for (std::size_t i = body; i < end;) {
                std::size_t values = 0;
                for (int k = 1; k <= 16; ++k) values += jpeg[i + k];
                (jpeg[i] >> 4 ? parts.ACTables : parts.DCTables)[jpeg[i] & 15] =
                    Bytes(jpeg.begin() + i + 1, jpeg.begin() + i + 17 + values);
                i += 17 + values;
            }
        if (marker == 0xC0)
            for (int c = 0; c < jpeg[body + 5]; ++c)
                parts.Components.push_back({jpeg[body + 7 + 3 * c], jpeg[body + 8 + 3 * c], 0, 0});
        if (marker == 0xDA) {
            for (int c = 0; c < jpeg[body]; ++c) {
                parts.Components.at(c).DCTable = jpeg[body + 2 + 2 * c] >> 4;
                parts.Components.at(c).ACTable = jpeg[body + 2 + 2 * c] & 15;
            }
            parts.Intervals.emplace_back();
            for (std::size_t i = end; i < jpeg.size(); ++i) {
                if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
                    parts.Intervals.emplace_back();
                    ++i;
                } else if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD9) {
                    return parts;
                } else {
                    parts.Intervals.back().push_back(jpeg[i]);
                }
            }
        }
        at = end;
    }
}

// A TIFF of width x height YCbCr (or grey) pixels whose directory takes entries and whose data
// area is data; entry values that name places in data (offsets from its start) are made file
// offsets by relative.
Bytes OldJpegTiff(int width, int height, int samples, std::vector<TiffEntry> entries, const Bytes& data,
                  std::vector<std::uint32_t> stripOffsets, const std::vector<std::uint16_t>& relative) {
    const std::vector<std::uint32_t> bits(static_cast<std::size_t>(samples), 8);
    entries.insert(entries.begin(), {{256, 3, {static_cast<std::uint32_t>(width)}}, {257, 3, {static_cast<std::uint32_t>(height)}},
                                     {258, 3, bits}, {259, 3, {6}}, {262, 3, {samples == 3 ? 6u : 1u}},
                                     {277, 3, {static_cast<std::uint32_t>(samples)}}});
    // The data follows the directory and its values: its place is known after one build.
    const Bytes probe = BuildTiff({false, entries, data, stripOffsets});
    const auto at = static_cast<std::uint32_t>(probe.size() - data.size());
    for (TiffEntry& e : entries)
        if (std::find(relative.begin(), relative.end(), e.Tag) != relative.end())
            for (std::uint32_t& v : e.Values) v += at;
    return BuildTiff({false, entries, data, stripOffsets});
}

class OldStyleJpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveTool(kCjpeg) || !HaveTool(kConvert)) return;
        RunChecked("cd " + ShellQuote(Dir().Path()) + " && " + kSources + " && " + kCjpeg +
                   " -sample 2x2 -restart 1 rgb.ppm > rgb.jpg && " + kCjpeg + " -progressive rgb.ppm > progressive.jpg && " +
                   kCjpeg + " -grayscale -restart 1 rgb.ppm > grey.jpg");
    }
    static const TempDir& Dir() {
        static const TempDir dir;
        return dir;
    }
    void SetUp() override {
        REQUIRE_TOOL(kCjpeg);
        REQUIRE_TOOL(kConvert);
    }

    // The whole JPEG file at JPEGInterchangeFormat, the one strip pointing at it too.
    static Bytes InterchangeLayout(const std::string& jpegName, int samples) {
        const Bytes jpeg = ReadBytes(Dir() / jpegName);
        const auto size = static_cast<std::uint32_t>(jpeg.size());
        return OldJpegTiff(61, 37, samples,
                           {{278, 3, {37}}, {279, 4, {size}}, {513, 4, {0}}, {514, 4, {size}}, {530, 3, {2, 2}}}, jpeg,
                           {0}, {513});
    }

    // Strips of 16 rows holding only entropy-coded data (the restart intervals of the JPEG
    // file), the tables in the JPEG table tags, one for each component.
    static Bytes StripLayout(const std::string& jpegName, int samples) {
        const JpegParts parts = ParseJpeg(ReadBytes(Dir() / jpegName));
        Bytes data;
        std::vector<std::uint32_t> q, dc, ac;
        for (const auto& c : parts.Components) {
            q.push_back(static_cast<std::uint32_t>(data.size()));
            data.insert(data.end(), parts.QTables.at(c.QTable).begin(), parts.QTables.at(c.QTable).end());
            dc.push_back(static_cast<std::uint32_t>(data.size()));
            data.insert(data.end(), parts.DCTables.at(c.DCTable).begin(), parts.DCTables.at(c.DCTable).end());
            ac.push_back(static_cast<std::uint32_t>(data.size()));
            data.insert(data.end(), parts.ACTables.at(c.ACTable).begin(), parts.ACTables.at(c.ACTable).end());
        }
        std::vector<std::uint32_t> offsets, counts;
        for (const Bytes& interval : parts.Intervals) {
            offsets.push_back(static_cast<std::uint32_t>(data.size()));
            counts.push_back(static_cast<std::uint32_t>(interval.size()));
            data.insert(data.end(), interval.begin(), interval.end());
        }
        const std::uint32_t rows = 8 * (parts.Components[0].Sampling & 15);
        const std::uint32_t mcusPerRow = (61 + 8 * (parts.Components[0].Sampling >> 4) - 1) / (8 * (parts.Components[0].Sampling >> 4));
        return OldJpegTiff(61, 37, samples,
                           {{278, 3, {rows}}, {279, 4, counts}, {512, 3, {1}}, {515, 3, {mcusPerRow}},
                            {519, 4, q}, {520, 4, dc}, {521, 4, ac}, {530, 3, {2, 2}}},
                           data, offsets, {519, 520, 521});
    }
};

// libtiff hands out old-style JPEG chroma replicated, not interpolated, and converts YCbCr
// itself: the bound allows for its rounding. Pillow opens no grey old-style JPEG at all.
TEST_F(OldStyleJpeg, LayoutsLibtiffReadsMatchEveryOracle) {
    for (const auto& [name, file, grey] : {std::tuple{"interchange format, YCbCr 2 x 2", InterchangeLayout("rgb.jpg", 3), false},
                                           {"interchange format, grey", InterchangeLayout("grey.jpg", 1), true},
                                           {"strips with tables, YCbCr 2 x 2", StripLayout("rgb.jpg", 3), false},
                                           {"strips with tables, grey", StripLayout("grey.jpg", 1), true}}) {
        SCOPED_TRACE(name);
        ExpectReadsLikeEveryOracle(file, 3, !grey);
    }
}

TEST_F(OldStyleJpeg, LayoutsLibtiffRefusesKeepTheCompressionMessage) {
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"progressive JPEG at JPEGInterchangeFormat", InterchangeLayout("progressive.jpg", 3)},
        {"strips without tables", OldJpegTiff(61, 37, 3, {{278, 3, {37}}, {279, 4, {100}}, {530, 3, {2, 2}}}, Bytes(100, 0x55), {0}, {})},
        {"frame of another size", OldJpegTiff(60, 37, 3, {{278, 3, {37}}, {279, 4, {1}}, {513, 4, {0}}, {530, 3, {2, 2}}},
                                              ReadBytes(Dir() / "rgb.jpg"), {0}, {513})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTIFFGraphic tiff;
        EXPECT_EQ(LoadInto(tiff, c.File).Error, kCompressionRefused);
        TempDir dir;
        EXPECT_NE(RunShell("tiff2rgba -c none " + ShellQuote(dir.Write("in.tif", c.File)) + " " + ShellQuote(dir / "out.tif")).Status, 0)
            << "libtiff reads it";
    }
}

// Codings this reader does not decode keep the compression message: old-style JPEG without
// markers or tables, JBIG, unknown numbers, WebP of grey samples, and subsampled YCbCr in
// separate planes, raw or JPEG.
TEST(TiffReader, RefusedCodings) {
    for (std::uint32_t compression : {6u, 34661u, 9u, 32908u}) {
        TTIFFGraphic tiff;
        EXPECT_EQ(LoadInto(tiff, BuildTiff({false, BasicEntries(1, 1, 8, 3, 2, compression, 3), {0}, {0}})).Error,
                  kCompressionRefused)
            << compression;
    }
    auto ycbcr = BasicEntries(2, 2, 8, 3, 6, 1, 12);
    TTIFFGraphic greyWebP;
    EXPECT_EQ(LoadInto(greyWebP, BuildTiff({false, BasicEntries(1, 1, 8, 1, 1, 50001, 1), {0}, {0}})).Error,
              kCompressionRefused);
    ycbcr.push_back({284, 3, {2}});
    TTIFFGraphic planes;
    EXPECT_EQ(LoadInto(planes, BuildTiff({false, ycbcr, Bytes(12), {0}})).Error, kCompressionRefused);
    REQUIRE_TOOL("/usr/bin/tiffcp");
    TempDir dir;
    RunChecked("cd " + ShellQuote(dir.Path()) + " && " + kSources + " && tiffcp -c jpeg -r 16 -p separate rgb.tif out.tif");
    TTIFFGraphic tiff;
    EXPECT_EQ(LoadInto(tiff, ReadBytes(dir / "out.tif")).Error, kCompressionRefused);
}

// ---- directories and tags ------------------------------------------------------------------

Bytes OnePixelFile(bool big, std::vector<TiffEntry> extra = {}) {
    TiffFile f{big, {{256, 3, {1}}, {257, 3, {1}}}};
    f.Entries.insert(f.Entries.end(), extra.begin(), extra.end());
    return BuildTiff(f);
}

bool ReadProps(TTIFFGraphic& tiff, const Bytes& file, int index = 0) {
    TMemoryStream stream(file);
    return tiff.ReadProperties(stream, index);
}

TEST(TiffProperties, MinimalDirectoryInBothByteOrders) {
    for (bool big : {false, true}) {
        TTIFFGraphic tiff;
        ASSERT_TRUE(ReadProps(tiff, OnePixelFile(big)));
        const TImageProperties& p = tiff.ImageProperties();
        EXPECT_EQ(p.ImageWidth, 1);
        EXPECT_EQ(p.SampleBits, 1);
        EXPECT_EQ(p.SampleCount, 1);
        EXPECT_EQ(p.PixelScheme, schGray);
        EXPECT_EQ(p.ImageFlags, ifWhiteIsZero | (big ? ifMotorolaOrder : 0));
        EXPECT_EQ(p.CompressionKind, cmpNone);  // the defaults of both tags
        EXPECT_EQ(p.StripRows, TCardinalArray{1});
        EXPECT_EQ(p.PlaneLayout, 1u);
        EXPECT_EQ(p.FormatVersion, 42u);
        EXPECT_EQ(p.FirstDirectory, 8u);
    }
}

TEST(TiffProperties, TagsFillTheRecord) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        TTIFFGraphic tiff;
        // Width as BYTE, height as LONG; BitsPerSample inline as two SHORTs; rationals out of line.
        TiffFile f{big,
                   {{256, 1, {200}},
                    {257, 4, {70000}},
                    {258, 3, {16, 16}},
                    {259, 3, {32773}},
                    {262, 3, {6}},
                    {266, 3, {2}},
                    {277, 3, {2}},
                    {278, 4, {0xFFFFFFFF}},
                    {282, 5, {100, 1}},
                    {283, 5, {300, 2}},
                    {284, 3, {1}},
                    {296, 3, {3}},
                    {317, 3, {2}},
                    {338, 3, {1}},
                    {529, 5, {1, 4, 1, 2, 1, 4}},
                    {530, 3, {4, 1}}}};
        ASSERT_TRUE(ReadProps(tiff, BuildTiff(f)));
        const TImageProperties& p = tiff.ImageProperties();
        EXPECT_EQ(p.ImageWidth, 200);
        EXPECT_EQ(p.ImageHeight, 70000);
        EXPECT_EQ(p.SampleBits, 16);
        EXPECT_EQ(p.SampleCount, 2);
        EXPECT_EQ(p.PixelBits, 32);
        EXPECT_EQ(p.CompressionKind, cmpPackBits);
        EXPECT_EQ(p.PixelScheme, schYCbCr);
        EXPECT_TRUE(p.ImageFlags & ifBitsReversed);
        EXPECT_EQ(p.StripRows, TCardinalArray{70000});
        EXPECT_FLOAT_EQ(p.HorzResolution, 254.0f);
        EXPECT_FLOAT_EQ(p.VertResolution, 381.0f);
        EXPECT_EQ(p.PlaneLayout, 1u);
        EXPECT_EQ(p.PredictorKind, 2);
        EXPECT_TRUE(p.AlphaPresent);
        EXPECT_EQ(p.ChromaSampling, (TByteArray{4, 1}));
        EXPECT_EQ(tiff.YCbCrWeights(), (TFloatArray{0.25f, 0.5f, 0.25f}));
        EXPECT_EQ(p.JPEGTablesUse, 3);
    }
}

TEST(TiffProperties, SchemesCompressionsAndAlpha) {
    const struct {
        std::uint32_t Photometric, Samples;
        TPixelScheme Scheme;
    } schemes[] = {{1, 1, schGray}, {2, 3, schRGB}, {2, 4, schRGBA}, {3, 1, schIndexed}, {4, 1, schUnknown},
                   {5, 4, schCMYK}, {7, 1, schUnknown}, {8, 3, schCIELab}, {9, 3, schCIELab},
                   {10, 3, schCIELab}, {11, 1, schUnknown}};
    for (const auto& s : schemes) {
        TTIFFGraphic tiff;
        ASSERT_TRUE(ReadProps(tiff, OnePixelFile(false, {{262, 3, {s.Photometric}}, {277, 3, {s.Samples}}})));
        EXPECT_EQ(tiff.ImageProperties().PixelScheme, s.Scheme) << s.Photometric;
    }
    const struct {
        std::uint32_t Tag;
        TCompressionKind Kind;
    } kinds[] = {{1, cmpNone},        {2, cmpCCITTHuffman}, {3, cmpCCITTFax3},    {4, cmpCCITTFax4},
                 {5, cmpLZW},         {6, cmpOldJPEG},      {7, cmpJPEG},         {8, cmpDeflate},
                 {32946, cmpDeflate}, {32771, cmpCCITTWordRLE}, {32773, cmpPackBits}, {32809, cmpThunderScan},
                 {34661, cmpJBIG},    {50000, cmpZstd},     {50001, cmpWebP},     {9, cmpUnknown}};
    for (const auto& k : kinds) {
        TTIFFGraphic tiff;
        ASSERT_TRUE(ReadProps(tiff, OnePixelFile(false, {{259, 3, {k.Tag}}})));
        EXPECT_EQ(tiff.ImageProperties().CompressionKind, k.Kind) << k.Tag;
    }
    for (const auto& [extra, alpha] : std::vector<std::pair<std::vector<std::uint32_t>, bool>>{
             {{1}, true}, {{0}, true}, {{3}, false}, {{2, 0}, true}}) {
        TTIFFGraphic tiff;
        ASSERT_TRUE(ReadProps(tiff, OnePixelFile(false, {{338, 3, extra}})));
        EXPECT_EQ(tiff.ImageProperties().AlphaPresent, alpha);
    }
}

TEST(TiffProperties, ListReadersAndTagValues) {
    TTIFFGraphic tiff;
    const Bytes file = OnePixelFile(true, {{300, 3, {2, 1}}, {301, 4, {7, 70000, 3}}, {302, 1, {5, 6, 7, 8, 9}},
                                           {303, 11, {0x3F400000}}, {304, 5, {1, 0}}});
    ASSERT_TRUE(ReadProps(tiff, file));
    TMemoryStream stream(file);
    EXPECT_EQ(tiff.TagCardinalList(stream, 300), (TCardinalArray{2, 1}));
    EXPECT_EQ(tiff.TagCardinalList(stream, 301), (TCardinalArray{7, 70000, 3}));
    EXPECT_EQ(tiff.TagByteList(stream, 301), (TByteArray{7, 0x70, 3}));
    EXPECT_EQ(tiff.TagByteList(stream, 302), (TByteArray{5, 6, 7, 8, 9}));
    EXPECT_EQ(tiff.TagFloatList(stream, 300), (TFloatArray{2, 1}));
    EXPECT_TRUE(tiff.TagCardinalList(stream, 999).empty());
    EXPECT_FLOAT_EQ(tiff.TagRational(stream, 303, 1), 0.75f);
    EXPECT_FLOAT_EQ(tiff.TagRational(stream, 304, 9), 9.0f);  // denominator 0: the default
    EXPECT_FLOAT_EQ(tiff.TagRational(stream, 300, 9), 9.0f);  // two values: the default
    std::uint32_t count = 0;
    EXPECT_EQ(tiff.TagValueAndCount(301, count, 0), 8u + 2u + 7u * 12u + 4u);  // a list gives its offset
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(tiff.TagValue(303, 5), 5u);  // FLOAT is not an integer type
    EXPECT_EQ(tiff.TagValue(999, 5), 5u);
}

TEST(TiffProperties, DirectoryChain) {
    // Two directories; the second is 3 x 2. Index 2 is beyond the chain.
    ByteWriter w;
    w.Text("II").U16LE(42).U32LE(8);
    w.U16LE(2).U16LE(256).U16LE(3).U32LE(1).U32LE(1).U16LE(257).U16LE(3).U32LE(1).U32LE(1).U32LE(38);
    w.U16LE(2).U16LE(256).U16LE(3).U32LE(1).U32LE(3).U16LE(257).U16LE(3).U32LE(1).U32LE(2).U32LE(0);
    Bytes file = w.Data();
    TTIFFGraphic tiff;
    ASSERT_TRUE(ReadProps(tiff, file, 1));
    EXPECT_EQ(tiff.ImageProperties().ImageWidth, 3);
    EXPECT_FALSE(ReadProps(tiff, file, 2));
    // A chain that comes back to its first directory ends.
    SetU32LE(file, 64, 8);
    EXPECT_FALSE(ReadProps(tiff, file, 1000000));
    // Version other than 42 and 43, zero width.
    Bytes other = OnePixelFile(false);
    other[2] = 44;
    EXPECT_FALSE(ReadProps(tiff, other));
    EXPECT_FALSE(ReadProps(tiff, OnePixelFile(false, {{256, 3, {0}}})));
}

// A BigTIFF header and one directory: width 3 as SHORT, height 2 as LONG8, two XResolution
// values inside an entry, and a next-directory offset of 8 bytes; offsetSize is the header's
// byte size of offsets (8 in every valid file).
Bytes BigTiffFile(bool big, unsigned offsetSize = 8) {
    ByteWriter w;
    auto u16 = [&](unsigned v) { big ? w.U16BE(v) : w.U16LE(v); };
    auto u32 = [&](std::uint32_t v) { big ? w.U32BE(v) : w.U32LE(v); };
    auto u64 = [&](std::uint64_t v) {
        big ? (u32(static_cast<std::uint32_t>(v >> 32)), u32(static_cast<std::uint32_t>(v)))
            : (u32(static_cast<std::uint32_t>(v)), u32(static_cast<std::uint32_t>(v >> 32)));
    };
    w.Text(big ? "MM" : "II");
    u16(43), u16(offsetSize), u16(0), u64(16);
    u64(3);
    u16(256), u16(3), u64(1), u16(3), u16(0), u32(0);
    u16(257), u16(16), u64(1), u64(2);
    u16(282), u16(5), u64(1), u32(150), u32(2);
    u64(0);
    return std::move(w).Data();
}

TEST(TiffProperties, BigTiffHeaderAndDirectory) {
    for (bool big : {false, true}) {
        TTIFFGraphic tiff;
        ASSERT_TRUE(ReadProps(tiff, BigTiffFile(big))) << big;
        EXPECT_TRUE(tiff.BigTIFF());
        EXPECT_EQ(tiff.ImageProperties().FormatVersion, 43u);
        EXPECT_EQ(tiff.ImageProperties().ImageWidth, 3);
        EXPECT_EQ(tiff.ImageProperties().ImageHeight, 2);
        EXPECT_FLOAT_EQ(tiff.ImageProperties().HorzResolution, 75.0f);
        EXPECT_FALSE(ReadProps(tiff, BigTiffFile(big), 1));
        TMemoryStream stream(BigTiffFile(big));
        EXPECT_TRUE(TTIFFGraphic::CanLoadStream(stream));
        // Offsets of another size than 8 are not BigTIFF.
        EXPECT_FALSE(ReadProps(tiff, BigTiffFile(big, 4)));
        TMemoryStream odd(BigTiffFile(big, 4));
        EXPECT_FALSE(TTIFFGraphic::CanLoadStream(odd));
    }
    // A directory count no file could hold is a read error, not an allocation.
    Bytes huge = BigTiffFile(false);
    SetU32LE(huge, 20, 0x10000000);
    TTIFFGraphic tiff;
    TMemoryStream stream(huge);
    EXPECT_THROW(tiff.ReadProperties(stream, 0), EReadError);
}

TEST(TiffProperties, CanLoadStream) {
    const Bytes good = OnePixelFile(false);
    auto can = [](Bytes file) {
        TMemoryStream stream(std::move(file));
        stream.SetPosition(0);
        const bool answer = TTIFFGraphic::CanLoadStream(stream);
        EXPECT_EQ(stream.Position(), 0);
        return answer;
    };
    EXPECT_TRUE(can(good));
    EXPECT_TRUE(can(OnePixelFile(true)));
    Bytes bad = good;
    bad[0] = 'I', bad[1] = 'M';
    EXPECT_FALSE(can(bad));
    bad = good;
    SetU32LE(bad, 4, static_cast<std::uint32_t>(good.size()));
    EXPECT_FALSE(can(bad));
    EXPECT_FALSE(can(Bytes(good.begin(), good.begin() + 8)));
}

// ---- loading of hand-built files -----------------------------------------------------------

TEST(TiffLoading, GreyRampsPalettesAndStripRows) {
    // 2 x 3 grey, photometric 1 then 0: the palette runs black to white, then white to black.
    for (std::uint32_t photometric : {1u, 0u}) {
        TiffFile f{false, BasicEntries(2, 3, 8, 1, photometric, 1, 6), {10, 20, 30, 40, 50, 60}, {0}};
        TTIFFGraphic tiff;
        ASSERT_EQ(LoadInto(tiff, BuildTiff(f)).Error, "");
        ASSERT_EQ(tiff.PixelFormat(), pf8bit);
        EXPECT_EQ(tiff.ScanLine(2)[1], 60);
        EXPECT_EQ(tiff.Palette().front().peRed, photometric == 1 ? 0 : 255);
        EXPECT_EQ(tiff.Palette().back().peRed, photometric == 1 ? 255 : 0);
    }
    // StripRows [2] for 5 rows: three strips, the last holding one row of two; StripRows [3, 1, 1].
    for (const std::vector<std::uint32_t>& stripRows : {std::vector<std::uint32_t>{2}, {3, 1, 1}}) {
        auto entries = BasicEntries(1, 5, 8, 1, 1, 32773, 0);
        entries[6] = {278, 4, stripRows};
        const std::vector<std::uint32_t> offsets = stripRows.size() == 1 ? std::vector<std::uint32_t>{0, 3, 6}
                                                                         : std::vector<std::uint32_t>{0, 4, 6};
        const Bytes strips = stripRows.size() == 1 ? Bytes{0x01, 1, 2, 0x01, 3, 4, 0x01, 5, 99}
                                                   : Bytes{0x02, 1, 2, 3, 0x00, 4, 0x00, 5};
        entries[7] = {279, 4, stripRows.size() == 1 ? std::vector<std::uint32_t>{2 + 1, 3, 3} : std::vector<std::uint32_t>{4, 2, 2}};
        TTIFFGraphic tiff;
        const LoadResult r = LoadInto(tiff, BuildTiff({false, entries, strips, offsets}));
        ASSERT_EQ(r.Error, "");
        EXPECT_TRUE(r.Warnings.empty());
        for (int y = 0; y < 5; ++y) EXPECT_EQ(tiff.ScanLine(y)[0], y + 1) << y;
    }
}

// Samples as numbers of a given width, written in either byte order (width 12: packed).
Bytes SampleBytes(unsigned bits, bool big, std::initializer_list<std::uint64_t> values) {
    ByteWriter w;
    if (bits == 12) {
        std::vector<std::uint64_t> v(values);
        v.resize((v.size() + 1) / 2 * 2);
        for (std::size_t i = 0; i < v.size(); i += 2)
            w.U8(static_cast<unsigned>(v[i] >> 4)).U8(static_cast<unsigned>((v[i] & 15) << 4 | v[i + 1] >> 8)).U8(v[i + 1] & 255);
        return std::move(w).Data();
    }
    for (std::uint64_t v : values) {
        if (bits == 8) w.U8(static_cast<unsigned>(v));
        if (bits == 16) big ? w.U16BE(static_cast<unsigned>(v)) : w.U16LE(static_cast<unsigned>(v));
        if (bits == 32) big ? w.U32BE(static_cast<std::uint32_t>(v)) : w.U32LE(static_cast<std::uint32_t>(v));
        if (bits == 64) {
            const auto hi = static_cast<std::uint32_t>(v >> 32), lo = static_cast<std::uint32_t>(v);
            big ? (w.U32BE(hi), w.U32BE(lo)) : (w.U32LE(lo), w.U32LE(hi));
        }
    }
    return std::move(w).Data();
}

std::uint32_t FloatBits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t DoubleBits(double v) { return std::bit_cast<std::uint64_t>(v); }

// One grey row of each sample format against greys worked out by hand: signed integers offset by
// half their range, floats 0.0-1.0 (or SMinSampleValue-SMaxSampleValue) to 0-255 with values
// outside and NaN clamped, half floats including infinity and a subnormal, packed 12-bit values.
TEST(TiffLoading, SampleFormatsMapTo8Bits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* Name;
        unsigned Bits;
        std::uint32_t Format;
        bool Big;
        Bytes Samples;
        std::vector<std::uint8_t> Want;
        std::vector<TiffEntry> Extra = {};
    } cases[] = {
        {"signed8", 8, 2, false, SampleBytes(8, false, {0x80, 0xFF, 0, 0x7F}), {0, 127, 128, 255}},
        {"signed16", 16, 2, false, SampleBytes(16, false, {0x8000, 0xFFFF, 0, 0x7FFF}), {0, 127, 128, 255}},
        {"signed16_big_endian", 16, 2, true, SampleBytes(16, true, {0x8000, 0xFFFF, 0, 0x7FFF}), {0, 127, 128, 255}},
        {"signed32", 32, 2, true, SampleBytes(32, true, {0x80000000u, 0xFFFFFFFFu, 0, 0x7FFFFFFF}), {0, 127, 128, 255}},
        {"unsigned32", 32, 1, false, SampleBytes(32, false, {0, 0x80000000u, 0xFFFFFFFFu}), {0, 128, 255}},
        {"unsigned12", 12, 1, false, SampleBytes(12, false, {0, 4095, 2048, 1}), {0, 255, 128, 0}},
        {"float32", 32, 3, false,
         SampleBytes(32, false, {FloatBits(-1), FloatBits(0), FloatBits(0.5f), FloatBits(1), FloatBits(2), FloatBits(nan)}),
         {0, 0, 128, 255, 255, 0}},
        {"float32_range", 32, 3, true,
         SampleBytes(32, true, {FloatBits(-1), FloatBits(0), FloatBits(0.5f), FloatBits(1), FloatBits(2), FloatBits(nan)}),
         {0, 64, 96, 128, 191, 0},
         {{340, 11, {FloatBits(-1)}}, {341, 11, {FloatBits(3)}}}},
        {"float16", 16, 3, false, SampleBytes(16, false, {0x3C00, 0x3800, 0xBC00, 0x7C00, 0x0001}), {255, 128, 0, 255, 0}},
        {"float64_big_endian", 64, 3, true, SampleBytes(64, true, {DoubleBits(0.25), DoubleBits(1e300)}), {64, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto width = static_cast<std::uint32_t>(c.Want.size());
        auto entries = BasicEntries(width, 1, c.Bits, 1, 1, 1, static_cast<std::uint32_t>(c.Samples.size()));
        entries.push_back({339, 3, {c.Format}});
        entries.insert(entries.end(), c.Extra.begin(), c.Extra.end());
        TTIFFGraphic tiff;
        ASSERT_EQ(LoadInto(tiff, BuildTiff({c.Big, entries, c.Samples, {0}})).Error, "");
        const Bytes got = SurfaceRGB(tiff, 3);
        for (std::size_t x = 0; x < c.Want.size(); ++x) EXPECT_EQ(int{got[3 * x]}, int{c.Want[x]}) << "pixel " << x;
    }
    // Depths nothing maps keep the colour manager's message.
    auto entries = BasicEntries(1, 1, 24, 1, 1, 1, 3);
    TTIFFGraphic tiff;
    EXPECT_EQ(LoadInto(tiff, BuildTiff({false, entries, Bytes(3), {0}})).Error,
              "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
}

TEST(TiffLoading, MissingCompressionAndPlanarTagsTakeTheirDefaults) {
    // 2 x 1 RGB without Compression (259) and PlanarConfiguration (284): uncompressed, chunky.
    auto entries = BasicEntries(2, 1, 8, 3, 2, 1, 6);
    entries.erase(entries.begin() + 3);
    ASSERT_EQ(entries[2].Tag, 258);
    ASSERT_EQ(entries[3].Tag, 262);
    TTIFFGraphic tiff;
    const LoadResult r = LoadInto(tiff, BuildTiff({false, entries, {10, 20, 30, 40, 50, 60}, {0}}));
    ASSERT_EQ(r.Error, "");
    EXPECT_TRUE(r.Warnings.empty());
    EXPECT_EQ(SurfaceRGB(tiff, 3), (Bytes{10, 20, 30, 40, 50, 60}));
}

TEST(TiffLoading, ColourMapsOfAnyLength) {
    // 4-bit palette of 16 colours; then a map of 3 x 300 values for 8-bit indexes, cut to 256
    // colours with its planes where the map puts them.
    for (std::uint32_t colours : {16u, 300u}) {
        const std::uint32_t bits = colours == 16 ? 4 : 8;
        std::vector<std::uint32_t> map(3 * colours);
        for (std::uint32_t i = 0; i < colours; ++i) {
            map[i] = (i % 256) * 257;
            map[colours + i] = 0x1010;
            map[2 * colours + i] = 0xFFFF;
        }
        auto entries = BasicEntries(2, 1, bits, 1, 3, 1, 2);
        entries.push_back({320, 3, map});
        TTIFFGraphic tiff;
        ASSERT_EQ(LoadInto(tiff, BuildTiff({false, entries, {0x57, 0x07}, {0}})).Error, "");
        ASSERT_EQ(tiff.Palette().size(), std::min(colours, 256u));
        const TPaletteEntry& e = tiff.Palette()[7];
        EXPECT_EQ(e.peRed, 7);
        EXPECT_EQ(e.peGreen, 0x10);
        EXPECT_EQ(e.peBlue, 0xFF);
    }
}

TEST(TiffLoading, PredictorOnlyAfterDecompression) {
    // Two RGB pixels: (10, 20, 30) and a difference of (1, 2, 3).
    const Bytes raw{10, 20, 30, 1, 2, 3};
    const Bytes packbits{0x05, 10, 20, 30, 1, 2, 3};
    for (bool compressed : {false, true}) {
        auto entries = BasicEntries(2, 1, 8, 3, 2, compressed ? 32773 : 1, compressed ? 7 : 6);
        entries.push_back({317, 3, {2}});
        TTIFFGraphic tiff;
        ASSERT_EQ(LoadInto(tiff, BuildTiff({false, entries, compressed ? packbits : raw, {0}})).Error, "");
        const std::uint8_t* line = tiff.ScanLine(0);
        EXPECT_EQ(line[3], compressed ? 33 : 3);  // blue of the second pixel
        EXPECT_EQ(line[5], compressed ? 11 : 1);  // red
    }
}

TEST(TiffLoading, DamagedFilesLoadWhatTheyHold) {
    const std::string warning = DamagedDataWarning("TIFF");
    const Bytes rows{1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 4 grey
    struct Case {
        const char* Name;
        std::vector<TiffEntry> Entries;
        Bytes Strips;
        std::vector<std::uint32_t> Offsets;
        std::size_t KeepBytes;    // strip bytes kept in the file (0: all)
        std::vector<int> Column;  // first pixel of each row; -1: blank (white)
    };
    auto entries = [](std::uint32_t compression, std::vector<std::uint32_t> counts) {
        auto e = BasicEntries(2, 4, 8, 1, 1, compression, 0);
        e[6] = {278, 3, {2}};
        e[7] = {279, 4, counts};
        return e;
    };
    const Bytes packed{0x03, 1, 2, 3, 4, 0x03, 5, 6, 7, 8};
    const std::vector<Case> cases = {
        {"uncompressed strip cut short", entries(1, {4, 4}), rows, {0, 4}, 3, {1, 3, -1, -1}},
        {"second strip beyond the end", entries(1, {4, 4}), rows, {0, 4000}, 0, {1, 3, -1, -1}},
        {"one strip missing", entries(1, {4}), rows, {0}, 0, {1, 3, -1, -1}},
        {"fewer byte counts than offsets", entries(32773, {5}), packed, {0, 5}, 0, {1, 3, 5, 7}},
        {"byte count beyond the end", entries(32773, {5, 500}), packed, {0, 5}, 0, {1, 3, 5, 7}},
        // The decoded part of a strip is kept, the rest of the strip reads as zeros.
        {"coded strip cut short", entries(32773, {5, 5}), packed, {0, 5}, 3, {1, 0, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = BuildTiff({false, c.Entries, c.Strips, c.Offsets});
        if (c.KeepBytes) file.resize(file.size() - c.Strips.size() + c.KeepBytes);
        TTIFFGraphic tiff;
        const LoadResult r = LoadInto(tiff, file);
        ASSERT_EQ(r.Error, "");
        EXPECT_EQ(r.Warnings, std::vector<std::string>{warning});
        ASSERT_EQ(tiff.Height(), 4);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(tiff.ScanLine(y)[0], c.Column[y] < 0 ? 255 : c.Column[y]) << y;
    }
}

// The rows a damaged file does not hold are white whatever the photometric and palette: grey
// and bilevel with 0 black or white, a palette whose white is neither its first nor its last
// entry, RGB; strips missing, and an LZW strip that ends early.
TEST(TiffLoading, BlankRowsAreWhiteWhateverThePalette) {
    std::vector<std::uint32_t> colourMap(3 * 16, 0);
    for (std::uint32_t k = 0; k < 3; ++k) colourMap[k * 16 + 5] = 0xFFFF;  // white at index 5
    const struct {
        const char* Name;
        std::uint32_t Bits, Samples, Photometric;
        std::vector<TiffEntry> Extra = {};
    } kinds[] = {
        {"grey8_black_is_zero", 8, 1, 1}, {"grey8_white_is_zero", 8, 1, 0}, {"bilevel_white_is_zero", 1, 1, 0},
        {"bilevel_black_is_zero", 1, 1, 1}, {"grey4_white_is_zero", 4, 1, 0}, {"rgb8", 8, 3, 2},
        {"palette4", 4, 1, 3, {{320, 3, colourMap}}},
    };
    for (const auto& kind : kinds)
        for (bool lzw : {false, true}) {
            SCOPED_TRACE(std::string(kind.Name) + (lzw ? " lzw cut" : " strip missing"));
            // 8 x 4 pixels in strips of two rows; only the first strip is in the file, whole or
            // as an LZW stream that ends after one row.
            const std::uint32_t rowBytes = (8 * kind.Bits * kind.Samples + 7) / 8;
            Bytes strip;
            if (lzw) {
                std::vector<LzwCode> codes{{256, 9}};
                for (std::uint32_t i = 0; i < rowBytes; ++i) codes.push_back({0, 9});
                strip = PackCodes(codes, false);
            } else {
                strip.assign(2 * std::size_t{rowBytes}, 0);
            }
            auto entries = BasicEntries(8, 4, kind.Bits, kind.Samples, kind.Photometric, lzw ? 5 : 1,
                                        static_cast<std::uint32_t>(strip.size()));
            entries[6] = {278, 3, {2}};
            entries.insert(entries.end(), kind.Extra.begin(), kind.Extra.end());
            TTIFFGraphic tiff;
            const LoadResult r = LoadInto(tiff, BuildTiff({false, entries, strip, {0}}));
            ASSERT_EQ(r.Error, "");
            EXPECT_EQ(r.Warnings.size(), 1u);
            const Bytes rgb = SurfaceRGB(tiff, 3);
            for (std::size_t row = lzw ? 1 : 2; row < 4; ++row)
                for (std::size_t i = row * 24; i < (row + 1) * 24; ++i) ASSERT_EQ(int{rgb[i]}, 255) << "row " << row;
        }
}

// An LZW strip that ends early after a whole one, 8-bit RGB with the predictor: the rest of its
// row reads as zero differences, not as the bytes the strip before left behind.
TEST(TiffLoading, LzwStripEndingEarlyAfterAWholeOne) {
    const Bytes whole = PackCodes({{256, 9}, {10, 9}, {20, 9}, {30, 9}, {1, 9}, {1, 9}, {1, 9}, {257, 9}});
    const Bytes cut = PackCodes({{256, 9}, {40, 9}, {50, 9}});
    auto e = BasicEntries(2, 2, 8, 3, 2, 5, 0);
    e[6] = {278, 4, {1}};
    e[7] = {279, 4, {static_cast<std::uint32_t>(whole.size()), static_cast<std::uint32_t>(cut.size())}};
    e.push_back({317, 3, {2}});
    Bytes strips = whole;
    strips.insert(strips.end(), cut.begin(), cut.end());
    TTIFFGraphic tiff;
    const LoadResult r = LoadInto(tiff, BuildTiff({false, e, strips, {0, static_cast<std::uint32_t>(whole.size())}}));
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Warnings, std::vector<std::string>{DamagedDataWarning("TIFF")});
    EXPECT_EQ(SurfaceRGB(tiff, 3), (Bytes{10, 20, 30, 11, 21, 31, 40, 50, 0, 40, 50, 0}));
}

// LZW and fax blocks that end early or hold codes that cannot be, tiles and planes the file does
// not hold: the rows decoded are kept, the rest stays blank, and the damaged-data warning is
// given once. A tile far larger than the file is refused.
TEST(TiffLoading, DamagedBlocksOfTheNewCodingsAndLayouts) {
    const std::string warning = DamagedDataWarning("TIFF");
    // 4 x 1 grey strips.
    auto lzw = [](const Bytes& strip) {
        return BuildTiff({false, BasicEntries(4, 1, 8, 1, 1, 5, static_cast<std::uint32_t>(strip.size())), strip, {0}});
    };
    // 4 x 1 grey strips of Zstandard (wider for size above 4): a frame of 1, 2, 3, 4 and then
    // size - 4 more bytes, whole for size 4, else cut to size bytes.
    auto zstd = [](std::size_t size) {
        Bytes raw{1, 2, 3, 4};
        if (size > 4) raw.resize(size, 7);
        Bytes frame(ZSTD_compressBound(raw.size()));
        frame.resize(ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 1));
        frame.resize(size == 4 ? frame.size() : std::min(frame.size() - 1, size));
        auto e = BasicEntries(size > 4 ? static_cast<std::uint32_t>(size) : 4, 1, 8, 1, 1, 50000,
                              static_cast<std::uint32_t>(frame.size()));
        return BuildTiff({false, e, frame, {0}});
    };
    // 1 x 1 RGB whose WebP strip holds no image.
    const Bytes webp = BuildTiff({false, BasicEntries(1, 1, 8, 3, 2, 50001, 4), {'R', 'I', 'F', 'F'}, {0}});
    // 8 x 2 bilevel, 0 white, group 4.
    auto g4 = [](const std::string& bits) {
        const Bytes strip = BitBytes(bits);
        return BuildTiff({false, BasicEntries(8, 2, 1, 1, 0, 4, static_cast<std::uint32_t>(strip.size())), strip, {0}});
    };
    // 20 x 4 grey (or RGB, each sample alike) in tiles of 16 x 16 (two across), uncompressed
    // unless compression says so: the left tile holds 10 + x, the right one 100 + x.
    auto tiled = [](std::vector<std::uint32_t> offsets, std::vector<std::uint32_t> counts, std::uint32_t compression = 1,
                    Bytes tiles = {}, std::uint32_t samples = 1) {
        if (tiles.empty())
            for (int t = 0; t < 2; ++t)
                for (std::uint32_t i = 0; i < 256 * samples; ++i)
                    tiles.push_back(static_cast<std::uint8_t>((t ? 100 : 10) + i / samples % 16));
        auto e = BasicEntries(20, 4, 8, samples, samples == 3 ? 2 : 1, compression, 0);
        e.resize(6);  // no RowsPerStrip, no StripByteCounts
        e.push_back({322, 3, {16}});
        e.push_back({323, 3, {16}});
        e.push_back({325, 4, counts});
        return BuildTiff({false, e, tiles, offsets, 324});
    };
    // 2 x 1 RGB in separate planes, one strip each: red 1, 2; green 3, 4; blue 5, 6.
    auto planes = [](std::vector<std::uint32_t> offsets) {
        auto e = BasicEntries(2, 1, 8, 3, 2, 1, 0);
        e[7] = {279, 4, {2, 2, 2}};
        e.push_back({284, 3, {2}});
        return BuildTiff({false, e, {1, 2, 3, 4, 5, 6}, offsets});
    };
    const struct {
        const char* Name;
        Bytes File;
        std::vector<int> Row;  // first row
        std::string Warning;
    } cases[] = {
        {"LZW: code beyond the next free entry", lzw(PackCodes({{256, 9}, {65, 9}, {300, 9}, {66, 9}, {257, 9}})),
         {65, 0, 0, 0}, warning},
        {"LZW: stream cut short", lzw(PackCodes({{256, 9}, {1, 9}, {2, 9}})), {1, 2, 0, 0}, warning},
        {"LZW: first code a table entry", lzw(PackCodes({{256, 9}, {258, 9}, {257, 9}})), {255, 255, 255, 255}, warning},
        {"LZW: whole stream", lzw(PackCodes({{256, 9}, {1, 9}, {2, 9}, {258, 9}, {257, 9}})), {1, 2, 1, 2}, ""},
        {"Zstandard: whole frame", zstd(4), {1, 2, 3, 4}, ""},
        // zstd hands out a block only once it is whole; rows no block reached stay blank (white).
        {"Zstandard: frame cut short", zstd(9), {255, 255, 255, 255}, warning},
        {"Zstandard: no frame", BuildTiff({false, BasicEntries(4, 1, 8, 1, 1, 50000, 3), {1, 2, 3}, {0}}),
         {255, 255, 255, 255}, warning},
        {"WebP: strip that is no image", webp, {255, 255, 255}, warning},
        {"group 4: invalid code in the second row", g4("001 0111 011 1 0000001 000"), {0x3C}, warning},
        {"group 4: data ends after the first row", g4("001 0111 011 1"), {0x3C}, warning},
        {"tile beyond the end of the file", tiled({0, 4000}, {256, 256}), {10, 11, 12, 13}, warning},
        {"fewer tile offsets than tiles", tiled({0}, {256, 256}), {10, 11, 12, 13}, warning},
        // The second tile (PackBits) takes the rest of the file.
        {"fewer tile byte counts than tiles", tiled({0, 4}, {4}, 32773, {0x81, 10, 0x81, 20, 0x81, 30, 0x81, 40}),
         {10, 10, 10, 10}, warning},
        {"LZW tile ending early, the next one counting past the end", tiled({0, 4}, {4, 900}, 5, PackCodes({{256, 9}, {7, 9}, {257, 9}})),
         {7, 0, 0, 0}, warning},
        {"separate planes: blue plane missing", planes({0, 2}), {1, 3, 0}, warning},
        {"separate planes: blue plane beyond the end", planes({0, 2, 5000}), {1, 3, 0}, warning},
        {"separate planes: whole", planes({0, 2, 4}), {1, 3, 5}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTIFFGraphic tiff;
        const LoadResult r = LoadInto(tiff, c.File);
        ASSERT_EQ(r.Error, "");
        EXPECT_EQ(r.Warnings, c.Warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Warning});
        if (tiff.PixelFormat() == pf24bit) {
            const Bytes rgb = SurfaceRGB(tiff, 3);
            for (std::size_t i = 0; i < c.Row.size(); ++i) EXPECT_EQ(rgb[i], c.Row[i]) << i;
        } else {
            for (std::size_t i = 0; i < c.Row.size(); ++i) EXPECT_EQ(tiff.ScanLine(0)[i], c.Row[i]) << i;
        }
    }
    // The right half of the tiled picture stays blank (white) where its tile is missing, grey
    // or RGB.
    for (std::uint32_t samples : {1u, 3u}) {
        SCOPED_TRACE(samples);
        const std::uint32_t tileBytes = 256 * samples;
        TTIFFGraphic tiff;
        LoadInto(tiff, tiled({0, 4000}, {tileBytes, tileBytes}, 1, {}, samples));
        const Bytes rgb = SurfaceRGB(tiff, 3);
        const std::size_t row3 = 3 * 20 * 3;
        EXPECT_EQ(rgb[row3 + 15 * 3 + 2], 25);
        for (std::size_t i = row3 + 16 * 3; i < rgb.size(); ++i) EXPECT_EQ(rgb[i], 255) << i;
        TTIFFGraphic whole;
        ASSERT_EQ(LoadInto(whole, tiled({0, tileBytes}, {tileBytes, tileBytes}, 1, {}, samples)).Error, "");
        EXPECT_EQ(SurfaceRGB(whole, 3)[row3 + 19 * 3], 103);
    }

    // A tile of 100000 x 100000 pixels in a file of a few hundred bytes.
    auto e = BasicEntries(20, 4, 8, 1, 1, 1, 0);
    e.resize(6);
    e.push_back({322, 4, {100000}});
    e.push_back({323, 4, {100000}});
    e.push_back({325, 4, {16}});
    TTIFFGraphic huge;
    EXPECT_EQ(LoadInto(huge, BuildTiff({false, e, Bytes(16), {0}, 324})).Error, kInvalidTiff);
}

TEST(TiffLoading, HeaderErrors) {
    const struct {
        const char* Name;
        Bytes File;
        std::string Error;
    } cases[] = {
        {"zero height", BuildTiff({false, BasicEntries(1, 0, 8, 1, 1, 1, 1), {0}, {0}}), kInvalidTiff},
        {"version 44", [] {
             Bytes f = OnePixelFile(false);
             f[2] = 44;
             return f;
         }(), kInvalidTiff},
        {"BigTIFF directory beyond the end", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0},
         "Stream read error"},
        {"directory beyond the end", Bytes{'I', 'I', 42, 0, 0xFF, 0, 0, 0}, "Stream read error"},
        {"colour map beyond the end", BuildTiff({false, [] {
             auto e = BasicEntries(1, 1, 8, 1, 3, 1, 1);
             e.push_back({320, 3, std::vector<std::uint32_t>(768)});
             return e;
         }(), {0}, {0}}), ""},
        {"a picture far larger than its file", BuildTiff({false, BasicEntries(1000000, 1000000, 8, 1, 1, 1, 1), {0}, {0}}),
         kInvalidTiff},
        // Without StripOffsets (or TileOffsets) the file holds no pixels, however tall it says it is.
        {"no strip offsets", BuildTiff({false, BasicEntries(13, 800000, 8, 1, 1, 1, 16), Bytes(16), {}}), kInvalidTiff},
        {"no tile offsets", [] {
             auto e = BasicEntries(20, 4, 8, 1, 1, 1, 0);
             e.resize(6);
             e.push_back({322, 4, {16}});
             e.push_back({323, 4, {16}});
             return BuildTiff({false, e, Bytes(16), {}});
         }(), kInvalidTiff},
        {"sixteen samples of 16 bits", BuildTiff({false, BasicEntries(1, 1, 16, 16, 1, 1, 1), {0}, {0}}),
         "Sample count per pixel does not correspond to the given color scheme."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = c.File;
        std::string expected = c.Error;
        if (std::string(c.Name) == "colour map beyond the end") {
            file.resize(file.size() - 1000);
            expected = "Stream read error";
        }
        TTIFFGraphic tiff;
        EXPECT_EQ(LoadInto(tiff, file).Error, expected);
    }
}

TEST(TiffLoading, MutatedFilesFailCleanly) {
    REQUIRE_TOOL("/usr/bin/tiffcp");
    TempDir dir;
    RunChecked("cd " + ShellQuote(dir.Path()) + " && convert -size 9x7 -seed 1 plasma:fractal -depth 8 rgb.ppm && "
               "convert rgb.ppm -compress none a.tif && tiffcp -c zip:2 -r 3 a.tif b.tif && "
               "tiffcp -c jpeg -r 8 a.tif c.tif && convert rgb.ppm -monochrome m.pbm && convert m.pbm -compress none m.tif && tiffcp -c g3:1d m.tif d.tif && "
               "convert rgb.ppm -colors 5 -type palette -compress rle e.tif && tiffcp -c lzw:2 -t -w 16 -l 16 a.tif f.tif && "
               "tiffcp -c g4 m.tif g.tif && tiffcp -c lzw -p separate -r 2 a.tif h.tif && "
               "tiffcp -c g3:2d -t -w 16 -l 16 m.tif i.tif && tiffcp -c zstd:2 -r 3 a.tif j.tif && "
               "tiffcp -c webp -r 4 a.tif k.tif && tiffcp -c jpeg:r -r 8 a.tif l.tif");
    std::vector<Bytes> seeds;
    for (const char* name : {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif", "f.tif", "g.tif", "h.tif", "i.tif", "j.tif",
                             "k.tif", "l.tif"})
        seeds.push_back(ReadBytes(dir / name));
    ForEachCorruptedCopy(seeds, {.RngSeed = 14, .Rounds = 300, .MaxEdits = 4}, [](const DamagedCopy& copy) {
        TTIFFGraphic tiff;
        TWarningScope quiet([](std::string_view) {});
        TMemoryStream stream(copy.File);
        try {
            tiff.LoadFromStream(stream);
        } catch (const Exception&) {
        }
    });
}

// ---- EPS ------------------------------------------------------------------------------------

Bytes EpsFile(const Bytes& tiff, std::uint32_t tiffOffset, std::uint32_t tiffLength, std::uint32_t signature = 0xC6D3D0C5) {
    ByteWriter w;
    w.U32LE(signature).U32LE(30).U32LE(10).U32LE(0).U32LE(0).U32LE(tiffOffset).U32LE(tiffLength).U16LE(0xFFFF);
    if (tiffOffset >= w.Size() + 10) w.Text("%!PS-Adobe");
    if (tiffOffset > w.Size()) w.Fill(tiffOffset - w.Size(), ' ');
    w.Append(tiff);
    return std::move(w).Data();
}

TEST(EpsReader, LoadsTheTiffSection) {
    const Bytes tiff = BuildTiff({false, BasicEntries(2, 1, 8, 1, 1, 1, 2), {40, 200}, {0}});
    for (std::uint32_t length : {static_cast<std::uint32_t>(tiff.size()), 0u}) {
        const Bytes eps = EpsFile(tiff, 1000, length);
        TMemoryStream stream(eps);
        EXPECT_EQ(TEPSGraphic::CanLoadStream(stream), length > 0);
        TEPSGraphic graphic;
        ASSERT_EQ(LoadInto(graphic, eps).Error, "");
        ASSERT_EQ(graphic.Width(), 2);
        EXPECT_EQ(graphic.ScanLine(0)[1], 200);
    }
    TEPSGraphic graphic;
    EXPECT_EQ(LoadInto(graphic, EpsFile(tiff, 100, 50, 0xC6D3D0C4)).Error,
              "Cannot load image. Invalid or unexpected EPS image format.");
    TMemoryStream stream(EpsFile(tiff, 30, 50));
    EXPECT_FALSE(TEPSGraphic::CanLoadStream(stream));  // the TIFF section must lie behind the header
}

// ---- whole conversions ----------------------------------------------------------------------

// Element i of an out-of-line SHORT or LONG list of a little-endian file (libtiff writes
// strip lists as SHORT when their values fit).
void SetListValue(Bytes& file, const TTIFFDirEntry& entry, std::size_t i, std::uint32_t value) {
    if (entry.FieldType == ftShort)
        SetU16LE(file, entry.ValueOrOffset + 2 * i, value);
    else
        SetU32LE(file, entry.ValueOrOffset + 4 * i, value);
}

CommandResult Hush(const TempDir& dir, const std::string& in, const std::string& out) {
    return RunCommand({QUORVIX_HUSH, "-i", in, "-o", "./" + out}, {.Directory = dir.Path()});
}

TEST(TiffConversion, TifFaxAndEpsToBmp) {
    REQUIRE_TOOL("/usr/bin/tiffcp");
    REQUIRE_TOOL(kIdentify);
    TempDir dir;
    RunChecked("cd " + ShellQuote(dir.Path()) + " && " + kSources +
               " && tiffcp -c zip:2 rgb.tif in.tif && tiffcp -c g3:1d bw.tif in.fax");
    const Bytes tiff = ReadBytes(dir / "in.tif");
    dir.Write("in.eps", EpsFile(tiff, 64, static_cast<std::uint32_t>(tiff.size())));
    for (const auto& [in, reference] : {std::pair{"in.tif", "rgb.ppm"}, {"in.fax", "bw.pbm"}, {"in.eps", "rgb.ppm"}}) {
        SCOPED_TRACE(in);
        const std::string out = std::string(in) + ".bmp";
        const CommandResult r = Hush(dir, in, out);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        const CommandResult ae = RunCommand({"/usr/bin/compare", "-metric", "AE", dir / reference, dir / out, "null:"});
        EXPECT_EQ(ae.Err, "0");
    }
}

TEST(TiffConversion, TiledFileConvertsAndTruncatedFileWarns) {
    REQUIRE_TOOL("/usr/bin/tiffcp");
    TempDir dir;
    RunChecked("cd " + ShellQuote(dir.Path()) + " && " + kSources +
               " && tiffcp -c lzw:2 -t -w 16 -l 16 rgb.tif tiled.tif && tiffcp -c packbits -r 4 rgb.tif strips.tif");
    const CommandResult tiled = Hush(dir, "tiled.tif", "tiled.bmp");
    EXPECT_EQ(tiled.Status, 0) << tiled.Err;
    EXPECT_EQ(tiled.Err, "");
    EXPECT_EQ(RunCommand({"/usr/bin/compare", "-metric", "AE", dir / "rgb.ppm", dir / "tiled.bmp", "null:"}).Err, "0");

    Bytes cut = ReadBytes(dir / "strips.tif");
    // libtiff writes the strips first and the directory last: drop the bytes of the last strips
    // by pointing their offsets past the end instead of cutting the directory away.
    TTIFFGraphic probe;
    TMemoryStream probeStream(cut);
    ASSERT_TRUE(probe.ReadProperties(probeStream, 0));
    const auto index = probe.FindTag(273);
    ASSERT_TRUE(index);
    SetListValue(cut, probe.Directory()[*index], 5, 0xFFFF);
    dir.Write("cut.tif", cut);
    const CommandResult damaged = Hush(dir, "cut.tif", "cut.bmp");
    EXPECT_EQ(damaged.Status, 0);
    EXPECT_EQ(damaged.Err, "Warning: " + DamagedDataWarning("TIFF") + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "cut.bmp"));
}


TEST(TiffConversion, JpegStripThatEndsEarlyGivesOneWarningLine) {
    REQUIRE_TOOL("/usr/bin/tiffcp");
    TempDir dir;
    RunChecked("cd " + ShellQuote(dir.Path()) + " && " + kSources + " && tiffcp -c jpeg -r 16 rgb.tif jpeg.tif");
    Bytes file = ReadBytes(dir / "jpeg.tif");
    TTIFFGraphic probe;
    TMemoryStream probeStream(file);
    ASSERT_TRUE(probe.ReadProperties(probeStream, 0));
    const auto index = probe.FindTag(279);
    ASSERT_TRUE(index);
    // Halve the first strip's byte count (SHORT or LONG values, out of line for three strips).
    const TTIFFDirEntry& counts = probe.Directory()[*index];
    ASSERT_EQ(counts.ValueCount, 3u);
    const std::uint32_t first = counts.FieldType == ftShort ? GetU16LE(file, counts.ValueOrOffset)
                                                            : GetU32LE(file, counts.ValueOrOffset);
    SetListValue(file, counts, 0, first / 2);
    dir.Write("cut.tif", file);
    const CommandResult r = Hush(dir, "cut.tif", "cut.bmp");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "Warning: JPEG decompression error. Unexpected end of input.\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "cut.bmp"));
}

} // namespace
