// The TIFF, WebP, AVIF, HEIC and JPEG XL writers, checked by decoding their files with the formats'
// own tools, and the -q and -lossless options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "EngineTestSupport.h"
#include "engine/OutputWriters.h"
#include "platform/Classes.h"
#include "startup/FormatStartup.h"

namespace quorvix::test {
namespace {

constexpr const char* kDwebp = "/usr/bin/dwebp";
constexpr const char* kHeifConvert = "/usr/bin/heif-convert";
constexpr const char* kAvifdec = "/usr/bin/avifdec";
constexpr const char* kDjxl = "/usr/bin/djxl";
constexpr const char* kTiffinfo = "/usr/bin/tiffinfo";
constexpr const char* kTiff2rgba = "/usr/bin/tiff2rgba";
constexpr const char* kExiftool = "/usr/bin/exiftool";

// The test picture's colour at x, y (red, green, blue, alpha): gradients with a sharp pattern,
// alpha at every level, and colours under full transparency that a lossless file must keep.
std::array<std::uint8_t, 4> PatternAt(int x, int y) {
    return {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4 + ((x / 8 + y / 8) % 2) * 40),
            static_cast<std::uint8_t>(255 - x * 2), static_cast<std::uint8_t>((x * 7 + y * 3) % 256)};
}

constexpr int kWidth = 61;
constexpr int kHeight = 47;

// A 24-bit picture of the pattern, or a 32-bit one with its alpha.
std::unique_ptr<TBitmap> PatternBitmap(bool alpha) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(alpha ? pf32bit : pf24bit);
    bitmap->SetSize(kWidth, kHeight);
    const int step = alpha ? 4 : 3;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const auto c = PatternAt(x, y);
            row[x * step] = c[2];
            row[x * step + 1] = c[1];
            row[x * step + 2] = c[0];
            if (alpha) row[x * step + 3] = c[3];
        }
    }
    return bitmap;
}

// The pattern as a decoder gives it: RGB or RGBA, top row first.
Bytes PatternSamples(int channels) {
    Bytes samples;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto c = PatternAt(x, y);
            samples.insert(samples.end(), c.begin(), c.begin() + channels);
        }
    return samples;
}

// The samples of channel c (of channels per pixel).
Bytes Channel(const Bytes& samples, int channels, int c) {
    Bytes out;
    for (std::size_t i = static_cast<std::size_t>(c); i < samples.size(); i += static_cast<std::size_t>(channels))
        out.push_back(samples[i]);
    return out;
}

// Decodes a written file with the format's own tool (to PNG or PAM), then reads the samples.
std::optional<RawImage> DecodeWritten(const std::string& path, int channels) {
    const std::string png = path + ".decoded.png";
    std::vector<std::string> command;
    if (path.ends_with(".webp")) command = {kDwebp, path, "-quiet", "-o", png};
    if (path.ends_with(".heic")) command = {kHeifConvert, path, png};
    if (path.ends_with(".avif")) command = {kAvifdec, path, png};
    if (path.ends_with(".jxl")) command = {kDjxl, path, png};
    if (path.ends_with(".tif")) {
        // Pillow reads the TIFF writer's layouts directly, alpha unassociated.
        return Decode(Decoder::Pillow, path, {.Channels = channels});
    }
    const CommandResult r = RunCommand(command);
    EXPECT_EQ(r.Status, 0) << r.Err;
    if (r.Status != 0) return std::nullopt;
    return Decode(Decoder::Pillow, png, {.Channels = channels});
}

void WriteWith(const std::string& path, TBitmap& bitmap, const TPictureMetadata& metadata,
               const EncoderSettings& settings = {}) {
    const OutputFormat* format = FindOutputFormat(ExtractFileExt(path));
    ASSERT_NE(format, nullptr) << path;
    TFileStream stream(path, fmCreate);
    if (format->Tuned)
        format->Tuned(bitmap, metadata, settings, stream);
    else
        format->Writer(bitmap, metadata, stream);
}

struct EncodeCase {
    const char* Name;
    bool Alpha;
    EncoderSettings Settings;
    double MinPsnr;  // 99: pixel-exact
};

class ModernWriterTest : public testing::TestWithParam<EncodeCase> {
protected:
    TempDir dir_;
};

// Every writer's file decodes to the picture: lossless ones pixel-exact (colours under
// transparent pixels included), lossy ones within the stated PSNR on colour and alpha.
TEST_P(ModernWriterTest, DecodesToThePicture) {
    const EncodeCase& c = GetParam();
    for (const char* tool : {kDwebp, kHeifConvert, kAvifdec, kDjxl}) REQUIRE_TOOL(tool);
    REQUIRE_TOOL(Decoder::Pillow);
    const std::string path = dir_ / c.Name;
    auto bitmap = PatternBitmap(c.Alpha);
    TPictureMetadata metadata;
    if (c.Alpha) metadata.Alpha = TAlphaKind::Full;
    WriteWith(path, *bitmap, metadata, c.Settings);

    const int channels = c.Alpha ? 4 : 3;
    const auto decoded = DecodeWritten(path, channels);
    ASSERT_TRUE(decoded) << path;
    ASSERT_EQ(decoded->Width, kWidth);
    ASSERT_EQ(decoded->Height, kHeight);
    const Bytes expected = PatternSamples(channels);
    if (c.MinPsnr >= 99) {
        EXPECT_EQ(decoded->Pixels, expected);
        return;
    }
    for (int channel = 0; channel < channels; ++channel)
        EXPECT_GE(test::Psnr(Channel(decoded->Pixels, channels, channel), Channel(expected, channels, channel)), c.MinPsnr)
            << "channel " << channel;
}

// Lossy bounds, per channel, at the libraries' default qualities on a small picture with sharp
// edges: WebP 25 dB (its 4:2:0 chroma blurs the checker most), JPEG XL 30 dB, HEIC and AVIF 28 dB.
INSTANTIATE_TEST_SUITE_P(
    Formats, ModernWriterTest,
    testing::Values(EncodeCase{"rgb.tif", false, {}, 99}, EncodeCase{"rgba.tif", true, {}, 99},
                    EncodeCase{"lossless.webp", false, {.Quality = {}, .Lossless = true}, 99},
                    EncodeCase{"lossless-alpha.webp", true, {.Quality = {}, .Lossless = true}, 99},
                    EncodeCase{"lossy.webp", false, {}, 25}, EncodeCase{"lossy-alpha.webp", true, {}, 25},
                    EncodeCase{"lossless.jxl", false, {.Quality = {}, .Lossless = true}, 99},
                    EncodeCase{"lossless-alpha.jxl", true, {.Quality = {}, .Lossless = true}, 99},
                    EncodeCase{"lossy.jxl", false, {}, 30}, EncodeCase{"lossy-alpha.jxl", true, {}, 30},
                    EncodeCase{"q100.jxl", true, {.Quality = 100}, 99},
                    EncodeCase{"lossy.heic", false, {}, 28}, EncodeCase{"lossy-alpha.heic", true, {}, 28},
                    EncodeCase{"lossy.avif", false, {}, 28}, EncodeCase{"lossy-alpha.avif", true, {}, 28}),
    [](const testing::TestParamInfo<EncodeCase>& info) {
        std::string name = info.param.Name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A 32-bit picture without alpha (its fourth bytes hold no alpha) is written opaque, and its
// colours exactly where the output is lossless.
TEST(ModernWriterSources, FourthByteWithoutAlphaIsNotAlpha) {
    for (const char* tool : {kDwebp, kHeifConvert, kDjxl}) REQUIRE_TOOL(tool);
    REQUIRE_TOOL(Decoder::Pillow);
    const TempDir dir;
    const Bytes expected = PatternSamples(3);
    for (const char* name : {"bgrx-lossless.webp", "bgrx-lossy.webp", "bgrx.heic", "bgrx-lossless.jxl"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        auto bitmap = PatternBitmap(true);
        const bool lossless = std::string_view(name).find("lossless") != std::string_view::npos;
        WriteWith(path, *bitmap, TPictureMetadata{}, {.Quality = {}, .Lossless = lossless});
        const auto decoded = DecodeWritten(path, 4);
        ASSERT_TRUE(decoded);
        const Bytes alpha = Channel(decoded->Pixels, 4, 3);
        EXPECT_TRUE(std::all_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a == 255; }));
        if (!lossless) continue;
        Bytes rgb;
        for (std::size_t i = 0; i < decoded->Pixels.size(); i += 4)
            rgb.insert(rgb.end(), decoded->Pixels.begin() + static_cast<std::ptrdiff_t>(i),
                       decoded->Pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
        EXPECT_EQ(rgb, expected);
    }
}

// ---- TIFF layouts and tags -----------------------------------------------------------------

class TiffWriterTest : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL(kTiffinfo);
        REQUIRE_TOOL(kTiff2rgba);
        REQUIRE_TOOL(Decoder::Pillow);
    }
    std::string Info(const std::string& path) { return RunChecked(std::string(kTiffinfo) + " " + ShellQuote(path)); }
    TempDir dir_;
};

// Indexed pictures keep their indices: 1-bit as bilevel (either polarity), 4 and 8 bits as a
// palette; tiff2rgba, libtiff's own full-colour reading, gives the bitmap's colours.
TEST_F(TiffWriterTest, IndexedDepthsStayIndexed) {
    struct Case {
        TPixelFormat Format;
        TPalette Palette;
        const char* Photometric;
        const char* Bits;
    };
    const TPalette grey16 = [] {
        TPalette p(16);
        for (int i = 0; i < 16; ++i) p[i] = {static_cast<std::uint8_t>(i * 17), 0, static_cast<std::uint8_t>(255 - i * 9), 0};
        return p;
    }();
    const Case cases[] = {
        {pf1bit, {{0, 0, 0, 0}, {255, 255, 255, 0}}, "min-is-black", "Bits/Sample: 1"},
        {pf1bit, {{255, 255, 255, 0}, {0, 0, 0, 0}}, "min-is-white", "Bits/Sample: 1"},
        {pf1bit, {{200, 10, 10, 0}, {10, 10, 200, 0}}, "palette color", "Bits/Sample: 1"},
        {pf4bit, grey16, "palette color", "Bits/Sample: 4"},
        {pf8bit, {}, "palette color", "Bits/Sample: 8"},
    };
    for (const Case& c : cases) {
        auto bitmap = MakeIndexedBitmap(kWidth, kHeight);
        if (c.Format != pf8bit) {
            bitmap = std::make_unique<TBitmap>();
            bitmap->SetPixelFormat(c.Format);
            bitmap->SetSize(kWidth, kHeight);
            bitmap->SetPalette(c.Palette);
            const int colours = static_cast<int>(c.Palette.size());
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) bitmap->SetPixel(x, y, ToColor(c.Palette[(x * 3 + y) % colours]));
        }
        const std::string path = dir_ / "indexed.tif";
        WriteWith(path, *bitmap, {});
        const std::string info = Info(path);
        EXPECT_NE(info.find(c.Photometric), std::string::npos) << info;
        EXPECT_NE(info.find(c.Bits), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;

        const std::string rgba = dir_ / "rgba.tif";
        RunChecked(std::string(kTiff2rgba) + " " + ShellQuote(path) + " " + ShellQuote(rgba));
        const auto decoded = Decode(Decoder::Pillow, rgba);
        ASSERT_TRUE(decoded);
        Bytes expected;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const TColor colour = bitmap->Pixel(x, y);
                expected.insert(expected.end(), {GetRValue(colour), GetGValue(colour), GetBValue(colour)});
            }
        EXPECT_EQ(decoded->Pixels, expected) << c.Photometric << " " << c.Bits;
    }
}

// Deflate with the predictor; alpha as an unassociated extra sample; profile, resolution,
// orientation and XMP as their tags, the profile and XMP read back by exiftool.
TEST_F(TiffWriterTest, CompressionAlphaAndTags) {
    REQUIRE_TOOL(kExiftool);
    auto bitmap = PatternBitmap(true);
    TPictureMetadata metadata;
    metadata.Alpha = TAlphaKind::Full;
    metadata.IccProfile = ReadBytes("/usr/share/color/icc/sRGB.icc");
    ASSERT_FALSE(metadata.IccProfile.empty());
    metadata.Resolution = {300, 150, TResolutionUnit::Centimetre};
    metadata.Orientation = 6;  // rows left as stored (-noautorotate): the tag says how to turn them
    metadata.Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                   "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='quorvix/test'/>"
                   "</rdf:RDF></x:xmpmeta>";
    const std::string path = dir_ / "tags.tif";
    WriteWith(path, *bitmap, metadata);

    const std::string info = Info(path);
    for (const char* expected : {"Compression Scheme: AdobeDeflate", "Predictor: horizontal differencing",
                                 "Extra Samples: 1<unassoc-alpha>", "Samples/Pixel: 4",
                                 "Resolution: 300, 150 pixels/cm", "ICC Profile: <present>", "XMLPacket",
                                 "Orientation: row 0 rhs, col 0 top"})
        EXPECT_NE(info.find(expected), std::string::npos) << expected << " in\n" << info;

    const std::string icc = dir_ / "back.icc";
    RunChecked(std::string(kExiftool) + " -b -icc_profile " + ShellQuote(path) + " > " + ShellQuote(icc));
    EXPECT_EQ(ReadBytes(icc), metadata.IccProfile);
    EXPECT_EQ(CommandOutput(std::string(kExiftool) + " -s3 -XMP-dc:Format " + ShellQuote(path)), "quorvix/test\n");
}

// Pictures of many strips (compressed side by side, written in order), the last strip short:
// every row decodes to the picture's own samples.
TEST_F(TiffWriterTest, ManyStripsDecodeWhole) {
    REQUIRE_TOOL(Decoder::Pillow);
    struct Case {
        const char* Name;
        int Width, Height;
        TPixelFormat Format;
    };
    for (const Case& c : {Case{"rgb", 1000, 1100, pf24bit}, Case{"rgba", 701, 1301, pf32bit},
                          Case{"palette", 1000, 2300, pf8bit}}) {
        SCOPED_TRACE(c.Name);
        auto bitmap = c.Format == pf8bit ? MakeIndexedBitmap(c.Width, c.Height) : RandomBitmap(c.Width, c.Height, c.Format);
        TPictureMetadata metadata;
        std::mt19937 random(7);
        if (c.Format == pf32bit) {
            metadata.Alpha = TAlphaKind::Full;
            for (int y = 0; y < c.Height; ++y)
                for (int x = 0; x < c.Width; ++x) bitmap->ScanLine(y)[4 * x + 3] = static_cast<std::uint8_t>(random());
        }
        const int channels = c.Format == pf32bit ? 4 : 3;
        const std::string path = dir_ / (std::string(c.Name) + ".tif");
        WriteWith(path, *bitmap, metadata);
        const auto decoded = DecodeWritten(path, channels);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->Width, c.Width);
        ASSERT_EQ(decoded->Height, c.Height);
        Bytes expected;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) {
                const TColor colour = bitmap->Pixel(x, y);
                expected.insert(expected.end(), {GetRValue(colour), GetGValue(colour), GetBValue(colour)});
                if (channels == 4) expected.push_back(bitmap->ScanLine(y)[4 * x + 3]);
            }
        EXPECT_TRUE(decoded->Pixels == expected);
        EXPECT_NE(Info(path).find("Rows/Strip: "), std::string::npos);
    }
}

// The offset that a TIFF's first IFD, as tiffdump lists it, gives for the sub-IFD of tag (its
// entry "34853 (0x8825) IFD (13) 1<0x92>", IFD8 in BigTIFF); empty when there is none.
std::string SubIfdOffset(const std::string& dump, const std::string& tag) {
    const std::size_t entry = dump.find(tag + " (0x");
    if (entry == std::string::npos) return {};
    const std::size_t from = dump.find("1<", entry), to = dump.find('>', entry);
    if (from == std::string::npos || to == std::string::npos || to < from) return {};
    return dump.substr(from + 2, to - from - 2);
}

// An EXIF block made by exiftool in both byte orders: the texts of its first IFD become the
// TIFF's own tags, its EXIF IFD (rationals, counted shorts, fixed and counted undefined bytes,
// texts) and its GPS IFD (bytes, rational triples, fixed-length texts) linked IFDs, in classic
// TIFF and in BigTIFF (whose pointers are IFD8); the file stays a valid TIFF that libtiff reads
// whole. tiffdump reads the sub-IFDs' raw entries, exiftool the classic file's fields.
TEST_F(TiffWriterTest, ExifBecomesTagsAndExifAndGpsIfds) {
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kTiffdump);
    for (const char* order : {"II", "MM"}) {
        const std::string jpeg = dir_ / "exif.jpg";
        RunChecked(std::string(kConvert) + " -size 8x8 xc:red " + ShellQuote(jpeg));
        RunChecked(std::string(kExiftool) + " -q -overwrite_original -ExifByteOrder=" + order +
                   " -Make=Quorvix -Model=Q1 -Artist=Someone -ExposureTime=1/250 -FNumber=2.8 -ISO=200"
                   " -DateTimeOriginal='2026:12:16 01:02:03' -UserComment=hello -ExifVersion=0232"
                   " -GPSVersionID=2.3.0.0 -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945"
                   " -GPSLongitudeRef=E -GPSAltitude=35 -GPSAltitudeRef=0 -GPSDateStamp=2026:12:16"
                   " -GPSTimeStamp=10:00:00 -GPSMapDatum=WGS-84 " +
                   ShellQuote(jpeg));
        TPictureMetadata metadata;
        metadata.Exif = AsBytes(RunChecked(std::string(kExiftool) + " -b -EXIF " + ShellQuote(jpeg)));
        ASSERT_EQ(AsText(std::span(metadata.Exif).first(2)), order);
        auto bitmap = PatternBitmap(false);
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(order) + (big ? " BigTIFF" : " classic TIFF"));
            const std::string path = dir_ / "exif.tif";
            if (big) {
                TFileStream stream(path, fmCreate);
                WriteBigTiffFile(*bitmap, metadata, stream);
            } else {
                WriteWith(path, *bitmap, metadata);
            }

            const std::string dump = RunChecked(std::string(kTiffdump) + " " + ShellQuote(path));
            EXPECT_NE(dump.find(big ? "<BigTIFF>" : "<ClassicTIFF>"), std::string::npos) << dump;
            const std::string exifAt = SubIfdOffset(dump, "34665"), gpsAt = SubIfdOffset(dump, "34853");
            ASSERT_FALSE(exifAt.empty() || gpsAt.empty()) << dump;
            const std::string gps = RunChecked(std::string(kTiffdump) + " -o " + gpsAt + " " + ShellQuote(path));
            for (const char* entry :
                 {"0 (0) BYTE (1) 4<0x2 0x3 00 00>", "1 (0x1) ASCII (2) 2<N\\0>", "2 (0x2) RATIONAL (5) 3<48 51 30.24>",
                  "3 (0x3) ASCII (2) 2<E\\0>", "4 (0x4) RATIONAL (5) 3<2 17 40.2>", "5 (0x5) BYTE (1) 1<00>",
                  "6 (0x6) RATIONAL (5) 1<35>", "7 (0x7) RATIONAL (5) 3<10 0 0>", "18 (0x12) ASCII (2) 7<WGS-84\\0>",
                  "29 (0x1d) ASCII (2) 11<2026:12:16\\0>"})
                EXPECT_NE(gps.find(entry), std::string::npos) << entry << " in\n" << gps;
            const std::string exif = RunChecked(std::string(kTiffdump) + " -o " + exifAt + " " + ShellQuote(path));
            for (const char* entry : {"33434 (0x829a) RATIONAL (5) 1<0.004>", "34855 (0x8827) SHORT (3) 1<200>",
                                      "36867 (0x9003) ASCII (2) 20<2026:12:16 01:02:03\\0>"})
                EXPECT_NE(exif.find(entry), std::string::npos) << entry << " in\n" << exif;

            if (!big) {  // exiftool does not take a BigTIFF's IFD8 pointers for EXIF and GPS IFDs
                EXPECT_EQ(CommandOutput(std::string(kExiftool) +
                                        " -s3 -IFD0:Make -IFD0:Model -IFD0:Artist -ExifIFD:ExposureTime -ExifIFD:FNumber"
                                        " -ExifIFD:ISO -ExifIFD:DateTimeOriginal -ExifIFD:UserComment -ExifIFD:ExifVersion " +
                                        ShellQuote(path)),
                          "Quorvix\nQ1\nSomeone\n1/250\n2.8\n200\n2026:12:16 01:02:03\nhello\n0232\n");
                EXPECT_EQ(CommandOutput(std::string(kExiftool) +
                                        " -s3 -n -GPS:GPSVersionID -GPS:GPSLatitude -GPS:GPSLatitudeRef -GPS:GPSLongitude"
                                        " -GPS:GPSLongitudeRef -GPS:GPSAltitude -GPS:GPSAltitudeRef -GPS:GPSTimeStamp"
                                        " -GPS:GPSDateStamp -GPS:GPSMapDatum " +
                                        ShellQuote(path)),
                          "2 3 0 0\n48.8584\nN\n2.2945\nE\n35\n0\n10:00:00\n2026:12:16\nWGS-84\n");
                EXPECT_EQ(CommandOutput(std::string(kExiftool) + " -validate -warning -a " + ShellQuote(path)).find("Error"),
                          std::string::npos);
            }
            const auto decoded = DecodeWritten(path, 3);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->Pixels, PatternSamples(3));
        }
    }
}

// A damaged EXIF block never fails the TIFF: a block that still reads gives the fields libtiff
// takes, one that does not is left out, and the picture is written whole.
TEST_F(TiffWriterTest, DamagedExifStillWritesThePicture) {
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(kConvert);
    std::vector<Bytes> seeds;
    for (const char* order : {"II", "MM"}) {
        const std::string jpeg = dir_ / "exif.jpg";
        RunChecked(std::string(kConvert) + " -size 8x8 xc:red " + ShellQuote(jpeg));
        RunChecked(std::string(kExiftool) + " -q -overwrite_original -ExifByteOrder=" + order +
                   " -Make=Quorvix -ExposureTime=1/250 -ISO=200 -UserComment=hello -LensInfo='24 70 2.8 2.8'"
                   " -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSTimeStamp=10:00:00 " +
                   ShellQuote(jpeg));
        seeds.push_back(AsBytes(RunChecked(std::string(kExiftool) + " -b -EXIF " + ShellQuote(jpeg))));
    }
    auto bitmap = PatternBitmap(false);
    std::size_t written = 0;
    ForEachCorruptedCopy(seeds, {.Keep = 4}, [&](const DamagedCopy& copy) {
        TPictureMetadata metadata;
        metadata.Exif = copy.File;
        TMemoryStream stream;
        try {
            WriteTiffFile(*bitmap, metadata, stream);
            written += stream.Size() > 0 ? 1 : 0;
        } catch (const std::exception& e) {
            ADD_FAILURE() << copy.Describe() << ": " << e.what();
        }
    });
    EXPECT_GT(written, 0u);
}

// ---- metadata of WebP and HEIF -------------------------------------------------------------

// A little-endian EXIF block with Make "Quorvix" and Orientation 1 in IFD0.
Bytes SmallExif() {
    ByteWriter w;
    w.Text("II").U16LE(42).U32LE(8);
    w.U16LE(2);
    w.U16LE(0x010F).U16LE(2).U32LE(8).U32LE(38);  // Make, ASCII, 8 bytes at offset 38
    w.U16LE(0x0112).U16LE(3).U32LE(1).U16LE(1).U16LE(0);
    w.U32LE(0);
    w.Text("Quorvix").U8(0);
    return std::move(w).Data();
}

// ICC, EXIF and XMP reach the file where exiftool finds them.
TEST(ModernMetadataTest, WebPAndHeifEmbedProfileExifAndXmp) {
    REQUIRE_TOOL(kExiftool);
    TempDir dir;
    TPictureMetadata metadata;
    metadata.IccProfile = ReadBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    ASSERT_FALSE(metadata.IccProfile.empty());
    metadata.Exif = SmallExif();
    metadata.Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                   "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='quorvix/test'/>"
                   "</rdf:RDF></x:xmpmeta>";
    for (const char* name : {"meta.webp", "meta-lossless.webp", "meta.heic", "meta.avif"}) {
        const std::string path = dir / name;
        auto bitmap = PatternBitmap(false);
        WriteWith(path, *bitmap, metadata, {.Quality = {}, .Lossless = std::string(name).find("lossless") != std::string::npos});
        const std::string icc = dir / "back.icc";
        RunChecked(std::string(kExiftool) + " -b -icc_profile " + ShellQuote(path) + " > " + ShellQuote(icc));
        EXPECT_EQ(ReadBytes(icc), metadata.IccProfile) << name;
        EXPECT_EQ(CommandOutput(std::string(kExiftool) + " -s3 -EXIF:Make -XMP-dc:Format " + ShellQuote(path)),
                  "Quorvix\nquorvix/test\n")
            << name;
    }
}

// A picture larger than WebP allows fails with one line, before anything is written.
TEST(ModernWriterLimitsTest, WebPRefusesSidesAboveItsLimit) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(16384, 1);
    TMemoryStream stream;
    try {
        WriteWebPFile(bitmap, {}, {}, stream);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "WebP holds at most 16383 x 16383 pixels; the picture is 16384 x 1");
    }
    EXPECT_EQ(stream.Size(), 0);
}

// ---- options through the converter ---------------------------------------------------------

class QualityOptionTest : public testing::Test {
protected:
    void SetUp() override {
        auto bitmap = MakeColourBitmap(96, 64);
        TFileStream stream(In(), fmCreate);
        bitmap->SaveToStream(stream);
    }
    std::string In() const { return dir_ / "in.bmp"; }
    RunResult Run(const std::string& out, std::vector<std::string> extra, bool verbose = false) {
        std::vector<std::string> tokens{"-i", In(), "-o", dir_ / out, "-ow"};
        tokens.insert(tokens.end(), extra.begin(), extra.end());
        return RunInProcess(tokens, verbose);
    }
    TFormatStartup startup_;
    TempDir dir_;
};

// A higher quality gives a larger file in every format that takes one; without -q, JPEG is
// written at its quality of 90 as before.
TEST_F(QualityOptionTest, QualityOrdersFileSizes) {
    for (const char* ext : {".jpg", ".webp", ".heic", ".avif", ".jxl"}) {
        std::vector<std::uintmax_t> sizes;
        for (const char* quality : {"10", "50", "95"}) {
            const std::string name = std::string("q") + quality + ext;
            const RunResult r = Run(name, {"-q", quality});
            ASSERT_EQ(r.Status, 0) << ext << ": " << r.Err;
            sizes.push_back(std::filesystem::file_size(dir_ / name));
        }
        EXPECT_LT(sizes[0], sizes[1]) << ext;
        EXPECT_LT(sizes[1], sizes[2]) << ext;
    }
    ASSERT_EQ(Run("default.jpg", {}).Status, 0);
    ASSERT_EQ(Run("q90.jpg", {"-q", "90"}).Status, 0);
    EXPECT_EQ(ReadBytes(dir_ / "default.jpg"), ReadBytes(dir_ / "q90.jpg"));
}

// Bad values fail the command line check (status 2, nothing written); the verbose build names
// the accepted values.
TEST_F(QualityOptionTest, BadValuesFailTheCheck) {
    const struct {
        std::vector<std::string> Tokens;
        const char* Line;
    } cases[] = {
        {{"-q"}, "Error: Quality not specified!"},
        {{"-q", "0"}, "Error: Quality is invalid! Use a number from 1 to 100!"},
        {{"-q", "101"}, "Error: Quality is invalid! Use a number from 1 to 100!"},
        {{"-q", "high"}, "Error: Quality is invalid! Use a number from 1 to 100!"},
    };
    for (const auto& c : cases) {
        const RunResult r = Run("out.webp", c.Tokens, false);
        EXPECT_EQ(r.Status, 2) << c.Line;
        EXPECT_EQ(r.Err, std::string(c.Line) + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out.webp"));
    }
    // A repeated -q replaces the earlier value, as a repeated -bit does.
    const RunResult ok = Run("out.webp", {"-q", "5", "-q", "77", "-lossless"}, true);
    EXPECT_EQ(ok.Status, 0);
    EXPECT_NE(ok.Out.find("Info: Quality is: 5\nInfo: Quality is: 77\nInfo: Lossless output was asked for.\n"),
              std::string::npos)
        << ok.Out;
}

// -lossless on a type without a lossless mode warns once, in both builds, and converts.
TEST_F(QualityOptionTest, LosslessElsewhereWarns) {
    const std::string warning = "Warning: -lossless applies to WebP and JPEG XL output only; ignored.\n";
    for (const bool verbose : {false, true}) {
        for (const char* name : {"out.png", "out.jpg", "out.heic"}) {
            const RunResult r = Run(name, {"-lossless"}, verbose);
            EXPECT_EQ(r.Status, 0) << name;
            EXPECT_EQ(r.Err, warning) << name;
        }
        for (const char* name : {"out.webp", "out.jxl"}) EXPECT_EQ(Run(name, {"-lossless"}, verbose).Err, "") << name;
    }
}

// A -bit depth the output cannot hold becomes the nearest one it can, said in the verbose build.
TEST_F(QualityOptionTest, DepthsAnOutputCannotHold) {
    REQUIRE_TOOL(kTiffinfo);
    const struct {
        const char* Name;
        const char* Depth;
        const char* Line;    // empty: the depth is held
        const char* Layout;  // of tiffinfo, for TIFF
    } cases[] = {
        {"d16.tif", "16", "Info: The output type cannot hold a color depth of 16; using 24.\n", "Samples/Pixel: 3"},
        {"d15.tif", "15", "Info: The output type cannot hold a color depth of 15; using 24.\n", "Samples/Pixel: 3"},
        {"d8.tif", "8", "", "palette color"},
        {"d1.tif", "1", "", "Bits/Sample: 1"},
        {"d8.webp", "8", "Info: The output type cannot hold a color depth of 8; using 24.\n", ""},
        {"d1.jxl", "1", "Info: The output type cannot hold a color depth of 1; using 24.\n", ""},
        {"d16.png", "16", "", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = Run(c.Name, {"-bit", c.Depth}, true);
        EXPECT_EQ(r.Status, 0) << c.Name << r.Err;
        const bool said = r.Out.find("cannot hold a color depth") != std::string::npos;
        EXPECT_EQ(said, *c.Line != '\0') << c.Name << "\n" << r.Out;
        if (*c.Line) {
            EXPECT_NE(r.Out.find(c.Line), std::string::npos) << r.Out;
        }
        if (*c.Layout) {
            const std::string info = RunChecked(std::string(kTiffinfo) + " " + ShellQuote(dir_ / c.Name));
            EXPECT_NE(info.find(c.Layout), std::string::npos) << c.Name << "\n" << info;
        }
    }
}

} // namespace
} // namespace quorvix::test
