// JPEG pictures turned while decoding: for every orientation, the upright decode is byte for byte
// the stored decode turned afterwards, whatever the coding (baseline, progressive, grey, CMYK),
// the reduced scale and the pixel format; the converter then records the turn once.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestSupport.h"
#include "engine/MetadataSteps.h"
#include "engine/Pipeline.h"
#include "platform/Jpeg.h"
#include "startup/FormatStartup.h"

namespace quorvix::test {
namespace {

struct Decoded {
    std::unique_ptr<TBitmap> Bitmap;
    TPictureMetadata Metadata;
};

Decoded DecodeJpegFile(const std::string& path, const TLoadSizeHint& hint, TJPEGPixelFormat format) {
    TJPEGImage jpeg;
    jpeg.SetLoadSizeHint(hint);
    jpeg.SetPixelFormat(format);
    jpeg.LoadFromFile(path);
    Decoded d{std::make_unique<TBitmap>(), jpeg.Metadata()};
    d.Bitmap->Assign(jpeg.Bitmap());
    return d;
}

// Format, palette and every row's pixel bytes.
std::string Layout(const TBitmap& b) {
    std::string text = std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " bits " +
                       std::to_string(BitsPerPixel(b.PixelFormat())) + " colours " + std::to_string(b.Palette().size());
    for (const auto& entry : b.Palette()) {
        text += " ";
        text += std::to_string(entry.peRed + entry.peGreen * 256 + entry.peBlue * 65536);
    }
    return text;
}

Bytes Rows(const TBitmap& b) {
    Bytes rows;
    for (int y = 0; y < b.Height(); ++y) rows.insert(rows.end(), b.ScanLine(y), b.ScanLine(y) + b.RowDataBytes());
    return rows;
}

TEST(JpegTurnOnLoad, EveryOrientationDecodesLikeTheStoredRowsTurnedAfterwards) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    TempDir dir;
    // 67 x 83 crosses several bands of decoded rows and leaves a part band; 17 x 5 is one band.
    const std::string plasma = std::string(kConvert) + " -size 67x83 -seed 5 plasma:fractal ";
    struct Input {
        const char* name;
        std::string make;
    };
    const Input inputs[] = {
        {"baseline", plasma + "-quality 85"},
        {"progressive", plasma + "-quality 85 -interlace JPEG"},
        {"grey", plasma + "-colorspace Gray -quality 85"},
        {"cmyk", plasma + "-colorspace CMYK -quality 85"},
        {"one band", std::string(kConvert) + " -size 17x5 -seed 5 plasma:fractal -quality 85"},
    };
    const auto pathOf = [&](const Input& input, int orientation) {
        return dir / (std::string(input.name) + std::to_string(orientation) + ".jpg");
    };
    for (const Input& input : inputs) {
        RunChecked(input.make + " " + ShellQuote(pathOf(input, 1)));
        for (int orientation = 2; orientation <= 8; ++orientation)
            std::filesystem::copy_file(pathOf(input, 1), pathOf(input, orientation));
    }
    for (int orientation = 2; orientation <= 8; ++orientation) {
        std::string files;
        for (const Input& input : inputs) files.append(" ").append(ShellQuote(pathOf(input, orientation)));
        RunChecked(std::string(kExiftool) + " -q -overwrite_original -Orientation#=" + std::to_string(orientation) + files);
    }

    struct Way {
        const char* name;
        TJPEGPixelFormat format;
        bool reduced;  // decoded at half the size (a target of a fifth leaves twice that to the filter)
    };
    const Way ways[] = {{"full", jf24Bit, false}, {"half", jf24Bit, true}, {"8 bits", jf8Bit, false}};
    for (const Input& input : inputs)
        for (const Way& way : ways)
            for (int orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::string(input.name) + ", " + way.name + ", orientation " + std::to_string(orientation));
                const std::string path = pathOf(input, orientation);
                TLoadSizeHint stored, upright;
                if (way.reduced)
                    stored.TargetSize = [](TPixelSize full) { return TPixelSize{full.Width / 5, full.Height / 5}; };
                upright = stored;
                upright.Upright = true;
                const Decoded want = DecodeJpegFile(path, stored, way.format);
                const Decoded got = DecodeJpegFile(path, upright, way.format);
                const auto turned = TurnedByOrientation(*want.Bitmap, orientation);
                EXPECT_EQ(want.Metadata.Orientation, orientation);
                EXPECT_EQ(got.Metadata.Orientation, orientation);
                EXPECT_FALSE(want.Metadata.RowsTurned);
                EXPECT_EQ(got.Metadata.RowsTurned, orientation != 1);
                ASSERT_EQ(Layout(*got.Bitmap), Layout(*turned));
                EXPECT_TRUE(Rows(*got.Bitmap) == Rows(*turned));
                if (way.reduced) {
                    EXPECT_LT(want.Bitmap->Width(), DecodeJpegFile(path, {}, way.format).Bitmap->Width());
                }
            }
}

// A wide picture whose quarter turn is shrunk on load: the converter still knows the stored size,
// so the result is the size scaling the full picture gives.
TEST(JpegTurnOnLoad, ShrunkAndTurnedPictureKeepsItsStoredSize) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    TFormatStartup startup;
    TempDir dir;
    const std::string in = dir / "wide.jpg";
    RunChecked(std::string(kConvert) + " -size 801x101 -seed 2 plasma:fractal -quality 90 " + ShellQuote(in));
    RunChecked(std::string(kExiftool) + " -q -overwrite_original -Orientation#=6 " + ShellQuote(in));
    ConversionSettings s;
    s.InputFile = in;
    s.ScaleByPercent = true;
    s.ScalePercent = 20;
    s.Filter = ResampleFilter::Lanczos;
    const WorkingPicture work = LoadWorkingPicture(in, false, ShrinkOnLoadHint(s));
    EXPECT_EQ(work.OverWhite->Width(), 51);
    EXPECT_EQ(work.OverWhite->Height(), 401);
    EXPECT_EQ(work.StoredSize, (TPixelSize{801, 101}));

    const RunResult r = RunInProcess({"-i", in, "-o", dir / "out.bmp", "-s", "20%", "-filter", "lanczos"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("Process: Turning image upright (orientation 6).\n"), std::string::npos) << r.Out;
    const auto out = LoadWorkingBitmap(dir / "out.bmp");
    EXPECT_EQ(out->Width(), 20);
    EXPECT_EQ(out->Height(), 160);
}

} // namespace
} // namespace quorvix::test
