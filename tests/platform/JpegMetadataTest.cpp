// What TJPEGImage reads from and writes into a JPEG besides its pixels: fixtures tagged by
// exiftool and ImageMagick, damaged markers built by hand, output read back by exiftool and Pillow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/JpegMarkers.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;
using test::Bytes;
using test::ByteWriter;
using test::kConvert;
using test::kExiftool;
using test::kPython3;

namespace {

// Long enough that both reading and writing must split the profile across several APP2 markers and
// join it again.
constexpr const char* kLongProfile = "/usr/share/color/icc/ITULab.icc";  // 431756 bytes: seven APP2 markers
// Embedded into the CMYK fixture; the test that uses it skips when the file is not installed.
constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
// The target profile ImageMagick converts the CMYK fixture into to make the comparison pixels.
constexpr const char* kSrgbProfile = "/usr/share/color/icc/sRGB.icc";

// A base JPEG with the given segments (each: marker code, then data) inserted after SOI.
Bytes WithSegments(const Bytes& jpeg, const std::vector<std::pair<std::uint8_t, Bytes>>& segments) {
    ByteWriter w;
    // A fresh SOI is written here because the base's own SOI is skipped below, so the result holds
    // exactly one.
    w.U8(0xFF).U8(0xD8);
    // The length field counts its own two bytes plus the data, so a 6-byte payload gets length 8.
    for (const auto& [code, data] : segments) w.U8(0xFF).U8(code).U16BE(static_cast<unsigned>(data.size() + 2)).Append(data);
    // Skips the base file's first two bytes (its SOI), so the given segments sit before the base's
    // own JFIF marker and everything after it.
    w.Append(std::span(jpeg).subspan(2));
    return std::move(w).Data();
}

// The prefix is a string_view built with an explicit length, so embedded NULs such as those in
// "Exif\0\0" survive.
Bytes Prefixed(std::string_view prefix, const Bytes& data) {
    return ByteWriter(test::AsBytes(prefix)).Append(data).Data();
}

Bytes IccChunk(int sequence, int count, const Bytes& part) {
    // The signature is 12 bytes including its trailing NUL, followed by a one-byte sequence number
    // and a one-byte chunk count, then this chunk's slice of the profile.
    return ByteWriter(test::AsBytes(std::string_view("ICC_PROFILE\0", 12))).U8(sequence).U8(count).Append(part).Data();
}

// A profile-shaped run of bytes: its first four bytes give its length.
Bytes FakeProfile(std::size_t size) {
    // Filled with 0x5A apart from the length field, so chunks cut from it differ only by position.
    Bytes p(size, 0x5A);
    // Gives the reader a declared length to check against the bytes it reassembles: a 100-byte
    // head alone still claims 300.
    SetU32BE(p, 0, static_cast<std::uint32_t>(size));
    return p;
}

const Bytes& SmallJpeg() {
    // Built once on first use and shared by every test; Data() compresses the default 9x7 picture,
    // which is why loads expect a width of 9.
    static const Bytes jpeg = [] {
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(9, 7);
        TJPEGImage image;
        image.Assign(bitmap);
        return image.Data();
    }();
    return jpeg;
}

// A little-endian EXIF block holding Orientation = orientation only.
Bytes OrientationExif(std::uint16_t orientation) {
    // TIFF header "II", 42, first IFD at offset 8; one entry of type 3 (SHORT) and count 1, whose
    // value fills two of the four value bytes and is padded by the following zero; then a zero
    // next-IFD offset, 26 bytes in all.
    return ByteWriter().Text("II").U16LE(42).U32LE(8).U16LE(1).U16LE(0x0112).U16LE(3).U32LE(1).U16LE(orientation)
        .U16LE(0).U32LE(0).Data();
}

// What one load of a byte buffer produced; Width stays 0 when the load failed.
struct Loaded {
    test::LoadOutcome Outcome;
    TPictureMetadata Metadata;
    int Width = 0;
};

Loaded Load(const Bytes& file) {
    TJPEGImage image;
    // Metadata is copied after LoadBytes has run, so it holds what that load read.
    Loaded loaded{test::LoadBytes(image, file), image.Metadata(), 0};
    // Bitmap() is only touched when the load reported no error, so a failed load never triggers a
    // decode.
    if (loaded.Outcome.Error.empty()) loaded.Width = image.Bitmap().Width();
    return loaded;
}

class JpegMetadataFiles : public ::testing::Test {
protected:
    std::string Run(const std::string& command) { return test::RunChecked(command); }
    std::string Path(const std::string& name) const { return dir_ / name; }

    // Each test gets its own directory, so fixtures named alike in different tests do not collide.
    test::TempDir dir_;
};

} // namespace

TEST_F(JpegMetadataFiles, ReadsWhatExiftoolWrote) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    const std::string path = Path("tagged.jpg");
    Run(std::string(kConvert) + " -size 40x30 gradient:red-blue -density 300 -units PixelsPerInch " + path);
    // The # suffix makes exiftool write the raw number 6; the <= form embeds the profile file, and
    // the comment goes into a COM marker.
    Run(std::string(kExiftool) + " -q -overwrite_original -Orientation#=6 -GPSLatitude=48.5 -GPSLatitudeRef=N" +
        " '-XMP:Title=Quorvix title' -IPTC:Keywords=alpha -IPTC:Keywords=beta '-Comment=made for a test'" +
        " '-ICC_Profile<=" + kLongProfile + "' " + path);

    const Loaded loaded = Load(test::ReadBytes(path));
    ASSERT_EQ(loaded.Outcome.Error, "");
    EXPECT_TRUE(loaded.Outcome.Warnings.empty());
    const TPictureMetadata& m = loaded.Metadata;
    EXPECT_EQ(m.Orientation, 6);
    // The EXIF block must come back byte for byte as exiftool extracts it, not rebuilt.
    EXPECT_EQ(m.Exif, test::AsBytes(Run(std::string(kExiftool) + " -b -exif " + path)));
    EXPECT_NE(m.Xmp.find("Quorvix title"), std::string::npos);
    EXPECT_EQ(m.Iptc, test::AsBytes(Run(std::string(kExiftool) + " -b -IPTC " + path)));
    // The seven APP2 chunks must join back into exactly the installed profile.
    EXPECT_EQ(m.IccProfile, test::ReadBytes(kLongProfile));
    EXPECT_EQ(m.Comments, std::vector<std::string>{"made for a test"});
    // The 300 dpi comes from the JFIF density ImageMagick wrote.
    EXPECT_EQ(m.Resolution, (TResolution{300, 300, TResolutionUnit::Inch}));
}

TEST_F(JpegMetadataFiles, ResolutionComesFromJfifDotsThenExifThenJfifAspect) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    struct Case {
        const char* name;
        const char* convert;   // ImageMagick's density options (JFIF)
        const char* exiftool;  // EXIF resolution tags, or nothing
        TResolution expected;
    };
    // Traced: JFIF units in dots win even over EXIF (150 over 72); units 0 means JFIF holds only
    // an aspect, so EXIF 240 per unit 3 (centimetre) is taken; with no EXIF the 2:1 aspect is kept
    // with unit None; a 1:1 aspect yields the empty default.
    const Case cases[] = {
        {"JFIF dots per inch", "-density 300 -units PixelsPerInch", "", {300, 300, TResolutionUnit::Inch}},
        {"JFIF dots per cm", "-density 118x59 -units PixelsPerCentimeter", "", {118, 59, TResolutionUnit::Centimetre}},
        {"JFIF over EXIF", "-density 150 -units PixelsPerInch", "-IFD0:XResolution=72 -IFD0:YResolution=72 -IFD0:ResolutionUnit#=2",
         {150, 150, TResolutionUnit::Inch}},
        {"EXIF when JFIF has an aspect only", "-density 2x1 -units Undefined",
         "-IFD0:XResolution=240 -IFD0:YResolution=240 -IFD0:ResolutionUnit#=3", {240, 240, TResolutionUnit::Centimetre}},
        {"JFIF aspect alone", "-density 2x1 -units Undefined", "", {2, 1, TResolutionUnit::None}},
        {"JFIF 1:1 aspect says nothing", "-density 1 -units Undefined", "", {}},
    };
    for (const Case& c : cases) {
        // Every case reuses one path; convert rewrites the whole file, so EXIF tags from an
        // earlier case cannot carry over.
        const std::string path = Path("density.jpg");
        Run(std::string(kConvert) + " -size 8x8 xc:gray " + c.convert + " " + path);
        // exiftool only runs when the case has EXIF options.
        if (*c.exiftool) Run(std::string(kExiftool) + " -q -overwrite_original " + c.exiftool + " " + path);
        const Loaded loaded = Load(test::ReadBytes(path));
        EXPECT_EQ(loaded.Metadata.Resolution, c.expected) << c.name;
    }
}

TEST(JpegMetadata, DamagedPartsAreDroppedWithOneWarningAndThePictureLoads) {
    // 300 bytes split 100/200, so each ICC case can use a head, a tail or the whole.
    const Bytes profile = FakeProfile(300);
    const Bytes head(profile.begin(), profile.begin() + 100);
    const Bytes tail(profile.begin() + 100, profile.end());
    // IFD0 whose Exif IFD pointer leads back to IFD0.
    const Bytes loop = ByteWriter().Text("II").U16LE(42).U32LE(8).U16LE(1).U16LE(0x8769).U16LE(4).U32LE(1).U32LE(8).U32LE(0).Data();
    Bytes cut = OrientationExif(6);
    // Keeps the 8-byte header, the entry count and 5 of the 12 entry bytes.
    cut.resize(15);
    Bytes pastEnd = OrientationExif(6);
    // The first-IFD offset at byte 4 now points far past the 26-byte block.
    SetU32LE(pastEnd, 4, 5000);
    // One resource whose declared size of 400 is far more than the five bytes that actually follow
    // in the marker.
    const Bytes badPhotoshop = ByteWriter(test::AsBytes(std::string_view("Photoshop 3.0\0", 14))).Text("8BIM")
        .U16BE(0x0404).U16BE(0).U32BE(400).Text("short").Data();

    const std::string exifWarning = "The EXIF block is damaged; it was dropped.";
    const std::string iccWarning =
        "The ICC profile's APP2 markers are missing, repeated or inconsistent; the profile was dropped.";
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, Bytes>> segments;
        std::vector<std::string> warnings;
    };
    // Each damaged case expects exactly one warning and the picture still loads. The ICC cases
    // cover one of two chunks, chunk 1 twice, counts 2 and 3 disagreeing, numbering from 0, a
    // header length of 300 over 100 bytes, and a marker with no count byte. The last case shows
    // chunks are joined by sequence number, not arrival order.
    const Case cases[] = {
        {"EXIF cut short", {{0xE1, Prefixed({"Exif\0\0", 6}, cut)}}, {exifWarning}},
        {"EXIF IFD loop", {{0xE1, Prefixed({"Exif\0\0", 6}, loop)}}, {exifWarning}},
        {"EXIF IFD past the end", {{0xE1, Prefixed({"Exif\0\0", 6}, pastEnd)}}, {exifWarning}},
        {"ICC chunk missing", {{0xE2, IccChunk(1, 2, head)}}, {iccWarning}},
        {"ICC chunk repeated", {{0xE2, IccChunk(1, 2, head)}, {0xE2, IccChunk(1, 2, head)}, {0xE2, IccChunk(2, 2, tail)}},
         {iccWarning}},
        {"ICC counts disagree", {{0xE2, IccChunk(1, 2, head)}, {0xE2, IccChunk(2, 3, tail)}}, {iccWarning}},
        {"ICC chunk number 0", {{0xE2, IccChunk(0, 1, profile)}}, {iccWarning}},
        {"ICC length not as its header says", {{0xE2, IccChunk(1, 1, head)}}, {iccWarning}},
        {"ICC marker without its numbers", {{0xE2, test::AsBytes(std::string_view("ICC_PROFILE\0\1", 13))}}, {iccWarning}},
        {"Photoshop resource running past its marker", {{0xED, badPhotoshop}},
         {"The Photoshop resources in APP13 are damaged; the rest of them was dropped."}},
        {"ICC chunks out of order but complete", {{0xE2, IccChunk(2, 2, tail)}, {0xE2, IccChunk(1, 2, head)}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh image; the segments go in front of the shared small JPEG.
        const Loaded loaded = Load(WithSegments(SmallJpeg(), c.segments));
        EXPECT_EQ(loaded.Outcome.Error, "");
        EXPECT_EQ(loaded.Width, 9);
        EXPECT_EQ(loaded.Outcome.Warnings, c.warnings);
        // No case carries a usable EXIF block: damaged ones are dropped and the rest have none, so
        // Orientation falls back to 1.
        EXPECT_TRUE(loaded.Metadata.Exif.empty());
        EXPECT_EQ(loaded.Metadata.Orientation, 1);
        // The profile survives only in the case with no warning, the complete out-of-order pair.
        EXPECT_EQ(loaded.Metadata.IccProfile, c.warnings.empty() ? profile : Bytes{});
    }
}

TEST(JpegMetadata, OrientationOutsideOneToEightLeavesTheRowsAsStored) {
    const Loaded loaded = Load(WithSegments(SmallJpeg(), {{0xE1, Prefixed({"Exif\0\0", 6}, OrientationExif(9))}}));
    EXPECT_TRUE(loaded.Outcome.Warnings.empty());
    // An out-of-range value reads as 1 without a warning, while the EXIF block itself is kept
    // unchanged.
    EXPECT_EQ(loaded.Metadata.Orientation, 1);
    EXPECT_EQ(loaded.Metadata.Exif, OrientationExif(9));
}

// Everything a JPEG holds, written by the graphic and read back by exiftool, Pillow and the reader.
TEST_F(JpegMetadataFiles, WritesEveryPartSoThatOtherProgramsReadIt) {
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(test::Decoder::Pillow);
    TPictureMetadata m;
    m.Exif = OrientationExif(3);
    m.Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format>"
            "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // IPTC dataset layout: tag byte 0x1C, record 2, dataset 25, a big-endian length of 5, then the
    // text.
    m.Iptc = ByteWriter().U8(0x1C).U8(2).U8(25).U16BE(5).Text("alpha").Data();  // Keywords
    // Too long for one marker, so the writer has to chunk it as the reader expects.
    m.IccProfile = test::ReadBytes(kLongProfile);
    m.Comments = {"first", "second"};
    m.Resolution = {300, 300, TResolutionUnit::Inch};

    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(12, 10);
    TJPEGImage image;
    image.Assign(bitmap);
    // Metadata is set after Assign; Data() then writes it into the markers of the compressed file.
    image.Metadata() = m;
    const std::string path = dir_.Write("out.jpg", image.Data());

    // -a keeps duplicate tags, -G1 prints group names, -s prints tag names and -n prints numbers,
    // so Orientation shows as 3 and the JFIF unit as 1.
    const std::string tags = Run(std::string(kExiftool) + " -a -G1 -s -n " + path);
    // Matched against exiftool's column layout, spaces included; only the later comment is looked
    // for here, and both come back through the reader below.
    for (const char* line : {"[IFD0]          Orientation                     : 3",
                             "[XMP-dc]        Format                          : image/jpeg",
                             "[IPTC]          Keywords                        : alpha",
                             "[File]          Comment                         : second",
                             "[JFIF]          ResolutionUnit                  : 1",
                             "[JFIF]          XResolution                     : 300"})
        EXPECT_NE(tags.find(line), std::string::npos) << line << "\n" << tags;
    // Pillow reads the dpi from JFIF and reassembles the profile, which is compared with the
    // installed file.
    EXPECT_EQ(Run(std::string(kPython3) +
                  " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]);"
                  " print(im.info['dpi'], im.info['icc_profile'] == open(sys.argv[2], 'rb').read())\" " +
                  path + " " + kLongProfile),
              "(300, 300) True\n");

    const Loaded back = Load(test::ReadBytes(path));
    EXPECT_TRUE(back.Outcome.Warnings.empty());
    EXPECT_EQ(back.Metadata.Exif, m.Exif);
    EXPECT_EQ(back.Metadata.Orientation, 3);
    EXPECT_EQ(back.Metadata.Xmp, m.Xmp);
    EXPECT_EQ(back.Metadata.Iptc, m.Iptc);
    EXPECT_EQ(back.Metadata.IccProfile, m.IccProfile);
    EXPECT_EQ(back.Metadata.Comments, m.Comments);
    EXPECT_EQ(back.Metadata.Resolution, m.Resolution);
}

TEST(JpegMetadata, PartsTooLargeForAMarkerAreDroppedWithAWarning) {
    TPictureMetadata m;
    // 65528 + 6 is 65534 bytes, while a marker holds 65533 after its two length bytes.
    m.Exif = Bytes(65528, 0);  // with "Exif\0\0", one byte more than a marker holds
    m.Xmp = std::string(65505, 'x');
    m.Comments = {"kept", std::string(70000, 'c')};
    // An aspect-only resolution adds no marker to the list checked below.
    m.Resolution = {2, 1, TResolutionUnit::None};
    test::LoadOutcome outcome;
    std::vector<TJpegMarker> markers;
    {
        // Warnings are collected only while the scope lives; the braces end it before the checks.
        TWarningScope scope([&](std::string_view w) { outcome.Warnings.emplace_back(w); });
        markers = MetadataMarkers(m);
    }
    // Warnings come in the order EXIF, XMP, comment, and each names its size.
    EXPECT_EQ(outcome.Warnings, (std::vector<std::string>{
                                    "The EXIF block is too large for a JPEG marker (65528 bytes); it was dropped.",
                                    "The XMP packet is too large for a JPEG marker (65505 bytes); it was dropped.",
                                    "The comment is too large for a JPEG marker (70000 bytes); it was dropped."}));
    // Only the short comment "kept" is left.
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].Code, kMarkerCom);

    // Exactly at the limit, everything fits.
    m.Exif.resize(65527);
    m.Xmp.resize(65504);
    // EXIF, XMP and the short comment; the 70000-byte comment is still dropped.
    EXPECT_EQ(MetadataMarkers(m).size(), 3u);
}

TEST(JpegMetadata, WithoutMetadataTheFileIsAsBefore) {
    // JFIF 1.01, aspect 1:1, and no other application or comment marker.
    const Bytes& jpeg = SmallJpeg();
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xDB};
    // Guards the iterator arithmetic in the comparison below.
    ASSERT_GE(jpeg.size(), jfif.size());
    EXPECT_EQ(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jfif.size())), jfif);
}

TEST_F(JpegMetadataFiles, CmykWithAProfileIsConvertedThroughIt) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    if (!std::filesystem::exists(kCmykProfile)) GTEST_SKIP() << kCmykProfile << " is not installed";
    const std::string path = Path("cmyk.jpg");
    // A fixed seed gives the same plasma on every run.
    Run(std::string(kConvert) + " -size 48x32 -seed 3 plasma:fractal -quality 95 -colorspace CMYK " + path);
    Run(std::string(kExiftool) + " -q -overwrite_original '-ICC_Profile<=" + kCmykProfile + "' " + path);
    const std::string oracle = Path("oracle.ppm");
    // The oracle is ImageMagick's own conversion through the embedded CMYK profile into sRGB,
    // using a perceptual intent and black point compensation.
    Run(std::string(kConvert) + " " + path + " -intent Perceptual -black-point-compensation -profile " + kSrgbProfile +
        " -depth 8 " + oracle);

    const Loaded loaded = Load(test::ReadBytes(path));
    ASSERT_EQ(loaded.Outcome.Error, "");
    EXPECT_TRUE(loaded.Outcome.Warnings.empty());
    EXPECT_TRUE(loaded.Metadata.IccProfile.empty());  // the pixels are sRGB now
    TJPEGImage image;
    // A second load is needed because Load does not keep the image, only its metadata and width.
    TMemoryStream stream(test::ReadBytes(path));
    image.LoadFromStream(stream);
    const auto expected = test::ParsePnm(test::ReadFile(oracle));
    ASSERT_TRUE(expected);
    const auto actual = test::SurfacePixels(image.Bitmap());
    // Each channel may differ from ImageMagick's conversion by at most 6.
    EXPECT_LE(test::MaxDifference(actual.Pixels, expected->Pixels), 6);
}
