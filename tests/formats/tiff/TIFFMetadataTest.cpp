// What the TIFF reader keeps besides the pixels: the Orientation tag as tiffset writes it, the
// profile, XMP, IPTC, resolution and EXIF as exiftool writes them, CMYK colours through their
// profile against ImageMagick, and directories whose parts lie outside the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/RoridedUv.h"
#include "tests/formats/tiff/TiffFixtures.h"
#include "tests/support/ReaderTestSupport.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

constexpr const char* kTiffset = "/usr/bin/tiffset";
constexpr const char* kExiftool = "/usr/bin/exiftool";
const std::string kAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const std::string kSrgb = "/usr/share/color/icc/sRGB.icc";
const std::string kCmykProfile = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

// A 5 x 3 picture whose every pixel differs, written by ImageMagick with the given options.
std::string WritePicture(const TempDir& dir, const std::string& options) {
    const std::string path = dir / "out.tif";
    RunChecked(std::string(kConvert) + " -size 5x3 xc: -fx 'i/w' -channel G -fx 'j/h' +channel -depth 8 " + options +
               " " + ShellQuote(path));
    return path;
}

TEST(TiffMetadata, OrientationTagAsTiffsetWritesIt) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kTiffset);
    TempDir dir;
    const std::string path = WritePicture(dir, "-compress none");
    TTIFFGraphic upright;
    ASSERT_EQ(LoadBytes(upright, ReadBytes(path)).Error, "");
    EXPECT_EQ(upright.Metadata().Orientation, 1);  // no tag
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        RunChecked(std::string(kTiffset) + " -s 274 " + std::to_string(orientation) + " " + ShellQuote(path));
        TTIFFGraphic tiff;
        const LoadOutcome outcome = LoadBytes(tiff, ReadBytes(path));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_TRUE(outcome.Warnings.empty());
        EXPECT_EQ(tiff.Metadata().Orientation, orientation);
        // The rows stay as stored; the converter turns them.
        EXPECT_EQ(FirstDifference(SurfacePixels(tiff), SurfacePixels(upright)), "");
    }
}

TEST(TiffMetadata, ProfileXmpIptcAndResolutionAsExiftoolWritesThem) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    struct Case {
        const char* Name;
        const char* Options;     // ImageMagick's
        const char* Resolution;  // exiftool's
        TResolution Want;
    } const cases[] = {
        {"little_endian_inch", "-compress none", "-XResolution=300 -YResolution=150 -ResolutionUnit=inches",
         {300, 150, TResolutionUnit::Inch}},
        {"big_endian_cm_lzw", "-define tiff:endian=msb -compress lzw", "-XResolution=118.5 -YResolution=40 -ResolutionUnit=cm",
         {118.5, 40, TResolutionUnit::Centimetre}},
        {"aspect_only", "-compress zip", "-XResolution=2 -YResolution=1 -ResolutionUnit=none",
         {2, 1, TResolutionUnit::None}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = WritePicture(dir, c.Options);
        RunChecked(std::string(kExiftool) + " -q -overwrite_original '-ICC_Profile<=" + kAdobeRgb +
                   "' -XMP-dc:Title=Quorvix -IPTC:ObjectName=Harbour -IPTC:Keywords=boats " + c.Resolution + " " +
                   ShellQuote(path));
        TTIFFGraphic tiff;
        const LoadOutcome outcome = LoadBytes(tiff, ReadBytes(path));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_TRUE(outcome.Warnings.empty());
        const TPictureMetadata& m = tiff.Metadata();
        EXPECT_EQ(m.IccProfile, ReadBytes(kAdobeRgb));
        EXPECT_EQ(m.Xmp, RunChecked(std::string(kExiftool) + " -b -XMP " + ShellQuote(path)));
        EXPECT_NE(m.Xmp.find("Quorvix"), std::string::npos);
        EXPECT_EQ(m.Iptc, AsBytes(RunChecked(std::string(kExiftool) + " -b -IPTC-NAA " + ShellQuote(path))));
        EXPECT_EQ(m.Iptc.front(), 0x1C);
        EXPECT_EQ(m.Resolution, c.Want);
        EXPECT_EQ(m.Alpha, TAlphaKind::None);
    }
}

// The EXIF block holds the picture's descriptive fields and its EXIF and GPS directories, as
// exiftool reads them in the TIFF, and nothing of the picture's layout.
TEST(TiffMetadata, ExifBlockFromTheDirectoryAndItsExifAndGpsDirectories) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    const std::string tags = "-Make -Model -Artist -Copyright -Software -DateTime -ImageDescription -Orientation "
                             "-DateTimeOriginal -ExposureTime -GPSLatitude -GPSLongitudeRef -GPSAltitude";
    for (const char* options : {"-compress none", "-define tiff:endian=msb -compress lzw"}) {
        SCOPED_TRACE(options);
        TempDir dir;
        const std::string path = WritePicture(dir, options);
        RunChecked(std::string(kExiftool) + " -q -overwrite_original -n -Make=Scanner -Model=S-9 -Artist=Ann " +
                   "-Copyright=CC0 -Software=Scan -ModifyDate='2024:01:02 03:04:05' -ImageDescription=Harbour " +
                   "-Orientation=6 -DateTimeOriginal='2024:05:06 07:08:09' -ExposureTime=0.01 -GPSLatitude=47.37 " +
                   "-GPSLatitudeRef=N -GPSLongitude=8.54 -GPSLongitudeRef=E -GPSAltitude=408 " + ShellQuote(path));
        TTIFFGraphic tiff;
        const LoadOutcome outcome = LoadBytes(tiff, ReadBytes(path));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_TRUE(outcome.Warnings.empty());
        const Bytes& exif = tiff.Metadata().Exif;
        ASSERT_TRUE(WriteBytes(dir / "block.exif", exif));
        const std::string inFile = RunChecked(std::string(kExiftool) + " -s -n " + tags + " " + ShellQuote(path));
        EXPECT_NE(inFile.find("GPSAltitude"), std::string::npos) << inFile;
        EXPECT_EQ(RunChecked(std::string(kExiftool) + " -s -n " + tags + " " + ShellQuote(dir / "block.exif")), inFile);
        EXPECT_EQ(exif[0], std::string_view(options).find("msb") != std::string::npos ? 'M' : 'I');
        // Only the descriptive fields: no strips, sizes or sample layout of the TIFF.
        const std::string ifd0 = RunChecked(std::string(kExiftool) + " -IFD0:all -s " + ShellQuote(dir / "block.exif"));
        for (const char* layout : {"StripOffsets", "ImageWidth", "BitsPerSample", "PageNumber"})
            EXPECT_EQ(ifd0.find(layout), std::string::npos) << layout << " in\n" << ifd0;
    }
}

TEST(TiffMetadata, CmykColoursGoThroughTheirProfile) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(Decoder::Pillow);
    for (const char* depth : {"-depth 8", "-depth 16 -endian MSB"}) {
        SCOPED_TRACE(depth);
        TempDir dir;
        RunChecked(std::string(kConvert) + " -size 37x23 -seed 7 plasma:fractal -modulate 100,50 -colorspace CMYK " + depth +
                   " -compress none " + ShellQuote(dir / "out.tif"));
        RunChecked(std::string(kExiftool) + " -q -overwrite_original '-ICC_Profile<=" + kCmykProfile + "' " +
                   ShellQuote(dir / "out.tif"));
        // Pillow converts through the embedded profile with Little CMS as well (ImageMagick, in
        // 16-bit steps to its own sRGB profile, differs from both by up to 6 levels).
        const auto want = PillowThroughProfile(dir / "out.tif");
        ASSERT_TRUE(want);
        TTIFFGraphic tiff;
        const LoadOutcome outcome = LoadBytes(tiff, ReadBytes(dir / "out.tif"));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_TRUE(outcome.Warnings.empty());
        EXPECT_EQ(FirstDifference(SurfacePixels(tiff), *want, 2), "");
        // The pixels are sRGB now: the ink profile no longer describes them.
        EXPECT_TRUE(tiff.Metadata().IccProfile.empty());
    }
}

// A 1 x 1 grey picture (or CMYK, photometric 5) with one more entry, whose count and offset
// may then be set to anything.
struct DamageCase {
    const char* Name;
    TiffEntry Entry;
    std::uint32_t Photometric = 1;
    std::uint32_t Count = 0;   // written over the entry's count unless 0
    std::uint32_t Offset = 0;  // written over its value field unless 0
    std::vector<std::string> Warnings{};
};

Bytes DamagedFile(const DamageCase& c) {
    const std::uint32_t samples = c.Photometric == 5 ? 4 : 1;
    std::vector<TiffEntry> entries = BasicEntries(1, 1, 8, samples, c.Photometric, 1, samples);
    entries.push_back(c.Entry);
    Bytes file = BuildTiff({.Entries = entries, .Strips = Bytes(samples, 0x40), .StripOffsets = {0}});
    const std::size_t at = 8 + 2 + 12 * (entries.size() - 1);
    if (c.Count) SetU32LE(file, at + 4, c.Count);
    if (c.Offset) SetU32LE(file, at + 8, c.Offset);
    return file;
}

TEST(TiffMetadata, PartsThatCannotBeReadAreLeftOutWithOneWarning) {
    const std::vector<std::uint32_t> iptc = {0x0050021C, 0x00424102};  // record 2:80, length 2, "AB", as LONGs
    auto entry = [](std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
        return TiffEntry{tag, type, std::move(values)};
    };
    const std::string profile = "TIFF colour profile is damaged and was left out.";
    const std::string orientation = "TIFF orientation is damaged and was left out.";
    std::vector<DamageCase> cases;
    cases.push_back({"profile_past_the_end", entry(34675, 7, std::vector<std::uint32_t>(200, 1)), 1, 0, 0xFFFFFF00u, {profile}});
    cases.push_back({"xmp_count_past_the_end", entry(700, 1, std::vector<std::uint32_t>(8, 'x')), 1, 0x7FFFFFFFu, 0,
                     {"TIFF XMP packet is damaged and was left out."}});
    cases.push_back({"iptc_of_unknown_type", entry(33723, 14, {1}), 1, 0, 0, {"TIFF IPTC block is damaged and was left out."}});
    cases.push_back({"orientation_0", entry(274, 3, {0}), 1, 0, 0, {orientation}});
    cases.push_back({"orientation_9", entry(274, 3, {9}), 1, 0, 0, {orientation}});
    cases.push_back({"cmyk_profile_little_cms_refuses", entry(34675, 7, std::vector<std::uint32_t>(200, 7)), 5, 0, 0, {profile}});
    const std::string exif = "TIFF EXIF block is damaged and was left out.";
    cases.push_back({"exif_directory_past_the_end", entry(34665, 4, {0}), 1, 0, 0xFFFFFF00u, {exif}});
    cases.push_back({"exif_directory_is_the_picture_s", entry(34665, 4, {8}), 1, 0, 0, {exif}});
    cases.push_back({"gps_directory_cut_by_the_end", entry(34853, 4, {0}), 1, 0, 134, {exif}});  // the strip's byte
    cases.push_back({"gps_pointer_of_two_values", entry(34853, 4, {16, 16}), 1, 0, 0, {exif}});
    // Not damage: IPTC typed LONG is taken as the bytes that lie in the file.
    cases.push_back({"iptc_typed_long", entry(33723, 4, iptc), 1, 0, 0, {}});
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTIFFGraphic tiff;
        const LoadOutcome outcome = LoadBytes(tiff, DamagedFile(c));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_EQ(outcome.Warnings, c.Warnings);
        EXPECT_EQ(tiff.Width(), 1);
        const TPictureMetadata& m = tiff.Metadata();
        EXPECT_TRUE(m.IccProfile.empty());
        EXPECT_TRUE(m.Xmp.empty());
        EXPECT_TRUE(m.Exif.empty());
        EXPECT_EQ(m.Orientation, 1);
        if (c.Entry.Tag == 33723 && c.Warnings.empty())
            EXPECT_EQ(m.Iptc, (Bytes{0x1C, 0x02, 0x50, 0x00, 0x02, 0x41, 0x42, 0x00}));
        else
            EXPECT_TRUE(m.Iptc.empty());
    }
}

} // namespace
