// The readers of today's formats (WebP, HEIC/AVIF, JPEG XL, JPEG 2000, MPO): files written by each
// format's own Debian encoder read against its own decoder, the metadata they carry read back
// against exiftool, and damaged, cut and oversized files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/RoridedUv.h"
#include "platform/ByteOrder.h"
#include "platform/ExifBlock.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/PictureSize.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::RawImage;
using test::TempDir;

using MakeReader = std::unique_ptr<TBitmap> (*)();
template <class Reader>
std::unique_ptr<TBitmap> Make() {
    return std::make_unique<Reader>();
}

// Runs a shell text with DIR set to dir (and the oracle tools on PATH as Debian installs them).
std::string RunIn(const TempDir& dir, const std::string& command) {
    return test::RunChecked("DIR=" + test::ShellQuote(dir.Path()) + "; cd \"$DIR\"; " + command);
}

// Every tool a command names, for skipping when one is missing.
bool HaveTools(const std::vector<std::string>& tools) {
    for (const std::string& tool : tools)
        if (!test::HaveTool("/usr/bin/" + tool)) return false;
    return true;
}

// The source pictures of the commands, in DIR: src.png (37 x 23 colour noise with a flat
// rectangle), srca.png (the same, alpha growing from left to right), src16.png (16-bit),
// grey.pgm, and the PPM of src.
void MakeSources(const TempDir& dir) {
    RunIn(dir, std::string(test::kConvert) +
                 " -size 37x23 -seed 7 plasma:fractal -fill '#203040' -draw 'rectangle 2,3 30,8' -alpha off pic.miff"
                 " && convert pic.miff -depth 8 src.png && convert pic.miff -depth 8 src.ppm"
                 " && convert pic.miff -depth 16 src16.png && convert pic.miff -depth 16 src16.ppm"
                 " && convert pic.miff -colorspace gray -depth 8 grey.pgm"
                 " && convert pic.miff -alpha set -channel A -fx 'i/w' +channel -depth 8 srca.png");
}

// ---- reads against each format's own decoder --------------------------------------------------

struct OwnDecoderCase {
    const char* Name;
    std::vector<std::string> Tools;
    const char* Encode;  // writes the file "in" (any extension) from the sources in DIR
    const char* Decode;  // writes out.png (or out.pam) from the file "in"
    MakeReader Reader;
    TPixelFormat Format;
    int Channels;        // 4: alpha compared too
    int Tolerance;       // largest difference allowed in any sample
};

std::string CaseName(const testing::TestParamInfo<OwnDecoderCase>& info) { return info.param.Name; }

class OwnDecoder : public testing::TestWithParam<OwnDecoderCase> {};

TEST_P(OwnDecoder, ReadsLikeTheFormatsOwnDecoder) {
    const OwnDecoderCase& c = GetParam();
    if (!HaveTools(c.Tools)) GTEST_SKIP() << "encoder or decoder not installed";
    const TempDir dir;
    MakeSources(dir);
    RunIn(dir, c.Encode);
    RunIn(dir, c.Decode);
    const std::string decoded = std::filesystem::exists(dir / "out.pam") ? dir / "out.pam" : dir / "out.png";
    const auto want = test::MagickDecode(decoded, {.Channels = c.Channels});
    ASSERT_TRUE(want);
    const std::unique_ptr<TBitmap> reader = c.Reader();
    const test::LoadOutcome outcome = test::LoadBytes(*reader, test::ReadBytes(dir / "in"));
    ASSERT_EQ(outcome.Error, "");
    EXPECT_TRUE(outcome.Warnings.empty());
    EXPECT_EQ(reader->PixelFormat(), c.Format);
    EXPECT_EQ(reader->Metadata().Alpha, c.Format == pf32bit ? TAlphaKind::Full : TAlphaKind::None);
    EXPECT_EQ(reader->Metadata().Orientation, 1);
    EXPECT_EQ(test::FirstDifference(test::SurfacePixels(*reader, c.Channels), *want, c.Tolerance), "");
}

// Decoding with the same library is exact; AVIF's own decoder (libavif) turns YUV to RGB with its
// own rounding, so it may differ by one step; 16-bit samples brought to 8 bits round at the half
// step the other way than ImageMagick does; the JPEG 2000 sYCC case upsamples chroma by
// repetition as OpenJPEG's tool does, but turns YCC to RGB with its own rounding.
const OwnDecoderCase kOwnDecoderCases[] = {
    {"WebPLossy", {"cwebp", "dwebp"}, "cwebp -quiet -q 80 src.png -o in", "dwebp -quiet in -o out.png",
     Make<TWebPGraphic>, pf24bit, 3, 0},
    {"WebPLossyAlpha", {"cwebp", "dwebp"}, "cwebp -quiet -q 80 -alpha_q 70 srca.png -o in",
     "dwebp -quiet -pam in -o out.pam", Make<TWebPGraphic>, pf32bit, 4, 0},
    {"WebPLosslessAlpha", {"cwebp", "dwebp"}, "cwebp -quiet -lossless -exact srca.png -o in",
     "dwebp -quiet -pam in -o out.pam", Make<TWebPGraphic>, pf32bit, 4, 0},
    {"WebPAnimationFirstFrame", {"img2webp", "cwebp", "dwebp"},
     "img2webp -lossless src.png -d 80 srca.png -o in >/dev/null 2>&1 && cwebp -quiet -lossless src.png -o first.webp",
     "dwebp -quiet first.webp -o out.png", Make<TWebPGraphic>, pf24bit, 3, 0},
    {"Heic", {"heif-enc", "heif-convert"}, "heif-enc -q 80 src.png -o in.heic >/dev/null && mv in.heic in",
     "cp in in.heic && heif-convert in.heic out.png >/dev/null", Make<THeifGraphic>, pf24bit, 3, 0},
    // 8-bit HEIF arrives as separate colour planes, deeper HEIF interleaved: exact against
    // heif-convert whatever the chroma format, range and matrix of the file (10-bit: its 16-bit
    // PNG brought to 8 bits, the rounding named below).
    {"HeicAlpha444", {"heif-enc", "heif-convert"},
     "heif-enc -q 80 -p chroma=444 srca.png -o in.heic >/dev/null && mv in.heic in",
     "cp in in.heic && heif-convert in.heic out.png >/dev/null", Make<THeifGraphic>, pf32bit, 4, 0},
    {"Heic422LimitedBt709", {"heif-enc", "heif-convert"},
     "heif-enc -q 80 -p chroma=422 --matrix_coefficients=1 --full_range_flag=0 src.png -o in.heic >/dev/null"
     " && mv in.heic in",
     "cp in in.heic && heif-convert in.heic out.png >/dev/null", Make<THeifGraphic>, pf24bit, 3, 0},
    {"HeicGrey", {"heif-enc", "heif-convert"}, "convert grey.pgm grey.png && heif-enc -q 80 grey.png -o in.heic >/dev/null"
     " && mv in.heic in", "cp in in.heic && heif-convert in.heic out.png >/dev/null", Make<THeifGraphic>, pf24bit, 3, 0},
    {"Heic10BitAlpha", {"heif-enc", "heif-convert"},
     "convert srca.png -define png:bit-depth=16 srca16.png && heif-enc -b 10 -q 80 srca16.png -o in.heic >/dev/null"
     " && mv in.heic in",
     "cp in in.heic && heif-convert in.heic out.png >/dev/null", Make<THeifGraphic>, pf32bit, 4, 1},
    {"AvifLimitedBt709", {"avifenc", "heif-convert"},
     "avifenc --min 10 --max 20 -r limited --cicp 1/13/1 src.png in.avif >/dev/null && mv in.avif in",
     "cp in in.avif && heif-convert in.avif out.png >/dev/null", Make<THeifGraphic>, pf24bit, 3, 0},
    {"AvifAlpha", {"avifenc", "avifdec"}, "avifenc --min 10 --max 20 srca.png in.avif >/dev/null && mv in.avif in",
     "cp in in.avif && avifdec -d 8 in.avif out.png >/dev/null", Make<THeifGraphic>, pf32bit, 4, 1},
    {"Avif10Bit", {"avifenc", "avifdec"}, "avifenc -d 10 --min 10 --max 20 src16.png in.avif >/dev/null && mv in.avif in",
     "cp in in.avif && avifdec -d 8 in.avif out.png >/dev/null", Make<THeifGraphic>, pf24bit, 3, 1},
    {"JxlLossless", {"cjxl", "djxl"}, "cjxl -d 0 src.png in.jxl >/dev/null 2>&1 && mv in.jxl in",
     "djxl in out.png >/dev/null 2>&1", Make<TJpegXlGraphic>, pf24bit, 3, 0},
    {"JxlLossyAlpha", {"cjxl", "djxl"}, "cjxl -d 1 srca.png in.jxl >/dev/null 2>&1 && mv in.jxl in",
     "djxl in out.png >/dev/null 2>&1", Make<TJpegXlGraphic>, pf32bit, 4, 0},
    {"JxlRecompressedJpeg", {"cjxl", "djxl"},
     "convert src.png -quality 85 src.jpg && cjxl src.jpg in.jxl >/dev/null 2>&1 && mv in.jxl in",
     "djxl in out.png >/dev/null 2>&1", Make<TJpegXlGraphic>, pf24bit, 3, 0},
    {"Jp2Rgb8", {"opj_compress", "opj_decompress"}, "opj_compress -i src.ppm -o in.jp2 -n 3 >/dev/null && mv in.jp2 in",
     "cp in in.jp2 && opj_decompress -i in.jp2 -o out.png >/dev/null", Make<TJpeg2000Graphic>, pf24bit, 3, 0},
    {"J2kRgb16", {"opj_compress", "opj_decompress"},
     "opj_compress -i src16.ppm -o in.j2k -n 3 -r 8 >/dev/null && mv in.j2k in",
     "cp in in.j2k && opj_decompress -i in.j2k -o out.png >/dev/null", Make<TJpeg2000Graphic>, pf24bit, 3, 1},
    {"Jp2Grey", {"opj_compress", "opj_decompress"}, "opj_compress -i grey.pgm -o in.jp2 -n 3 >/dev/null && mv in.jp2 in",
     "cp in in.jp2 && opj_decompress -i in.jp2 -o out.png >/dev/null", Make<TJpeg2000Graphic>, pf8bit, 3, 0},
    {"Jp2Rgba", {"opj_compress", "opj_decompress"}, "opj_compress -i srca.png -o in.jp2 -n 3 >/dev/null && mv in.jp2 in",
     "cp in in.jp2 && opj_decompress -i in.jp2 -o out.png >/dev/null", Make<TJpeg2000Graphic>, pf32bit, 4, 0},
    // Luma at full size, both chroma planes halved each way: raw planes of 38 x 24 (even sizes).
    {"J2kSubsampledYcc", {"opj_compress", "opj_decompress"},
     "convert src.ppm -resize '38x24!' -colorspace YCbCr -separate -depth 8 gray:p%d.raw"
     " && convert -size 38x24 -depth 8 gray:p1.raw -resize 19x12 gray:cb.raw"
     " && convert -size 38x24 -depth 8 gray:p2.raw -resize 19x12 gray:cr.raw && cat p0.raw cb.raw cr.raw >ycc.raw"
     " && opj_compress -i ycc.raw -o in.j2k -F 38,24,3,8,u@1x1:2x2:2x2 -mct 0 -n 2 -r 1 >/dev/null && mv in.j2k in",
     "cp in in.j2k && opj_decompress -i in.j2k -o out.png >/dev/null", Make<TJpeg2000Graphic>, pf24bit, 3, 1},
};

INSTANTIATE_TEST_SUITE_P(Files, OwnDecoder, testing::ValuesIn(kOwnDecoderCases), CaseName);

// ---- metadata ---------------------------------------------------------------------------------

struct MetadataCase {
    const char* Name;
    std::vector<std::string> Tools;
    const char* Encode;  // writes "in" from tagged.png (EXIF orientation 6, XMP title, Adobe RGB profile)
    MakeReader Reader;
    bool OrientationFromExif;  // the reader hands on the EXIF orientation (else the library turned the rows)
};

std::string MetadataName(const testing::TestParamInfo<MetadataCase>& info) { return info.param.Name; }

class CarriedMetadata : public testing::TestWithParam<MetadataCase> {};

// The profile, the EXIF block and the XMP packet arrive as exiftool reads them from the file.
TEST_P(CarriedMetadata, ProfileExifAndXmpAsExiftoolReadsThem) {
    const MetadataCase& c = GetParam();
    std::vector<std::string> tools = c.Tools;
    tools.push_back("exiftool");
    const std::string profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    if (!HaveTools(tools) || !std::filesystem::exists(profile)) GTEST_SKIP() << "tools or profile missing";
    const TempDir dir;
    MakeSources(dir);
    RunIn(dir, "convert src.png -profile " + profile + " tagged.png && exiftool -q -overwrite_original -Orientation=6 -n "
             "-XMP-dc:Title=Quorvix tagged.png >/dev/null 2>&1; " + c.Encode);
    const std::unique_ptr<TBitmap> reader = c.Reader();
    const test::LoadOutcome outcome = test::LoadBytes(*reader, test::ReadBytes(dir / "in"));
    ASSERT_EQ(outcome.Error, "");
    EXPECT_TRUE(outcome.Warnings.empty());
    const TPictureMetadata& m = reader->Metadata();

    EXPECT_EQ(m.IccProfile, test::ReadBytes(profile));
    const Bytes exif = test::AsBytes(RunIn(dir, "exiftool -b -EXIF in"));
    ASSERT_FALSE(exif.empty());
    EXPECT_EQ(m.Exif, exif);
    EXPECT_NE(m.Xmp.find("Quorvix"), std::string::npos);
    const auto summary = ReadExifSummary(m.Exif);
    ASSERT_TRUE(summary);
    if (!c.OrientationFromExif) {
        EXPECT_EQ(m.Orientation, 1);  // never turned twice
    } else if (summary->Orientation != 0) {
        EXPECT_EQ(m.Orientation, 6);
    }
}

const MetadataCase kMetadataCases[] = {
    // cwebp takes the metadata of a JPEG source.
    {"WebP", {"cwebp"}, "convert tagged.png -quality 90 tagged.jpg && exiftool -q -overwrite_original -Orientation=6 -n "
     "-XMP-dc:Title=Quorvix tagged.jpg >/dev/null && cwebp -quiet -metadata all tagged.jpg -o in", Make<TWebPGraphic>, true},
    {"Heic", {"heif-enc"}, "heif-enc -q 80 tagged.png -o in.heic >/dev/null && mv in.heic in", Make<THeifGraphic>, false},
    // Lossless cjxl keeps the profile as it is; exiftool adds the EXIF and XMP boxes.
    {"Jxl", {"cjxl"},
     "cjxl -d 0 tagged.png in.jxl >/dev/null 2>&1 && exiftool -q -overwrite_original -Orientation=6 -n "
     "-XMP-dc:Title=Quorvix in.jxl >/dev/null && mv in.jxl in",
     Make<TJpegXlGraphic>, false},
};

INSTANTIATE_TEST_SUITE_P(Files, CarriedMetadata, testing::ValuesIn(kMetadataCases), MetadataName);

// libheif turns a picture by its irot box; the rows arrive turned and upright, as heif-convert
// gives them.
TEST(HeifReader, RotationOfTheFileIsAppliedOnce) {
    if (!HaveTools({"heif-enc", "heif-convert", "exiftool"})) GTEST_SKIP();
    const TempDir dir;
    MakeSources(dir);
    // heif-enc turns an EXIF-rotated source into an irot box.
    RunIn(dir, "exiftool -q -overwrite_original -Orientation=6 -n src.png >/dev/null 2>&1; "
             "heif-enc -q 80 src.png -o in.heic >/dev/null && heif-convert in.heic out.png >/dev/null");
    const auto want = test::MagickDecode(dir / "out.png");
    ASSERT_TRUE(want);
    THeifGraphic reader;
    test::LoadOrThrow(reader, test::ReadBytes(dir / "in.heic"));
    EXPECT_EQ(reader.Width(), want->Width);
    EXPECT_EQ(reader.Metadata().Orientation, 1);
    EXPECT_EQ(test::FirstDifference(test::SurfacePixels(reader), *want), "");
}

// ---- MPO -----------------------------------------------------------------------------------------

// A multi-picture file is its first JPEG followed by the others: the first one is what loads.
TEST(MpoInput, LoadsItsFirstPictureThroughTheJpegClass) {
    if (!HaveTools({"djpeg"})) GTEST_SKIP();
    const TempDir dir;
    MakeSources(dir);
    RunIn(dir, "convert src.png -quality 90 first.jpg && convert src.png -negate -resize 20x10! second.jpg"
             " && cat first.jpg second.jpg >in.mpo && djpeg -ppm -outfile want.ppm first.jpg");
    RegisterLibraryFormats();
    EXPECT_EQ(TPicture::FindGraphicClass("mpo"), &TJPEGImage::StaticClass());
    TPicture picture;
    picture.LoadFromFile(dir / "in.mpo");
    TBitmap bitmap;
    bitmap.Assign(*picture.Graphic());
    const auto want = test::ParsePnm(test::ReadFile(dir / "want.ppm"));
    ASSERT_TRUE(want);
    EXPECT_EQ(test::FirstDifference(test::SurfacePixels(bitmap), *want), "");
    UnregisterLibraryFormats();
}

// ---- registration ------------------------------------------------------------------------------

TEST(TodaysFormats, RegisteredAfterTheTableWithTheirDescriptions) {
    RegisterLibraryFormats();
    const TFileFormatList* list = FileFormatList();
    std::vector<std::string> rows;
    for (int i = list->IndexOfExtension("png") + 1; i < static_cast<int>(list->ExtensionEntries().size()); ++i)
        rows.push_back(list->ExtensionEntries()[i]->ExtensionText + "=" + list->ContainerDescription(i));
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "heic=HEIC images", "heif=High efficiency images", "hif=High efficiency images",
                        "avif=AVIF images", "webp=WebP images", "jxl=JPEG XL images", "jp2=JPEG 2000 images",
                        "j2k=JPEG 2000 codestreams", "j2c=JPEG 2000 codestreams", "jpf=JPEG 2000 images",
                        "jpx=JPEG 2000 images", "mpo=Multi-picture JPEG images"}));
    for (const char* ext : {"heic", "HEIF", "hif", "avif"})
        EXPECT_EQ(TPicture::FindGraphicClass(ext), &THeifGraphic::StaticClass()) << ext;
    UnregisterLibraryFormats();
}

// ---- damaged, cut and oversized files --------------------------------------------------------------

struct DamageFormat {
    const char* Name;
    std::vector<std::string> Tools;
    const char* Encode;  // writes "in" from the sources in DIR
    MakeReader Reader;
    const char* Label;   // in the reader's messages
    bool (*CanLoad)(TStream&);
    // The label of a damaged file whose brands no longer say what it is, when that differs.
    const char* DamagedLabel = nullptr;
};

const DamageFormat kDamageFormats[] = {
    {"WebPLossy", {"cwebp"}, "cwebp -quiet -q 60 src.png -o in", Make<TWebPGraphic>, "WebP", &TWebPGraphic::CanLoadStream},
    {"WebPLossless", {"cwebp"}, "cwebp -quiet -lossless srca.png -o in", Make<TWebPGraphic>, "WebP",
     &TWebPGraphic::CanLoadStream},
    {"Heic", {"heif-enc"}, "heif-enc -q 60 src.png -o in.heic >/dev/null && mv in.heic in", Make<THeifGraphic>, "HEIF",
     &THeifGraphic::CanLoadStream},
    {"Avif", {"avifenc"}, "avifenc --min 20 --max 30 srca.png in.avif >/dev/null && mv in.avif in", Make<THeifGraphic>,
     "AVIF", &THeifGraphic::CanLoadStream, "HEIF"},
    {"Jxl", {"cjxl"}, "cjxl -d 1 srca.png in.jxl >/dev/null 2>&1 && mv in.jxl in", Make<TJpegXlGraphic>, "JPEG XL",
     &TJpegXlGraphic::CanLoadStream},
    {"Jp2", {"opj_compress"}, "opj_compress -i src.ppm -o in.jp2 -n 3 >/dev/null && mv in.jp2 in",
     Make<TJpeg2000Graphic>, "JPEG 2000", &TJpeg2000Graphic::CanLoadStream},
    {"J2k", {"opj_compress"}, "opj_compress -i src.ppm -o in.j2k -n 3 >/dev/null && mv in.j2k in",
     Make<TJpeg2000Graphic>, "JPEG 2000", &TJpeg2000Graphic::CanLoadStream},
};

std::string DamageName(const testing::TestParamInfo<DamageFormat>& info) { return info.param.Name; }

class DamagedInput : public testing::TestWithParam<DamageFormat> {
protected:
    Bytes Valid() {
        const DamageFormat& f = GetParam();
        if (!HaveTools(f.Tools)) return {};
        const TempDir dir;
        MakeSources(dir);
        RunIn(dir, f.Encode);
        return test::ReadBytes(dir / "in");
    }
    std::string Invalid() const { return FormatMessage(SInvalidImage, {GetParam().Label}); }
    bool IsInvalidMessage(const std::string& error) const {
        const char* other = GetParam().DamagedLabel;
        return error == Invalid() || (other && error == FormatMessage(SInvalidImage, {other}));
    }
};

// The content test knows the file, and no other format's.
TEST_P(DamagedInput, ContentTestKnowsItsOwnFiles) {
    const Bytes file = Valid();
    if (file.empty()) GTEST_SKIP();
    for (const DamageFormat& other : kDamageFormats) {
        TMemoryStream stream(file);
        EXPECT_EQ(other.CanLoad(stream), other.CanLoad == GetParam().CanLoad) << other.Name;
        EXPECT_EQ(stream.Position(), 0);
    }
}

// A file whose signature is followed by nothing it can decode, and a picture the size policy
// refuses, end with the format's one message.
TEST_P(DamagedInput, HeaderOnlyAndRefusedSizeFailWithTheFormatsMessage) {
    const Bytes file = Valid();
    if (file.empty()) GTEST_SKIP();
    const std::unique_ptr<TBitmap> reader = GetParam().Reader();
    EXPECT_EQ(test::LoadBytes(*reader, Bytes(file.begin(), file.begin() + 16)).Error, Invalid());
    EXPECT_TRUE(IsInvalidMessage(test::LoadBytes(*reader, {}).Error));

    SetPictureBudget(64);  // four budgets (the ceiling) hold fewer than 37 x 23 pixels
    const test::LoadOutcome refused = test::LoadBytes(*reader, file);
    SetPictureBudget(0);
    EXPECT_EQ(refused.Error, Invalid());
}

// Every cut and many damaged copies: each load succeeds (warning at most once, with the
// damaged-data text) or ends with the format's message; nothing else, nothing printed.
TEST_P(DamagedInput, CutAndDamagedCopiesFailOrWarnOnce) {
    const Bytes file = Valid();
    if (file.empty()) GTEST_SKIP();
    const std::string damaged = DamagedDataWarning(GetParam().Label);
    int cutAndKept = 0;
    test::ForEachCorruptedCopy({file}, {.Rounds = 60, .Keep = 12}, [&](const test::DamagedCopy& copy) {
        const std::unique_ptr<TBitmap> reader = GetParam().Reader();
        const test::LoadOutcome outcome = test::LoadBytes(*reader, copy.File);
        if (!outcome.Error.empty()) {
            EXPECT_TRUE(IsInvalidMessage(outcome.Error)) << copy.Describe() << ": " << outcome.Error;
            return;
        }
        EXPECT_LE(outcome.Warnings.size(), 1u) << copy.Describe();
        for (const std::string& warning : outcome.Warnings) {
            const bool metadataDropped = warning.find("damaged and was dropped") != std::string::npos;
            EXPECT_TRUE(metadataDropped || warning == damaged) << copy.Describe() << ": " << warning;
        }
        if (copy.Truncated) {
            EXPECT_EQ(outcome.Warnings.size(), 1u) << copy.Describe() << ": a cut picture loaded silently";
            ++cutAndKept;
        }
    });
    RecordProperty("cut copies kept", cutAndKept);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedInput, testing::ValuesIn(kDamageFormats), DamageName);

// A WebP cut in its pixel data keeps the rows before the cut as the whole file gives them.
TEST(WebPReader, CutFileKeepsTheRowsDecodedBeforeTheCut) {
    if (!HaveTools({"cwebp"})) GTEST_SKIP();
    const TempDir dir;
    MakeSources(dir);
    RunIn(dir, "convert src.png -resize 200x100! big.png && cwebp -quiet -q 90 big.png -o in");
    const Bytes file = test::ReadBytes(dir / "in");
    TWebPGraphic whole, cut;
    test::LoadOrThrow(whole, file);
    const test::LoadOutcome outcome = test::LoadBytes(cut, Bytes(file.begin(), file.begin() + file.size() * 2 / 3));
    ASSERT_EQ(outcome.Error, "");
    EXPECT_EQ(outcome.Warnings, std::vector<std::string>{DamagedDataWarning("WebP")});
    const RawImage a = test::SurfacePixels(whole), b = test::SurfacePixels(cut);
    EXPECT_TRUE(std::equal(a.Pixels.begin(), a.Pixels.begin() + 200 * 3 * 16, b.Pixels.begin()));
    EXPECT_NE(a.Pixels, b.Pixels);
}

} // namespace

namespace {

// A tile-part whose length reaches far past the end of the file is read as a file cut short, not
// sized by that length; in a JP2 file too where the codestream box ends before that tile-part
// (OpenJPEG reads the codestream on past the box's end).
TEST(Jpeg2000Reader, TilePartLongerThanTheFileReadsAsCutShort) {
    if (!HaveTools({"opj_compress"})) GTEST_SKIP();
    const TempDir dir;
    MakeSources(dir);
    RunIn(dir, "opj_compress -i src.ppm -o in.j2k -n 3 >/dev/null && opj_compress -i src.ppm -o in.jp2 -n 3 >/dev/null");
    for (const char* name : {"in.j2k", "in.jp2"}) {
        SCOPED_TRACE(name);
        Bytes file = test::ReadBytes(dir / name);
        const Bytes sot{0xFF, 0x90, 0x00, 0x0A};
        const auto at = std::search(file.begin(), file.end(), sot.begin(), sot.end());
        ASSERT_NE(at, file.end());
        const std::size_t sotAt = static_cast<std::size_t>(at - file.begin());
        SetU32BE(file, sotAt + 6, 0xFB00004E);  // Psot
        const Bytes jp2c{'j', 'p', '2', 'c'};
        const auto box = std::search(file.begin(), file.end(), jp2c.begin(), jp2c.end());
        if (box != file.end()) {
            // The codestream box ends before the tile-part.
            const std::size_t boxAt = static_cast<std::size_t>(box - file.begin()) - 4;
            SetU32BE(file, boxAt, static_cast<std::uint32_t>(sotAt - boxAt));
        }
        TJpeg2000Graphic reader;
        const test::LoadOutcome outcome = test::LoadBytes(reader, file);
        ASSERT_EQ(outcome.Error, "");
        EXPECT_EQ(outcome.Warnings, std::vector<std::string>{DamagedDataWarning("JPEG 2000")});
        EXPECT_EQ(reader.Width(), 37);
    }
}

} // namespace
