// What PNG files hold besides their colours, through both readers (the libpng binding and the
// format library's own reader) and the PNG writer: alpha handed over straight and written back,
// the colour profile, resolution, EXIF, XMP and comments, and damaged metadata chunks dropped with
// one warning each. ImageMagick and Pillow write the fixtures; Pillow, ImageMagick, pngcheck and
// exiftool read the results.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codecs/png/TPngGraphic.h"
#include "codecs/png/TPngImage.h"
#include "formats/RoridedUv.h"
#include "platform/AlphaBlend.h"
#include "platform/ByteOrder.h"
#include "platform/Canvas.h"
#include "platform/PngMetadata.h"
#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace quorvix;

namespace {

using test::Bytes;
using test::ByteWriter;
using test::TempDir;

constexpr const char* kExiftool = "/usr/bin/exiftool";
constexpr const char* kAdobeProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
constexpr const char* kGreyProfile = "/usr/share/color/icc/Gray.icc";

// The alpha bytes of a decode with four channels.
Bytes AlphaOf(const test::RawImage& image) {
    // Collects every fourth byte starting at index 3, so the decode must have four channels per
    // pixel; a 23 x 11 decode of 1012 bytes gives 253 alpha bytes.
    Bytes alpha;
    for (std::size_t i = 3; i < image.Pixels.size(); i += 4) alpha.push_back(image.Pixels[i]);
    return alpha;
}

// The picture as the converter receives it from the binding: the straight-alpha surface and
// the metadata the load found.
struct Handed {
    // Filled by ExtractPixels; it only carries pixels when the picture has alpha.
    TBitmap Surface;
    // Taken from the graphic after loading, except for Alpha, which FromBinding overwrites from
    // the surface.
    TPictureMetadata Metadata;
};

// ExtractPixels must run before the Alpha copy, because the surface's own metadata is set by the
// extraction, and that Alpha is the one the writer later sees.
void FromBinding(const std::string& path, Handed& h) {
    TPngGraphic graphic;
    graphic.LoadFromFile(path);
    h.Metadata = graphic.Metadata();
    EXPECT_TRUE(graphic.ExtractPixels(h.Surface));
    h.Metadata.Alpha = h.Surface.Metadata().Alpha;
}

// Copies the bytes out of the stream before returning, since Memory() points into a stream that
// dies with this function.
Bytes Written(TBitmap& surface, const TPictureMetadata& metadata) {
    TMemoryStream stream;
    SaveBitmapAsPng(surface, metadata, stream);
    const auto* data = static_cast<const std::uint8_t*>(stream.Memory());
    return Bytes(data, data + stream.Size());
}

// ---- alpha written by other programs, through the binding and the writer ----------------------

struct AlphaCase {
    const char* Name;
    // Each command names its output file by the literal OUT, which the test replaces with the
    // input path.
    const char* Command;      // shell text writing OUT
    // A palette with one fully transparent entry and a colour key give Binary; a palette with a
    // partly transparent entry gives Full.
    TAlphaKind Kind;          // what the binding hands over
    const char* WrittenType;  // pngcheck's words for the written file
    // Defaults to 0, so only the 16-bit case allows any difference in alpha or colour.
    int Tolerance = 0;        // 16-bit samples: ImageMagick's reduction to 8 bits may differ by 1
};

const AlphaCase kAlphaCases[] = {
    {"rgba8", "/usr/bin/convert -size 23x11 gradient:red-blue \\( -size 23x11 gradient:white-black \\) -alpha off "
              "-compose copy_opacity -composite PNG32:OUT", TAlphaKind::Full, "RGB+alpha"},
    {"rgba16", "/usr/bin/convert -size 23x11 gradient:red-blue \\( -size 23x11 gradient:white-black \\) -alpha off "
               "-compose copy_opacity -composite PNG64:OUT", TAlphaKind::Full, "RGB+alpha", 1},
    {"greyalpha8", "/usr/bin/convert -size 23x11 gradient:white-black \\( -size 23x11 gradient:black-white \\) -alpha off "
                   "-compose copy_opacity -composite -colorspace Gray -define png:color-type=4 -define png:bit-depth=8 OUT",
     TAlphaKind::Full, "grayscale+alpha"},
    {"palette_trns", "/usr/bin/convert -size 23x11 xc:red -fill blue -draw 'rectangle 3,2 9,7' -transparent blue PNG8:OUT",
     TAlphaKind::Binary, "RGB+alpha"},
    {"palette_partial", "/usr/bin/python3 -c \"from PIL import Image; im=Image.new('P',(23,11)); "
                        "im.putpalette([255,0,0, 0,0,255, 0,128,0]); im.paste(1,(3,2,10,8)); im.paste(2,(12,0,20,5)); "
                        "im.save('OUT', transparency=bytes([255,0,128]))\"",
     TAlphaKind::Full, "RGB+alpha"},
    {"colour_key", "/usr/bin/python3 -c \"from PIL import Image; im=Image.new('RGB',(23,11),(200,10,10)); "
                   "im.paste((0,255,0),(3,2,10,8)); im.save('OUT', transparency=(0,255,0))\"",
     TAlphaKind::Binary, "RGB+alpha"},
};

class AlphaFromOtherPrograms : public ::testing::TestWithParam<AlphaCase> {};

// A program writes the fixture, the binding loads it, and the writer writes it again; pngcheck
// checks the colour type and Pillow decodes the result. Both alpha and visible colours are then
// compared with ImageMagick's decode of the fixture.
TEST_P(AlphaFromOtherPrograms, SurvivesAPngRoundTrip) {
    REQUIRE_TOOL(test::kConvert);
    REQUIRE_TOOL(test::Decoder::Pillow);
    REQUIRE_TOOL(test::kPngcheck);
    const AlphaCase& c = GetParam();
    const TempDir dir;
    const std::string in = dir / "in.png", out = dir / "out.png";
    std::string command = c.Command;
    // Replaces only the first OUT, which is enough because each command contains it once.
    command.replace(command.find("OUT"), 3, in);
    test::RunChecked(command);
    // ImageMagick rounds 16-bit samples to 8 bits as the binding does.
    const auto source = test::MagickDecode(in, {.Channels = 4});
    ASSERT_TRUE(source);

    Handed h;
    FromBinding(in, h);
    EXPECT_EQ(h.Metadata.Alpha, c.Kind);
    ASSERT_TRUE(test::WriteBytes(out, Written(h.Surface, h.Metadata)));
    // The colour type reported by pngcheck must contain the case's words, e.g. "RGB+alpha" for
    // both palette cases.
    EXPECT_NE(test::CommandOutput(std::string(test::kPngcheck) + " " + out).find(c.WrittenType), std::string::npos);
    const auto written = test::Decode(test::Decoder::Pillow, out, {.Channels = 4});
    ASSERT_TRUE(written);
    EXPECT_LE(test::MaxDifference(AlphaOf(*written), AlphaOf(*source)), c.Tolerance);
    // Colours stay straight: wherever a pixel shows at all, its colour is the source's.
    ASSERT_EQ(written->Pixels.size(), source->Pixels.size());
    for (std::size_t i = 0; i < source->Pixels.size(); i += 4) {
        // Pixels with zero alpha are skipped, so only visible pixels have their colours compared.
        if (source->Pixels[i + 3] == 0) continue;
        for (std::size_t k = i; k < i + 3; ++k)
            ASSERT_LE(std::abs(written->Pixels[k] - source->Pixels[k]), c.Tolerance) << "pixel " << i / 4;
    }

    // The format library's reader gives the same alpha (a palette with one transparent entry
    // stays indexed with that entry as its transparent index).
    TPNGGraphic library;
    test::LoadOrThrow(library, test::ReadBytes(in));
    Bytes libraryAlpha;
    // A non-negative TransparentIndex means the reader kept the picture indexed, so alpha is
    // rebuilt from the indices rather than read from a surface.
    if (library.Metadata().TransparentIndex >= 0) {
        // Index width follows the pixel format: pf1bit gives 1, pf4bit gives 4, and any other
        // format is treated as 8.
        const unsigned bits = library.PixelFormat() == pf1bit ? 1 : library.PixelFormat() == pf4bit ? 4 : 8;
        Bytes indices(static_cast<std::size_t>(library.Width()));
        for (int y = 0; y < library.Height(); ++y) {
            // Unpacks Width indices from the start of row y into one byte each, so every row
            // reuses the same buffer.
            UnpackIndices(library.ScanLine(y), bits, 0, indices.size(), indices.data());
            // Only the transparent index becomes alpha 0; every other index is fully opaque, which
            // matches the Binary kind.
            for (const std::uint8_t i : indices) libraryAlpha.push_back(i == library.Metadata().TransparentIndex ? 0 : 255);
        }
    } else {
        // Without a transparent index, the library must report the same alpha kind as the binding
        // does.
        EXPECT_EQ(library.Metadata().Alpha, c.Kind);
        libraryAlpha = AlphaOf(test::SurfacePixels(library, 4));
    }
    EXPECT_LE(test::MaxDifference(libraryAlpha, AlphaOf(*source)), c.Tolerance);
}

// Each test is named after its case's Name, so names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PngAlpha, AlphaFromOtherPrograms, ::testing::ValuesIn(kAlphaCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Flattening the handed-over surface over white with the shared formula gives exactly what
// drawing the picture gives, so outputs without alpha keep their bytes.
TEST(PngAlpha, FlatteningOverWhiteEqualsDrawing) {
    REQUIRE_TOOL(test::kConvert);
    const TempDir dir;
    // Covers both 8-bit and 16-bit samples with alpha.
    for (const char* format : {"PNG32", "PNG64"}) {
        const std::string in = dir / (std::string(format) + ".png");
        test::RunChecked(std::string(test::kConvert) + " -size 40x9 gradient:yellow-navy \\( -size 40x9 gradient:white-black \\) "
                         "-alpha off -compose copy_opacity -composite " + format + ":" + in);
        TPngGraphic graphic;
        graphic.LoadFromFile(in);
        // The 24-bit bitmap receives what Draw composes, and it is the reference for each row.
        TBitmap drawn;
        drawn.SetPixelFormat(pf24bit);
        drawn.SetSize(40, 9);
        graphic.Draw(drawn.Canvas(), Rect(0, 0, 40, 9));
        TBitmap surface;
        ASSERT_TRUE(graphic.ExtractPixels(surface));
        for (int y = 0; y < 9; ++y) {
            // One row of 40 pixels at 3 bytes each is 120 bytes, the same count compared from the
            // drawn row.
            std::uint8_t flat[40 * 3];
            // Blends the straight-alpha row over white (255, 255, 255) into 24-bit output.
            BlendOverColour(surface.ScanLine(y), flat, 40, 255, 255, 255);
            ASSERT_EQ(Bytes(flat, flat + sizeof flat), Bytes(drawn.ScanLine(y), drawn.ScanLine(y) + 120))
                << format << " row " << y;
        }
    }
}

// A picture without alpha hands nothing over and is drawn as before; a 32-bit surface whose
// metadata says no alpha is written as 24-bit, byte for byte as its 24-bit copy.
TEST(PngAlpha, PicturesWithoutAlphaKeepTheirBytes) {
    // Every fourth byte is 0, so the bytes would differ if the writer treated it as alpha; equal
    // files therefore show it is ignored when the metadata says there is no alpha.
    TBitmap rgb;
    rgb.SetPixelFormat(pf32bit);
    rgb.SetSize(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = rgb.ScanLine(y) + 4 * x;
            // Gives each pixel distinct values, e.g. pixel (2, 1) becomes 80, 70, 9.
            p[0] = static_cast<std::uint8_t>(40 * x);
            p[1] = static_cast<std::uint8_t>(70 * y);
            p[2] = 9;
            p[3] = 0;  // not alpha: the metadata says there is none
        }
    TBitmap copy;
    // The 24-bit copy is the reference: same colours, with the fourth byte dropped.
    copy.Assign(rgb);
    copy.SetPixelFormat(pf24bit);
    // The files differ in the time chunk only, which sits after the image data.
    auto withoutTime = [](Bytes file) {
        const std::string text = test::AsText(file);
        // Searches the file as text for the chunk type; the first match is taken.
        const std::size_t at = text.find("tIME");
        // Removes 19 bytes, from the 4-byte length before the type to the end of the CRC: 4 length
        // + 4 type + 7 data + 4 CRC.
        if (at != std::string::npos) file.erase(file.begin() + static_cast<std::ptrdiff_t>(at - 4), file.begin() + static_cast<std::ptrdiff_t>(at + 15));
        return file;
    };
    TMemoryStream before;
    // Saved without metadata, so it shows what the writer produced for a 24-bit bitmap on its own.
    SaveBitmapAsPng(copy, before);
    const auto* data = static_cast<const std::uint8_t*>(before.Memory());
    // An empty metadata object has Alpha None, which is what makes the 32-bit surface be written
    // as 24-bit.
    EXPECT_EQ(withoutTime(Written(rgb, {})), withoutTime(Bytes(data, data + before.Size())));

    const TempDir dir;
    ASSERT_TRUE(test::WriteBytes(dir / "rgb.png", Written(copy, {})));
    TPngGraphic graphic;
    graphic.LoadFromFile(dir / "rgb.png");
    TBitmap surface;
    // A picture without alpha yields no surface, so the caller keeps drawing it the ordinary way.
    EXPECT_FALSE(graphic.ExtractPixels(surface));
    EXPECT_EQ(graphic.Metadata().Alpha, TAlphaKind::None);
}

// An indexed surface with a transparent index is written as a palette with tRNS.
TEST(PngAlpha, TransparentIndexBecomesPaletteAndTrns) {
    REQUIRE_TOOL(test::Decoder::Pillow);
    TBitmap indexed;
    // A 6 x 2 surface with 4-bit indices and a palette of red, blue and green.
    indexed.Reshape(6, 2, pf4bit, {{255, 0, 0, 0}, {0, 0, 255, 0}, {0, 200, 0, 0}});
    for (int x = 0; x < 6; ++x) {
        const std::uint8_t i = static_cast<std::uint8_t>(x % 3);
        // Packs two indices per byte with the high nibble first: even x overwrites the byte, and
        // odd x ORs into its low nibble. Indices 0,1,2,0,1,2 give the bytes 0x01, 0x20, 0x12. Only
        // row 0 is filled.
        indexed.ScanLine(0)[x / 2] = static_cast<std::uint8_t>(x % 2 ? (indexed.ScanLine(0)[x / 2] | i) : i << 4);
    }
    TPictureMetadata metadata;
    metadata.Alpha = TAlphaKind::Binary;
    // Index 1 (blue) becomes the transparent entry, so tRNS must give it alpha 0.
    metadata.TransparentIndex = 1;
    const TempDir dir;
    ASSERT_TRUE(test::WriteBytes(dir / "p.png", Written(indexed, metadata)));
    EXPECT_NE(test::CommandOutput(std::string(test::kPngcheck) + " " + (dir / "p.png")).find("4-bit palette+trns"),
              std::string::npos);
    const auto pillow = test::Decode(test::Decoder::Pillow, dir / "p.png", {.Channels = 4});
    ASSERT_TRUE(pillow);
    // The first row is 6 pixels of 4 bytes, 24 bytes in all.
    const Bytes firstRow(pillow->Pixels.begin(), pillow->Pixels.begin() + 24);
    // Blue pixels keep their colour bytes but have alpha 0, while red and green are opaque.
    EXPECT_EQ(firstRow, (Bytes{255, 0, 0, 255, 0, 0, 255, 0, 0, 200, 0, 255, 255, 0, 0, 255, 0, 0, 255, 0, 0, 200, 0, 255}));
}

// ---- metadata -----------------------------------------------------------------------------------

// A picture carrying a profile, 300 dpi, EXIF, XMP and a comment, as exiftool and ImageMagick put them.
std::string MetadataFixture(const TempDir& dir) {
    const std::string path = dir / "meta.png";
    // ImageMagick writes a plain RGB picture without alpha at 300 pixels per inch.
    test::RunChecked(std::string(test::kConvert) + " -size 12x7 gradient:orange-teal -density 300 -units PixelsPerInch PNG24:" + path);
    // exiftool then adds the profile, XMP title, EXIF artist and a UTF-8 comment, rewriting the
    // same file in place.
    test::RunChecked(std::string(kExiftool) + " -q -overwrite_original '-icc_profile<=" + kAdobeProfile +
                     "' -XMP-dc:Title=Harbour -EXIF:Artist=Ines '-PNG:Comment=caf\xC3\xA9 au lait' " + path);
    return path;
}

void ExpectFixtureMetadata(const TPictureMetadata& m) {
    // The profile must come back byte for byte as the file on disk.
    EXPECT_EQ(m.IccProfile, test::ReadBytes(kAdobeProfile));
    // pHYs can only state pixels per metre, so 300 dpi is stored as 11811 per metre and read back
    // as 118.11 per centimetre.
    EXPECT_EQ(m.Resolution.Unit, TResolutionUnit::Centimetre);
    EXPECT_NEAR(m.Resolution.X, 118.11, 0.005);
    EXPECT_NEAR(m.Resolution.Y, 118.11, 0.005);
    // At least a TIFF header's 8 bytes are needed before the byte-order mark is checked.
    ASSERT_GE(m.Exif.size(), 8u);
    const std::string mark = test::AsText({m.Exif.data(), 4});
    // The block must start with a TIFF byte-order mark, big-endian or little-endian, so a leading
    // "Exif" prefix would fail here.
    EXPECT_TRUE(mark == std::string("MM\0*", 4) || mark == std::string("II*\0", 4));
    EXPECT_NE(test::AsText(m.Exif).find("Ines"), std::string::npos);
    EXPECT_NE(m.Xmp.find("Harbour"), std::string::npos);
    // Exactly one comment, in UTF-8.
    EXPECT_EQ(m.Comments, std::vector<std::string>{"caf\xC3\xA9 au lait"});
}

TEST(PngMetadata, BothReadersFindWhatOtherProgramsWrote) {
    REQUIRE_TOOL(test::kConvert);
    REQUIRE_TOOL(kExiftool);
    const TempDir dir;
    const std::string path = MetadataFixture(dir);
    TPngGraphic binding;
    binding.LoadFromFile(path);
    ExpectFixtureMetadata(binding.Metadata());
    // The fixture was written as PNG24, so the binding must report no alpha.
    EXPECT_EQ(binding.Metadata().Alpha, TAlphaKind::None);
    TPNGGraphic library;
    test::LoadOrThrow(library, test::ReadBytes(path));
    ExpectFixtureMetadata(library.Metadata());
}

TEST(PngMetadata, WrittenChunksComeBeforeTheImageDataAndReadBack) {
    REQUIRE_TOOL(test::kConvert);
    REQUIRE_TOOL(kExiftool);
    REQUIRE_TOOL(test::kPngcheck);
    const TempDir dir;
    TPngGraphic graphic;
    graphic.LoadFromFile(MetadataFixture(dir));
    TBitmap surface;
    // Copies the loaded picture into a bitmap, so the writer works from pixels plus the metadata
    // the load found.
    surface.Assign(graphic);
    const std::string out = dir / "out.png";
    ASSERT_TRUE(test::WriteBytes(out, Written(surface, graphic.Metadata())));

    const std::string check = test::RunChecked(std::string(test::kPngcheck) + " -v " + out);
    std::vector<std::string> order;
    // Takes the 4 characters after each "chunk " in pngcheck's verbose output, giving the chunk
    // types in file order.
    for (std::size_t at = check.find("chunk "); at != std::string::npos; at = check.find("chunk ", at + 1))
        order.push_back(check.substr(at + 6, 4));
    // All metadata chunks precede IDAT, and only tIME follows it.
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "iCCP", "pHYs", "eXIf", "iTXt", "tEXt", "IDAT", "tIME", "IEND"}));
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;

    const std::string tags = test::RunChecked(std::string(kExiftool) + " -s -s -s -Artist -XMP-dc:Title -PNG:Comment "
                                              "-ProfileDescription -PixelsPerUnitX -PixelUnits " + out);
    // With -s -s -s, exiftool prints bare values one per line in the order asked. 11811 pixels per
    // metre is the 300 dpi from the fixture.
    EXPECT_EQ(tags, "Ines\nHarbour\ncaf\xC3\xA9 au lait\nCompatible with Adobe RGB (1998)\n11811\nmeters\n");
}

// PNG lets a grey profile describe only grey pictures: an opaque grey picture is written as grey
// to carry it, a colour picture is written without it.
TEST(PngMetadata, GreyProfileDecidesTheColourType) {
    REQUIRE_TOOL(test::kPngcheck);
    TPictureMetadata metadata;
    metadata.IccProfile = test::ReadBytes(kGreyProfile);
    ASSERT_FALSE(metadata.IccProfile.empty());
    TBitmap grey;
    grey.SetPixelFormat(pf24bit);
    grey.SetSize(4, 4);
    const TempDir dir;
    ASSERT_TRUE(test::WriteBytes(dir / "g.png", Written(grey, metadata)));
    const std::string greyCheck = test::CommandOutput(std::string(test::kPngcheck) + " -v " + (dir / "g.png"));
    EXPECT_NE(greyCheck.find("8-bit grayscale"), std::string::npos) << greyCheck;
    EXPECT_NE(greyCheck.find("iCCP"), std::string::npos);

    // Changes the first byte of the first pixel only, so its channels no longer agree and the
    // picture counts as colour.
    grey.ScanLine(0)[0] = 7;  // one blue pixel: a colour picture
    std::vector<std::string> warnings;
    // Collects every warning raised while the scope lives, so this covers the second write only.
    const TWarningScope scope([&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_TRUE(test::WriteBytes(dir / "c.png", Written(grey, metadata)));
    EXPECT_EQ(test::CommandOutput(std::string(test::kPngcheck) + " -v " + (dir / "c.png")).find("iCCP"), std::string::npos);
    // Exactly one warning: the picture is still written, without the iCCP chunk.
    EXPECT_EQ(warnings, std::vector<std::string>{"The colour profile does not fit the colours of the PNG output; it is not written."});
}

// ---- damaged chunks -------------------------------------------------------------------------------

Bytes Chunk(const std::string& type, const Bytes& data) {
    ByteWriter w;
    // Builds a chunk in PNG order: data length as a 32-bit big-endian number, then the type, then
    // the data.
    w.U32BE(static_cast<std::uint32_t>(data.size())).Text(type).Append(data);
    // The CRC covers the type and the data but not the length, hence the 4-byte offset and the
    // data size plus 4.
    w.U32BE(static_cast<std::uint32_t>(crc32(0, w.Data().data() + 4, static_cast<uInt>(data.size() + 4))));
    return std::move(w).Data();
}

Bytes Packed(const Bytes& raw) {
    // compressBound gives zlib's worst-case output size, and compress2 at level 9 then shrinks
    // size to the actual length.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 2 x 1 RGB picture with extra chunks before its image data.
Bytes PngWith(const Bytes& chunks) {
    // The standard 8-byte PNG signature.
    const Bytes signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // IHDR for a 2 x 1 picture: bit depth 8, colour type 2 (RGB), and compression, filter and
    // interlace all 0.
    const Bytes ihdr = ByteWriter().U32BE(2).U32BE(1).U8(8).U8(2).U8(0).U8(0).U8(0).Data();
    // One scanline: filter byte 0, then two RGB pixels (10, 20, 30) and (40, 50, 60), which the
    // damage test expects back.
    return Join({signature, Chunk("IHDR", ihdr), chunks, Chunk("IDAT", Packed({0, 10, 20, 30, 40, 50, 60})),
                 Chunk("IEND", {})});
}

// A profile header of 132 bytes whose size field says size.
Bytes ProfileSaying(std::uint32_t size) {
    // 132 bytes is the 128-byte ICC header plus a 4-byte tag count, all zero except the fields set
    // below.
    Bytes p(132, 0);
    // Writes the declared size big-endian into the first 4 bytes, so ProfileSaying(200) declares
    // 68 bytes more than it holds.
    p[0] = static_cast<std::uint8_t>(size >> 24);
    p[1] = static_cast<std::uint8_t>(size >> 16);
    p[2] = static_cast<std::uint8_t>(size >> 8);
    p[3] = static_cast<std::uint8_t>(size);
    // The ICC signature sits at offset 36.
    std::copy_n("acsp", 4, p.begin() + 36);
    return p;
}

// 13 bytes: the 11-character keyword, its null separator, and compression method 0.
const Bytes kName = test::AsBytes(std::string_view("ICC profile\0\0", 13));

struct DamageCase {
    const char* Name;
    Bytes Chunks;
    // The one warning both readers must raise for this case.
    const char* Warning;
};

const std::vector<DamageCase>& DamageCases() {
    // Each case damages one chunk one way. A profile can be not zlib, shorter than its declared
    // size, use compression method 1, or have an empty keyword. A zTXt can inflate to 17 << 20 =
    // 17,825,792 bytes, past the 16 MiB limit, or have a cut stream or method 1. An iTXt can stop
    // inside its fields, and a tEXt key can be 80 characters, past PNG's 79. The rest are an EXIF
    // block without a TIFF mark, an 8-byte pHYs instead of 9, a pHYs unit of 2, and raw-profile
    // hex with non-hex digits.
    static const std::vector<DamageCase> cases = {
        {"iccp_not_zlib", Chunk("iCCP", Join({kName, {1, 2, 3, 4}})), "PNG iCCP chunk is damaged; the colour profile is dropped."},
        {"iccp_wrong_length", Chunk("iCCP", Join({kName, Packed(ProfileSaying(200))})), "PNG iCCP chunk is damaged; the colour profile is dropped."},
        {"iccp_method_1", Chunk("iCCP", Join({test::AsBytes(std::string_view("x\0\1", 3)), Packed(ProfileSaying(132))})), "PNG iCCP chunk is damaged; the colour profile is dropped."},
        {"iccp_no_name", Chunk("iCCP", Join({{0, 0}, Packed(ProfileSaying(132))})), "PNG iCCP chunk is damaged; the colour profile is dropped."},
        {"ztxt_bomb", Chunk("zTXt", Join({test::AsBytes(std::string_view("Comment\0\0", 9)), Packed(Bytes((std::size_t{17} << 20), 'a'))})),
         "PNG zTXt chunk inflates past the 16 MiB that the metadata of one file may take; its text is dropped."},
        {"ztxt_cut_stream", Chunk("zTXt", Join({test::AsBytes(std::string_view("Comment\0\0", 9)), {0x78, 0xDA, 0x4B, 0x4C}})),
         "PNG zTXt chunk is damaged; its text is dropped."},
        {"ztxt_method_1", Chunk("zTXt", Join({test::AsBytes(std::string_view("Comment\0\1", 9)), Packed(test::AsBytes("hi"))})), "PNG zTXt chunk is damaged; its text is dropped."},
        {"itxt_fields_cut", Chunk("iTXt", test::AsBytes(std::string_view("Comment\0\0\0en", 12))), "PNG iTXt chunk is damaged; its text is dropped."},
        {"text_key_too_long", Chunk("tEXt", Join({Bytes(80, 'k'), {0}, test::AsBytes("x")})), "PNG tEXt chunk is damaged; its text is dropped."},
        {"exif_not_tiff", Chunk("eXIf", test::AsBytes("not a TIFF block")), "PNG eXIf chunk is damaged; the EXIF block is dropped."},
        {"phys_short", Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1}), "PNG pHYs chunk is damaged; the resolution is dropped."},
        {"phys_unit_2", Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 2}), "PNG pHYs chunk is damaged; the resolution is dropped."},
        {"raw_exif_bad_hex", Chunk("tEXt", test::AsBytes(std::string_view("Raw profile type exif\0\nexif\n      8\nzz00112233445566\n", 53))),
         "PNG text \"Raw profile type exif\" is damaged; the EXIF block is dropped."},
    };
    return cases;
}

// The parameter is an index into DamageCases, so the cases are built once and named by the
// instantiation below.
class DamagedMetadata : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DamagedMetadata, IsDroppedWithOneWarningByBothReaders) {
    const DamageCase& c = DamageCases()[GetParam()];
    const Bytes file = PngWith(c.Chunks);
    TPngGraphic binding;
    TPNGGraphic library;
    // The same file goes through both readers, and each must behave the same way.
    for (TGraphic* reader : std::initializer_list<TGraphic*>{&binding, &library}) {
        const test::LoadOutcome outcome = test::LoadBytes(*reader, file);
        // Damaged metadata is never a load error.
        ASSERT_EQ(outcome.Error, "") << c.Name;
        EXPECT_EQ(outcome.Warnings, std::vector<std::string>{c.Warning}) << c.Name;
        const TPictureMetadata& m = reader->Metadata();
        // Nothing of the damaged chunk survives, and no other metadata appears from it.
        EXPECT_TRUE(m.IccProfile.empty() && m.Exif.empty() && m.Comments.empty() && !m.Resolution.Known()) << c.Name;
        // The image data after the damaged chunk is still read.
        EXPECT_EQ(reader->Width(), 2);
    }
    TBitmap drawn;
    drawn.Assign(library);
    // The pixels match the two RGB pixels stored in PngWith's IDAT.
    EXPECT_EQ(test::SurfacePixels(drawn).Pixels, (Bytes{10, 20, 30, 40, 50, 60}));
}

// One test per case, with the case's Name looked up again for the test name.
INSTANTIATE_TEST_SUITE_P(PngMetadata, DamagedMetadata, ::testing::Range<std::size_t>(0, DamageCases().size()),
                         [](const auto& info) { return std::string(DamageCases()[info.param].Name); });

// Text chunks of all three kinds, before and after the image data, and ImageMagick's raw profile
// as the EXIF of a file without eXIf.
TEST(PngMetadata, TextChunksOfEveryKindAndRawProfiles) {
    // A 14-byte EXIF block starting with the big-endian TIFF mark.
    const Bytes exif = test::AsBytes(std::string_view("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14));
    // ImageMagick's raw-profile text: a name line, then the byte count padded to 8 characters,
    // then hex. 20 counts the 6 prefix bytes plus the 14-byte block.
    std::string hex = "\nexif\n      20\n457869660000";  // "Exif\0\0" and the block
    for (const std::uint8_t b : exif) {
        static const char* digits = "0123456789abcdef";
        // Two lowercase hex digits per byte, high nibble first; e.g. 0x4D gives "4d".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    // A Latin-1 tEXt, a zTXt with a Description key, a compressed iTXt with a language tag and
    // translated keyword, a zTXt raw EXIF profile, and an uncompressed iTXt holding XMP.
    const Bytes chunks = Join({
        Chunk("tEXt", test::AsBytes(std::string_view("Comment\0one \xE9", 13))),
        Chunk("zTXt", Join({test::AsBytes(std::string_view("Description\0\0", 13)), Packed(test::AsBytes("two"))})),
        Chunk("iTXt", Join({test::AsBytes(std::string_view("Comment\0\1\0de\0Kommentar\0", 23)), Packed(test::AsBytes("dr\xC3\xBC"))})),
        Chunk("zTXt", Join({test::AsBytes(std::string_view("Raw profile type exif\0\0", 23)), Packed(test::AsBytes(hex))})),
        Chunk("iTXt", Join({test::AsBytes(std::string_view("XML:com.adobe.xmp\0\0\0\0\0", 22)), test::AsBytes("<x:xmpmeta/>")})),
    });
    TPngGraphic binding;
    TPNGGraphic library;
    for (TGraphic* reader : std::initializer_list<TGraphic*>{&binding, &library}) {
        const test::LoadOutcome outcome = test::LoadBytes(*reader, PngWith(chunks));
        ASSERT_EQ(outcome.Error, "");
        EXPECT_EQ(outcome.Warnings, std::vector<std::string>{});
        const TPictureMetadata& m = reader->Metadata();
        // The Latin-1 byte 0xE9 comes back as UTF-8, and each of the three text kinds contributes
        // one comment in chunk order.
        EXPECT_EQ(m.Comments, (std::vector<std::string>{"one \xC3\xA9", "two", "dr\xC3\xBC"}));
        // The raw profile's "Exif" prefix is stripped, leaving exactly the TIFF block.
        EXPECT_EQ(m.Exif, exif);
        EXPECT_EQ(m.Xmp, "<x:xmpmeta/>");
    }
    // The binding also exposes the Description text on its image.
    EXPECT_EQ(binding.Image()->Description, "two");
}

} // namespace
