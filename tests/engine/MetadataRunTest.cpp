// Orientation, colour profile and metadata through whole conversions of files made by other
// programs: pixels against Pillow's exif_transpose and ImageMagick's profile conversion, tags
// read back with exiftool.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/Pipeline.h"
#include "startup/FormatStartup.h"
#include "tests/support/ReaderTestSupport.h"

namespace quorvix::test {
namespace {

// Names are joined to this prefix by plain string concatenation, so it must end with a separator.
const std::string kProfiles = "/usr/share/color/icc/";

// Each test gets a fresh temporary directory in dir_ and a TFormatStartup that lives as long as
// the test. Inputs are built with ImageMagick's convert and exiftool, then the converter is run in
// process through Convert or RunInProcess.
class MetadataRunTest : public testing::Test {
protected:
    // A 40 x 24 JPEG of flat 8 x 8 blocks in 15 colours (quality 100, no chroma subsampling, so
    // that every decoder reads the same colours), with the orientation tag set to orientation.
    std::string BlocksJpeg(int orientation, const std::string& name) {
        // The file goes into the fixture's own directory, so files from other tests never collide
        // with it, and the returned path is the name joined to dir_.
        const std::string path = dir_ / name;
        std::string blocks;
        // Three rows of five 8 x 8 blocks give 5 × 8 = 40 columns and 3 × 8 = 24 rows. Column c
        // has red 40 + 40c and blue 200 − 45c, and row r has green 30 + 90r, so every block gets
        // its own colour (column 4, row 2 is rgb(200,210,20)).
        for (int row = 0; row < 3; ++row) {
            // The parentheses are quoted so the shell passes them to convert as a group: each
            // group lays its five blocks side by side with +append, and the closing -append then
            // stacks the three rows.
            blocks += " '('";
            for (int column = 0; column < 5; ++column)
                blocks += " -size 8x8 'xc:rgb(" + std::to_string(40 + 40 * column) + "," +
                          std::to_string(30 + 90 * row) + "," + std::to_string(200 - 45 * column) + ")'";
            blocks += " +append ')'";
        }
        RunChecked(std::string(kConvert) + " " + blocks + " -append -quality 100 -sampling-factor 1x1 " +
                   ShellQuote(path));
        // -n makes exiftool take the orientation as a number from 1 to 8 rather than as its
        // printed description.
        RunChecked(std::string(kExiftool) + " -q -overwrite_original -n -Orientation=" + std::to_string(orientation) +
                   " " + ShellQuote(path));
        return path;
    }
    // more holds extra converter options and is placed after the -i and -o pair.
    RunResult Convert(const std::string& in, const std::string& out, std::vector<std::string> more = {}) {
        std::vector<std::string> tokens{"-i", in, "-o", out};
        tokens.insert(tokens.end(), more.begin(), more.end());
        return RunInProcess(tokens, false);
    }
    // exiftool's "Group:Tag" names of a file (-a -G1 -s), one per line.
    static std::string Tags(const std::string& path) {
        // -a keeps duplicate tags, -G1 puts the bracketed group name before each tag and -n prints
        // numbers; the tests search this text for group names such as "[GPS]".
        return CommandOutput(std::string(kExiftool) + " -a -G1 -s -n " + ShellQuote(path));
    }
    static std::string Tag(const std::string& path, const std::string& tag) {
        // -s3 prints the bare value. Trailing newlines are removed so that a tag the file lacks
        // compares equal to "".
        std::string value = CommandOutput(std::string(kExiftool) + " -s3 -n -" + tag + " " + ShellQuote(path));
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    TFormatStartup startup_;
    TempDir dir_;
};

// The expected picture is Pillow's exif_transpose of the same input, written as PPM. The
// converter's PNG is decoded by Pillow too, so both sides share one JPEG decoder and may differ by
// at most 3 per channel.
TEST_F(MetadataRunTest, EveryOrientationComesOutUprightLikePillowTurnsIt) {
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(Decoder::Pillow);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string name = "orientation" + std::to_string(orientation);
        SCOPED_TRACE(name);
        const std::string in = BlocksJpeg(orientation, name + ".jpg");
        const std::string out = dir_ / (name + ".png");
        const RunResult r = Convert(in, out);
        ASSERT_EQ(r.Status, 0) << r.Err;
        // No orientation from 1 to 8 may produce a warning.
        EXPECT_EQ(r.Err, "");
        const CommandResult want = RunCommand(
            {kPython3, "-c",
             "import sys\nfrom PIL import Image, ImageOps\n"
             "ImageOps.exif_transpose(Image.open(sys.argv[1])).convert('RGB').save(sys.argv[2])\n",
             in, dir_ / "want.ppm"});
        ASSERT_EQ(want.Status, 0) << want.Err;
        const auto expected = ParsePnm(ReadFile(dir_ / "want.ppm"));
        const auto got = Decode(Decoder::Pillow, out);
        ASSERT_TRUE(expected && got);
        EXPECT_EQ(FirstDifference(*got, *expected, 3), "");
        // The output must not tell a viewer to turn the picture again: either it has no
        // orientation tag or the tag is 1.
        const std::string written = Tag(out, "Orientation");
        EXPECT_TRUE(written.empty() || written == "1") << written;
    }
}

// Orientation 6 makes the stored 40 x 24 picture 24 x 40 upright. Stretching to 12 x 20 is
// therefore an exact halving only when the turn comes first, and the Process lines must show the
// turn before the stretch.
TEST_F(MetadataRunTest, TurnComesBeforeResizeAndRotation) {
    REQUIRE_TOOL(kExiftool);
    const std::string in = BlocksJpeg(6, "o6.jpg");
    const RunResult r = RunInProcess({"-i", in, "-o", dir_ / "small.bmp", "-s", "12x20", "-x", "s"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("Process: Turning image upright (orientation 6).\n"), std::string::npos) << r.Out;
    EXPECT_LT(r.Out.find("Process: Turning image upright"), r.Out.find("Process: Stretching Bitmap to 12x20"));
    const auto written = LoadWorkingBitmap(dir_ / "small.bmp");
    EXPECT_EQ(written->Width(), 12);
    EXPECT_EQ(written->Height(), 20);
}

// The JFIF block uses unit 1 and IFD0 uses unit 2, both meaning inches, and both hold 300 across
// by 150 down, so either block read by the converter gives the same stored resolution.
TEST_F(MetadataRunTest, ResolutionSurvivesEveryStepAndSwapsWithAQuarterTurn) {
    REQUIRE_TOOL(kExiftool);
    const std::string in = BlocksJpeg(6, "scan.jpg");
    RunChecked(std::string(kExiftool) + " -q -overwrite_original -n -JFIF:ResolutionUnit=1 -JFIF:XResolution=300" +
               " -JFIF:YResolution=150 -IFD0:ResolutionUnit=2 -IFD0:XResolution=300 -IFD0:YResolution=150 " +
               ShellQuote(in));
    // Turned upright, the stored rows' 150 dpi run across the picture.
    const std::vector<std::string> steps{"-s", "50%", "-r", "30", "-e", "sb", "-bit", "24"};
    // The resize, resolution and other steps must leave the values alone; only the quarter turn
    // swaps them, giving 150 across and 300 down.
    ASSERT_EQ(Convert(in, dir_ / "out.jpg", steps).Status, 0);
    EXPECT_EQ(Tag(dir_ / "out.jpg", "JFIF:XResolution") + " " + Tag(dir_ / "out.jpg", "JFIF:YResolution"), "150 300");
    ASSERT_EQ(Convert(in, dir_ / "out.png", steps).Status, 0);
    // Pixels per metre: 150 dpi is 5905.5, 300 dpi 11811.
    const std::string x = Tag(dir_ / "out.png", "PixelsPerUnitX"), y = Tag(dir_ / "out.png", "PixelsPerUnitY");
    // 150 / 0.0254 = 5905.5 pixels per metre, so either rounding is accepted, while 300 dpi gives
    // exactly 11811.
    EXPECT_TRUE((x == "5905" || x == "5906") && y == "11811") << x << " " << y;
    // Without the turn the stored order 300 by 150 stays, even though the picture is halved.
    ASSERT_EQ(Convert(in, dir_ / "kept.jpg", {"-noautorotate", "-s", "50%"}).Status, 0);
    EXPECT_EQ(Tag(dir_ / "kept.jpg", "JFIF:XResolution") + " " + Tag(dir_ / "kept.jpg", "JFIF:YResolution"), "300 150");
}

// Both output types keep the stored 40 x 24 rows and the tag 6, so a viewer still turns the result
// as it would turn the input.
TEST_F(MetadataRunTest, NoAutoRotateKeepsRowsAndTheStoredValue) {
    REQUIRE_TOOL(kExiftool);
    const std::string in = BlocksJpeg(6, "o6.jpg");
    for (const std::string type : {".jpg", ".png"}) {
        const std::string out = dir_ / ("kept" + type);
        const RunResult r = Convert(in, out, {"-noautorotate"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(Tag(out, "ImageWidth"), "40") << type;
        EXPECT_EQ(Tag(out, "ImageHeight"), "24") << type;
        EXPECT_EQ(Tag(out, "Orientation"), "6") << type;
    }
}

TEST_F(MetadataRunTest, StripLeavesNoGpsXmpIptcOrProfile) {
    REQUIRE_TOOL(kExiftool);
    const std::string in = BlocksJpeg(1, "tagged.jpg");
    // The shell quote keeps exiftool's "<=" (read the value from a file) away from shell
    // redirection.
    RunChecked(std::string(kExiftool) + " -q -overwrite_original -Make=Phone -GPSLatitude=47.37 -GPSLatitudeRef=N " +
               "-GPSLongitude=8.54 -GPSLongitudeRef=E -XMP-dc:Title=Holiday -IPTC:City=Zurich " +
               ShellQuote("-ICC_Profile<=" + kProfiles + "sRGB.icc") + " " + ShellQuote(in));
    // The input must carry every group before the stripped outputs are checked, or their absence
    // afterwards would prove nothing.
    const std::string before = Tags(in);
    for (const char* group : {"[GPS]", "[XMP-dc]", "[IPTC]", "[ICC_Profile]", "[IFD0]"})
        ASSERT_NE(before.find(group), std::string::npos) << group << " missing in the fixture:\n" << before;

    for (const std::string type : {".jpg", ".png"}) {
        const std::string kept = dir_ / ("kept" + type), stripped = dir_ / ("stripped" + type);
        ASSERT_EQ(Convert(in, kept).Status, 0);
        ASSERT_EQ(Convert(in, stripped, {"-strip"}).Status, 0);
        const std::string keptTags = Tags(kept), strippedTags = Tags(stripped);
        // "[ExifIFD]" is checked only in the stripped outputs, because the exiftool edits may not
        // have created it in the input.
        for (const char* group : {"[GPS]", "[XMP-dc]", "[IPTC]", "[ICC_Profile]", "[IFD0]", "[ExifIFD]"}) {
            EXPECT_EQ(strippedTags.find(group), std::string::npos) << type << " " << group << ":\n" << strippedTags;
        }
        // Without -strip, the position, the XMP title and the profile must travel into both JPEG
        // and PNG; IPTC is not required in the kept output.
        for (const char* group : {"[GPS]", "[XMP-dc]", "[ICC_Profile]"})
            EXPECT_NE(keptTags.find(group), std::string::npos) << type << " " << group << ":\n" << keptTags;
    }
}

// A scanner's or camera's TIFF: date taken, camera and position reach JPEG and PNG outputs, in
// a block that describes the upright output; -strip drops them.
TEST_F(MetadataRunTest, TiffExifReachesJpegAndPngUnlessStripped) {
    REQUIRE_TOOL(kExiftool);
    const std::string in = dir_ / "camera.tif";
    // The gradient is 40 x 24, and orientation 6 makes it 24 x 40 upright, which is where the
    // expected ImageWidth of 24 comes from.
    RunChecked(std::string(kConvert) + " -size 40x24 gradient:red-blue -compress lzw " + ShellQuote(in));
    RunChecked(std::string(kExiftool) + " -q -overwrite_original -n -Make=Camera -Model=C-1 -Orientation=6 " +
               "-DateTimeOriginal='2024:05:06 07:08:09' -GPSLatitude=47.37 -GPSLatitudeRef=N -GPSLongitude=8.54 " +
               "-GPSLongitudeRef=E " + ShellQuote(in));
    const std::vector<std::string> kept{"Make", "Model", "DateTimeOriginal", "GPSLatitude", "GPSLongitude"};
    for (const std::string type : {".jpg", ".png", ".tif"}) {
        const std::string out = dir_ / ("out" + type), stripped = dir_ / ("stripped" + type);
        RunResult r = Convert(in, out);
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        // Each kept tag is compared with what exiftool reads in the source rather than with a
        // literal, so its number formatting cannot make the test fail.
        for (const std::string& tag : kept) EXPECT_EQ(Tag(out, tag), Tag(in, tag)) << type << " " << tag;
        EXPECT_EQ(Tag(out, "Orientation"), "1") << type;
        EXPECT_EQ(Tag(out, "ImageWidth"), "24") << type;
        ASSERT_EQ(Convert(in, stripped, {"-strip"}).Status, 0);
        const std::string strippedTags = Tags(stripped);
        // A TIFF's own IFD0 stays (it describes the picture), without the camera's fields.
        for (const char* group : {"[GPS]", "[IFD0]", "[ExifIFD]"}) {
            // In a TIFF output the picture's own directory stays after -strip; the Make check
            // below shows the camera fields were removed from it.
            if (type == ".tif" && std::string_view(group) == "[IFD0]") continue;
            EXPECT_EQ(strippedTags.find(group), std::string::npos) << type << " " << group << ":\n" << strippedTags;
        }
        EXPECT_EQ(Tag(stripped, "Make"), "") << type;
    }
}

// A phone's JPEG: position, date taken, exposure and camera reach a TIFF output as exiftool reads
// them in the source, the GPS IFD linked from the picture's IFD; -strip leaves none of them.
TEST_F(MetadataRunTest, JpegGpsAndExifReachTiffUnlessStripped) {
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(kTiffdump);
    const std::string in = BlocksJpeg(1, "phone.jpg");
    RunChecked(std::string(kExiftool) + " -q -overwrite_original -Make=Phone -Model=P-2 " +
               "-DateTimeOriginal='2026:12:16 09:59:58' -ExposureTime=1/250 -FNumber=2.8 -ISO=200 " +
               "-GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35 " +
               "-GPSAltitudeRef=0 -GPSDateStamp=2026:12:16 -GPSTimeStamp=10:00:00 " + ShellQuote(in));
    // Every tag must exist in the fixture (checked in the loop) before its copy in the output is
    // compared.
    const std::vector<std::string> tags{"GPSLatitude", "GPSLatitudeRef", "GPSLongitude", "GPSLongitudeRef",
                                        "GPSAltitude", "GPSAltitudeRef", "GPSDateStamp", "GPSTimeStamp",
                                        "DateTimeOriginal", "ISO", "Make", "Model"};
    // libtiff keeps EXIF rationals as single floats: these two compare as exiftool prints them.
    const std::string printed = " -s3 -ExposureTime -FNumber ";
    const std::string out = dir_ / "phone.tif", stripped = dir_ / "stripped.tif";
    const RunResult r = Convert(in, out);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    for (const std::string& tag : tags) {
        EXPECT_NE(Tag(in, tag), "") << tag << " missing in the fixture";
        EXPECT_EQ(Tag(out, tag), Tag(in, tag)) << tag;
    }
    // exiftool prints these two from the output's float values; the expected text is the printed
    // rational and number.
    EXPECT_EQ(CommandOutput(std::string(kExiftool) + printed + ShellQuote(out)), "1/250\n2.8\n");
    // tiffdump must show the GPS pointer tag 34853 written with the IFD field type, that is, a
    // real sub-directory linked from the picture's directory.
    EXPECT_NE(RunChecked(std::string(kTiffdump) + " " + ShellQuote(out)).find("34853 (0x8825) IFD (13)"),
              std::string::npos);

    ASSERT_EQ(Convert(in, stripped, {"-strip"}).Status, 0);
    for (const std::string& tag : tags) EXPECT_EQ(Tag(stripped, tag), "") << tag;
    // After -strip even the printed ExposureTime and FNumber are gone, so exiftool prints nothing.
    EXPECT_EQ(CommandOutput(std::string(kExiftool) + printed + ShellQuote(stripped)), "");
    const std::string strippedTags = Tags(stripped);
    for (const char* group : {"[GPS]", "[ExifIFD]"})
        EXPECT_EQ(strippedTags.find(group), std::string::npos) << group << ":\n" << strippedTags;
}

// want is ImageMagick's perceptual conversion of the input to sRGB, and plain is the input decoded
// without conversion. The output must match want within 3 and differ from plain by more than 20
// somewhere, proving that a conversion took place.
TEST_F(MetadataRunTest, AdobeRgbPictureToBmpLooksLikeImageMagicksSrgbConversion) {
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(kConvert);
    const std::string in = BlocksJpeg(1, "adobe.jpg");
    RunChecked(std::string(kExiftool) + " -q -overwrite_original " +
               ShellQuote("-ICC_Profile<=" + kProfiles + "compatibleWithAdobeRGB1998.icc") + " " + ShellQuote(in));
    const RunResult r = Convert(in, dir_ / "out.bmp");
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto want = MagickDecode(in, {.Extra = "-intent Perceptual -profile " + kProfiles + "sRGB.icc"});
    const auto plain = MagickDecode(in);
    const auto got = MagickDecode(dir_ / "out.bmp");
    ASSERT_TRUE(want && plain && got);
    EXPECT_EQ(FirstDifference(*got, *want, 3), "");
    EXPECT_GT(MaxDifference(got->Pixels, plain->Pixels), 20) << "the colours must have been converted";
}

TEST_F(MetadataRunTest, DamagedProfileGivesOneWarningAndAConvertedPicture) {
    REQUIRE_TOOL(kExiftool);
    const std::string in = BlocksJpeg(1, "bad.jpg");
    Bytes icc = ReadBytes(kProfiles + "compatibleWithAdobeRGB1998.icc");
    // The header (with its size) intact, the tag table and the tags scrambled.
    for (std::size_t i = 128; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 31);
    const std::string profile = dir_.Write("bad.icc", icc);
    RunChecked(std::string(kExiftool) + " -q -overwrite_original " + ShellQuote("-ICC_Profile<=" + profile) + " " +
               ShellQuote(in));
    // BMP cannot hold a profile and JPEG can, yet both must give exit status 0, exactly one stderr
    // line and an output without an ICC profile.
    for (const std::string type : {".bmp", ".jpg"}) {
        const RunResult r = Convert(in, dir_ / ("out" + type));
        EXPECT_EQ(r.Status, 0) << type;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_EQ(r.Err, "Warning: Colour profile dropped: it cannot be read.\n");
        EXPECT_EQ(Tags(dir_ / ("out" + type)).find("[ICC_Profile]"), std::string::npos);
    }
}

} // namespace
} // namespace quorvix::test
