// Shrink-on-load: JPEG and JPEG 2000 inputs decoded at a reduced size when a filtered resize keeps
// at most half of them, checked against the same conversion from the full decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/Pipeline.h"
#include "startup/FormatStartup.h"

namespace quorvix {
namespace {

using test::CommandOutput;
using test::kConvert;
using test::kExiftool;

// The photos test asserts that each file exists, so an empty directory fails it rather than
// skipping it.
constexpr const char* kPhotos = "/usr/share/backgrounds/mate/nature/";

// Overwrite is set because every case and filter loop writes its result to the same out.bmp.
ConversionSettings Settings(const std::string& input, const std::string& output, ResampleFilter filter) {
    ConversionSettings s;
    s.InputFile = input;
    s.OutputFile = output;
    s.Overwrite = true;
    s.Filter = filter;
    return s;
}

// The settings' conversion written as BMP and read back.
std::unique_ptr<TBitmap> Converted(ConversionSettings s, bool shrinkOnLoad) {
    // The settings are taken by value, so switching shrink-on-load here leaves the caller's copy
    // unchanged for the paired full-decode run.
    s.ShrinkOnLoad = shrinkOnLoad;
    ConsoleReporter quiet(false);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
    // yields a bitmap; the output is then read back from disk.
    EXPECT_TRUE(RunConversion(s, quiet));
    return LoadWorkingBitmap(s.OutputFile);
}

// Blue, green, red of a 24-bit bitmap, row after row.
test::Bytes Samples(const TBitmap& bitmap) {
    test::Bytes samples;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        // Only 3 × width bytes are copied, so any row padding is left out of the comparison.
        samples.insert(samples.end(), row, row + 3 * static_cast<std::size_t>(bitmap.Width()));
    }
    return samples;
}

TPixelSize SizeOf(const TBitmap& bitmap) { return {bitmap.Width(), bitmap.Height()}; }

class ShrinkOnLoad : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ / name; }
    // A smooth plasma of 401 x 301 pixels, odd in both directions so that partial blocks count.
    std::string Plasma(const std::string& name, const std::string& options = "-quality 92") {
        // The fixed seed makes plain.jpg and turned.jpg the same pixels, differing only by the
        // EXIF tag written afterwards.
        CommandOutput(std::string(kConvert) + " -size 401x301 -seed 3 plasma:fractal -blur 0x1 " + options + " " +
                      Path(name));
        return Path(name);
    }

    TFormatStartup startup_;
    test::TempDir dir_;
};

TEST_F(ShrinkOnLoad, ReducesAsFarAsTheTargetAllowsAndEndsAtTheFullDecodesSize) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(kExiftool);
    // A tool that REQUIRE_TOOL finds missing leaves the test skipped, and this return stops the
    // body there.
    if (IsSkipped()) return;
    const std::string plain = Plasma("plain.jpg");
    const std::string turned = Plasma("turned.jpg");
    // Only the Orientation tag changes. At 6 the upright picture is 301 × 401, so its quarter
    // decode is 76 × 101, which still holds twice the 20 × 50 target (40 × 100).
    CommandOutput(std::string(kExiftool) + " -q -overwrite_original -Orientation#=6 " + turned);
    struct Case {
        const char* name;
        std::string input;
        std::function<void(ConversionSettings&)> set;
        TPixelSize loaded;  // the working picture as loaded
        TPixelSize result;
    };
    // Each helper returns a setter, so a case can combine several of them and then override
    // fields, as the cut and nearest cases do.
    const auto percent = [](int p) {
        return [p](ConversionSettings& s) { s.ScaleByPercent = true, s.ScalePercent = p; };
    };
    const auto stretch = [](int w, int h, bool proportional = false) {
        return [=](ConversionSettings& s) {
            s.Stretch = true, s.TargetWidth = w, s.TargetHeight = h, s.Proportional = proportional;
        };
    };
    // Worked example: 25 % of 401 × 301 gives 100 × 75, and twice that is 200 × 150. The half
    // decode (201 × 151, rounded up) covers it, but the quarter (101 × 76) does not. At 13 % (52 ×
    // 39, twice 104 × 78) the quarter is still too small.
    const Case cases[] = {
        // The reduced picture keeps at least twice the target for the filter.
        {"25 %: a half", plain, percent(25), {201, 151}, {100, 75}},
        {"13 %: a quarter would leave too little", plain, percent(13), {201, 151}, {52, 39}},
        {"12 %: a quarter", plain, percent(12), {101, 76}, {48, 36}},
        {"5 %: an eighth", plain, percent(5), {51, 38}, {20, 15}},
        {"50 %: decoded in full", plain, percent(50), {401, 301}, {201, 151}},
        {"stretch", plain, stretch(50, 20), {101, 76}, {50, 20}},
        {"proportional stretch", plain, stretch(40, kSizeNotGiven, true), {101, 76}, {40, 30}},
        {"cut", plain, [&](ConversionSettings& s) { stretch(100, 40)(s), s.Stretch = false, s.CutExtend = true; },
         {401, 301}, {100, 40}},
        {"nearest decodes in full", plain, [&](ConversionSettings& s) { percent(25)(s), s.Filter = ResampleFilter::Nearest; },
         {401, 301}, {100, 75}},
        {"orientation 6: the target is upright, the picture turned while decoding", turned, stretch(20, 50), {76, 101},
         {20, 50}},
        {"orientation 6 kept as stored", turned, [&](ConversionSettings& s) { stretch(20, 50)(s), s.AutoOrient = false; },
         {201, 151}, {20, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionSettings s = Settings(c.input, Path("out.bmp"), ResampleFilter::Lanczos);
        c.set(s);
        // The loaded size is checked with the hint, and the EXIF and orientation must come out the
        // same as from the full decode.
        const WorkingPicture loaded = LoadWorkingPicture(c.input, false, ShrinkOnLoadHint(s));
        EXPECT_EQ(SizeOf(*loaded.OverWhite), c.loaded);
        const WorkingPicture full = LoadWorkingPicture(c.input, false, {});
        EXPECT_EQ(loaded.Metadata.Exif, full.Metadata.Exif);
        EXPECT_EQ(loaded.Metadata.Orientation, full.Metadata.Orientation);

        // Both paths must end at the same final size, whatever size the picture was decoded at.
        EXPECT_EQ(SizeOf(*Converted(s, true)), c.result);
        EXPECT_EQ(SizeOf(*Converted(s, false)), c.result);
    }
}

// PSNR of the shrunk result against the same filter on the full decode, per filter and size.
void ExpectCloseToTheFullDecode(const std::string& input, const std::string& output) {
    // Nearest is left out because it always decodes in full, so it has no reduced result to
    // compare.
    for (const ResampleFilter filter : {ResampleFilter::Lanczos, ResampleFilter::Bicubic, ResampleFilter::Box}) {
        for (const int percent : {25, 13}) {
            SCOPED_TRACE(std::string(FilterName(filter)) + " " + std::to_string(percent) + "%");
            ConversionSettings s = Settings(input, output, filter);
            s.ScaleByPercent = true;
            s.ScalePercent = percent;
            const auto shrunk = Converted(s, true);
            const auto full = Converted(s, false);
            ASSERT_EQ(SizeOf(*shrunk), SizeOf(*full));
            EXPECT_GE(test::Psnr(Samples(*shrunk), Samples(*full)), 40.0);
        }
    }
}

TEST_F(ShrinkOnLoad, PhotosStayWithin40DecibelsOfTheFullDecode) {
    // Installed by scripts/install-deps.sh (mate-backgrounds): real photos, 1.8 to 4 MP.
    for (const char* photo : {"Dune.jpg", "LadyBird.jpg", "RainDrops.jpg"}) {
        SCOPED_TRACE(photo);
        const std::string input = std::string(kPhotos) + photo;
        ASSERT_TRUE(std::filesystem::exists(input));
        ExpectCloseToTheFullDecode(input, Path("out.bmp"));
    }
}

TEST_F(ShrinkOnLoad, Jpeg2000DropsResolutionLevels) {
    REQUIRE_TOOL(kConvert);
    if (IsSkipped()) return;
    const std::string input = Plasma("plasma.jp2", "-define jp2:number-resolutions=3");
    ConversionSettings s = Settings(input, Path("out.bmp"), ResampleFilter::Lanczos);
    s.ScaleByPercent = true;
    s.ScalePercent = 5;  // an eighth would be enough, but the codestream has two levels only
    // Three resolutions give two reduction levels, so the best reduction is a quarter: 101 × 76,
    // rounded up.
    EXPECT_EQ(SizeOf(*LoadWorkingPicture(input, false, ShrinkOnLoadHint(s)).OverWhite), (TPixelSize{101, 76}));
    s.ScalePercent = 25;
    EXPECT_EQ(SizeOf(*LoadWorkingPicture(input, false, ShrinkOnLoadHint(s)).OverWhite), (TPixelSize{201, 151}));
    ExpectCloseToTheFullDecode(input, Path("out.bmp"));
}

TEST_F(ShrinkOnLoad, ADamagedJpegStillWarnsWhenReduced) {
    REQUIRE_TOOL(kConvert);
    if (IsSkipped()) return;
    test::Bytes jpeg = test::ReadBytes(Plasma("whole.jpg"));
    // Halving the file cuts off the compressed data, yet the conversion must still exit with 0,
    // report both decoder warnings on stderr and give the 25 % size.
    jpeg.resize(jpeg.size() / 2);
    ASSERT_TRUE(test::WriteBytes(Path("cut.jpg"), jpeg));
    const test::RunResult r = test::RunInProcess(
        {"-i", Path("cut.jpg"), "-o", Path("cut.bmp"), "-s", "25%", "-filter", "lanczos"}, false);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "Warning: Premature end of JPEG file\nWarning: Corrupt JPEG data: premature end of data segment\n");
    EXPECT_EQ(SizeOf(*LoadWorkingBitmap(Path("cut.bmp"))), (TPixelSize{100, 75}));
}

} // namespace
} // namespace quorvix
