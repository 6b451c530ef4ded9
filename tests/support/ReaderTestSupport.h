// Helpers of the reader tests, in namespace quorvix::test:
//  - LoadBytes: loads a file held in memory into a graphic and collects its error and warnings;
//  - SurfacePixels: a bitmap's colours in the layout of the independent decoders (RawImage);
//  - FirstDifference: the first pixel where two decodes differ, for one readable failure line;
//  - WriteWithTool: a file written by another program from the common source pictures;
//  - ExpectReadsLike: a file loads cleanly into a reader and matches an independent decode;
//  - OracleCase, OracleTable, ExpectReadsLikeOracle: a reader's table of files written by other
//    programs, each read against an independent decoder;
//  - LoadOrThrow, LoadErrorOf: a load that lets its error through, and the message a load ends with;
//  - MaxDifference: the largest difference between samples of two decodes;
//  - PillowThroughProfile: Pillow's reading of a picture converted through its embedded profile.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"
#include "tests/support/TestSupport.h"

namespace quorvix::test {

struct LoadOutcome {
    std::string Error;                  // message of the exception, empty when the load succeeded
    std::vector<std::string> Warnings;  // reported while loading
};

inline LoadOutcome LoadBytes(TGraphic& graphic, const Bytes& file) {
    LoadOutcome outcome;
    TWarningScope scope([&](std::string_view message) { outcome.Warnings.emplace_back(message); });
    TMemoryStream stream(file);
    try {
        graphic.LoadFromStream(stream);
    } catch (const Exception& e) {
        outcome.Error = e.what();
    }
    return outcome;
}

// Red, green and blue bytes per pixel (channels 4: alpha from the fourth byte of a 32-bit
// surface, 255 for other formats), top row first, as the platform reads the surface.
inline RawImage SurfacePixels(const TBitmap& bitmap, int channels = 3) {
    RawImage image{bitmap.Width(), bitmap.Height(), channels, 8, {}};
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        if (bitmap.Width() > 0) bitmap.ReadRowBGR(y, 0, bitmap.Width(), bgr.data());
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = &bgr[3 * static_cast<std::size_t>(x)];
            image.Pixels.insert(image.Pixels.end(), {p[2], p[1], p[0]});
            if (channels == 4)
                image.Pixels.push_back(bitmap.PixelFormat() == pf32bit ? bitmap.ScanLine(y)[4 * x + 3] : 255);
        }
    }
    return image;
}

// Where got and want differ by more than tolerance in any sample: "pixel x,y: got r g b, want
// r g b"; a size or layout mismatch says so; empty when they agree.
inline std::string FirstDifference(const RawImage& got, const RawImage& want, int tolerance = 0) {
    if (got.Width != want.Width || got.Height != want.Height)
        return "size " + std::to_string(got.Width) + "x" + std::to_string(got.Height) + ", want " +
               std::to_string(want.Width) + "x" + std::to_string(want.Height);
    if (got.Channels != want.Channels || got.Depth != want.Depth || got.Pixels.size() != want.Pixels.size())
        return "different sample layouts";
    const std::size_t channels = static_cast<std::size_t>(got.Channels);
    for (std::size_t i = 0; i < got.SampleCount(); ++i) {
        if (std::abs(got.Sample(i) - want.Sample(i)) <= tolerance) continue;
        const std::size_t pixel = i / channels;
        auto samples = [&](const RawImage& image) {
            std::string text;
            for (std::size_t c = 0; c < channels; ++c) {
                text += ' ';
                text += std::to_string(image.Sample(pixel * channels + c));
            }
            return text;
        };
        return "pixel " + std::to_string(pixel % static_cast<std::size_t>(got.Width)) + "," +
               std::to_string(pixel / static_cast<std::size_t>(got.Width)) + ": got" + samples(got) + ", want" +
               samples(want);
    }
    return "";
}

// Writes a file with another program: command is a shell text that writes $OUT from one of the
// source pictures of 37 x 23 pixels made first (noise with a flat rectangle, so that packed
// formats get both runs and copies; an odd width, so that rows carry padding): $SRC, 8-bit
// colour PPM; $SRC16, the same with 16-bit samples; $SRCA, 8-bit PAM whose alpha grows from left
// to right. $OUT is dir / outName (its extension tells ImageMagick the format). Answers the bytes
// of $OUT (empty when nothing was written).
inline Bytes WriteWithTool(const TempDir& dir, const std::string& command, const std::string& outName) {
    const std::string src = dir / "src.ppm", src16 = dir / "src16.ppm", srca = dir / "srca.pam", out = dir / outName;
    const std::string picture =
        std::string(kConvert) + " -size 37x23 -seed 7 plasma:fractal -fill '#203040' -draw 'rectangle 2,3 30,8' ";
    RunChecked(picture + "-alpha off -depth 8 ppm:" + ShellQuote(src));
    RunChecked(picture + "-alpha off -depth 16 ppm:" + ShellQuote(src16));
    RunChecked(picture + "-alpha set -channel A -fx 'i/w' +channel -depth 8 pam:" + ShellQuote(srca));
    RunChecked("SRC=" + ShellQuote(src) + " SRC16=" + ShellQuote(src16) + " SRCA=" + ShellQuote(srca) +
               " OUT=" + ShellQuote(out) + "; " + command);
    return ReadBytes(out);
}

// Loads file into reader: no error, no warning, the pixel format given, and every pixel as want
// (the independent decoder's reading; channels 4 compares alpha too).
inline void ExpectReadsLike(TBitmap& reader, const Bytes& file, TPixelFormat format, const std::optional<RawImage>& want) {
    const LoadOutcome outcome = LoadBytes(reader, file);
    ASSERT_EQ(outcome.Error, "");
    EXPECT_TRUE(outcome.Warnings.empty());
    EXPECT_EQ(reader.PixelFormat(), format);
    ASSERT_TRUE(want) << "the independent decoder cannot read the file";
    EXPECT_EQ(FirstDifference(SurfacePixels(reader, want->Channels), *want), "");
}

// ---- a reader's table of files written by other programs ----

// Header bytes at their offsets.
using HeaderBytes = std::vector<std::pair<std::size_t, std::uint8_t>>;

// The first bytes of a file, e.g. the magic "P6".
inline HeaderBytes LeadingBytes(std::string_view text) {
    HeaderBytes bytes;
    for (std::size_t i = 0; i < text.size(); ++i) bytes.emplace_back(i, static_cast<std::uint8_t>(text[i]));
    return bytes;
}

// One file written by another program: Command writes it (WriteWithTool), Layout holds header
// bytes that show it has the layout the case is named after, Format is the surface the reader
// makes of it and Oracle the independent decoder whose reading it must match.
struct OracleCase {
    const char* Name;
    const char* Command;
    HeaderBytes Layout;
    TPixelFormat Format;
    Decoder Oracle;

    // The byte Layout gives for offset, -1 when it names none.
    int LayoutByte(std::size_t offset) const {
        for (const auto& [at, value] : Layout)
            if (at == offset) return value;
        return -1;
    }
};

// What the cases of one reader share: the written file's name (its extension tells ImageMagick
// the format), the programs the commands use besides ImageMagick, the header size every written
// file exceeds, how the oracle is asked, and how its reading becomes what the reader makes of it.
struct OracleTable {
    std::string FileName;
    std::vector<std::string> Tools;
    std::size_t HeaderSize = 0;
    std::function<DecodeOptions(const OracleCase&)> Options = [](const OracleCase&) { return DecodeOptions{}; };
    std::function<void(RawImage&)> Adjust = [](RawImage&) {};
};

// The oracle's 16-bit samples as 8 bits, value x 255 / 65535 truncated; 8-bit readings stay.
inline void NarrowTruncated(RawImage& image) {
    if (image.Depth != 16) return;
    RawImage narrow{image.Width, image.Height, image.Channels, 8, {}};
    for (std::size_t i = 0; i < image.SampleCount(); ++i)
        narrow.Pixels.push_back(static_cast<std::uint8_t>(image.Sample(i) * 255u / 65535u));
    image = std::move(narrow);
}

// Writes the case's file, checks its layout, and expects a new Reader to load it cleanly into
// the case's format with every pixel as the oracle reads it.
template <class Reader>
void ExpectReadsLikeOracle(const OracleTable& table, const OracleCase& c) {
    REQUIRE_TOOL(kConvert);
    for (const std::string& tool : table.Tools) REQUIRE_TOOL(tool);
    REQUIRE_TOOL(c.Oracle);
    TempDir dir;
    const Bytes data = WriteWithTool(dir, c.Command, table.FileName);
    ASSERT_GT(data.size(), table.HeaderSize) << "no file written";
    for (const auto& [offset, value] : c.Layout) ASSERT_EQ(data[offset], value) << "header byte " << offset;

    auto want = Decode(c.Oracle, dir / table.FileName, table.Options(c));
    if (want) table.Adjust(*want);
    Reader reader;
    ExpectReadsLike(reader, data, c.Format, want);
}

// Names a parameterised oracle case after the case.
inline std::string OracleCaseName(const testing::TestParamInfo<OracleCase>& info) { return info.param.Name; }

// Loads file into graphic; errors are not caught.
inline void LoadOrThrow(TGraphic& graphic, const Bytes& file) {
    TMemoryStream stream(file);
    graphic.LoadFromStream(stream);
}

// The message the load of file by a new Reader fails with; empty when it succeeds.
template <class Reader>
std::string LoadErrorOf(const Bytes& file) {
    Reader reader;
    try {
        LoadOrThrow(reader, file);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The largest difference between samples at the same place of two decodes (256 when their
// sizes differ).
inline int MaxDifference(const Bytes& a, const Bytes& b) {
    int most = a.size() == b.size() ? 0 : 256;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Pillow's reading of the picture at path converted through its embedded ICC profile to Little
// CMS's own sRGB with the perceptual intent, as the readers convert CMYK pictures; nothing when
// Pillow fails or the picture has no profile.
inline std::optional<RawImage> PillowThroughProfile(const std::string& path) {
    static constexpr const char* kScript =
        "import io, sys\n"
        "from PIL import Image, ImageCms\n"
        "im = Image.open(sys.argv[1])\n"
        "source = ImageCms.ImageCmsProfile(io.BytesIO(im.info['icc_profile']))\n"
        "im = ImageCms.profileToProfile(im, source, ImageCms.createProfile('sRGB'), renderingIntent=0, outputMode='RGB')\n"
        "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes())\n";
    const CommandResult r = RunCommand({kPython3, "-c", kScript, path});
    if (r.Status != 0) return std::nullopt;
    return ParsePnm(r.Out);
}

} // namespace quorvix::test
