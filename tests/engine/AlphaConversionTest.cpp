// Transparency from reader to writer: a small picture with alpha (a red disc on transparent
// ground, crossed by a half-transparent blue band), written by ImageMagick in every input format
// that keeps alpha, converted to every output format. Each output is checked against what its
// writer declares it can hold, with Pillow's reading of input and output: full alpha kept as it
// was, binary alpha thresholded at half, no alpha composited over white or the -c colour as
// Pillow composites it.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/OutputWriters.h"
#include "engine/Pipeline.h"
#include "platform/Canvas.h"
#include "platform/Picture.h"
#include "startup/FormatStartup.h"

namespace quorvix::test {
namespace {

struct AlphaInput {
    const char* Name;
    const char* File;
    const char* Coder;  // ImageMagick's output coder, before the file's path
};

const AlphaInput kInputs[] = {
    {"PNG RGBA", "disc-rgba.png", "png32:"},
    {"PNG grey and alpha", "disc-grey.png", "png:"},  // made grey below
    {"BMP with an alpha mask", "disc.bmp", "bmp:"},
    {"GIF transparent index", "disc.gif", "gif:"},
    {"icon with alpha", "disc.ico", "ico:"},
};

std::string Source() {
    static const std::string path = [] {
        const std::string p = SharedTempDir() / "disc.png";
        RunChecked(std::string(kConvert) +
                   " -size 24x16 xc:none -fill red -draw 'circle 12,8 12,2'"
                   " -fill 'rgba(0,0,255,0.5)' -draw 'rectangle 0,11 23,13' png32:" + ShellQuote(p));
        return p;
    }();
    return path;
}

std::string InputFile(const AlphaInput& input) {
    const std::string path = SharedTempDir() / input.File;
    const std::string grey = std::string_view(input.File).find("grey") != std::string_view::npos ? " -colorspace Gray" : "";
    if (!std::filesystem::exists(path))
        RunChecked(std::string(kConvert) + " " + ShellQuote(Source()) + grey + " " + ShellQuote(input.Coder + path));
    return path;
}

// Pillow's composite of a picture over an opaque colour, as 8-bit RGB; throughJpeg: as Pillow
// reads it back after saving it as a JPEG of quality 90 (the converter's quality).
std::optional<RawImage> PillowComposite(const std::string& path, TColor background, bool throughJpeg = false) {
    static constexpr const char* kScript =
        "import io, sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGBA')\n"
        "bg = Image.new('RGBA', im.size, (int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), 255))\n"
        "out = Image.alpha_composite(bg, im).convert('RGB')\n"
        "if sys.argv[5] == '1':\n"
        "    b = io.BytesIO()\n"
        "    out.save(b, 'JPEG', quality=90)\n"
        "    out = Image.open(io.BytesIO(b.getvalue())).convert('RGB')\n"
        "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % out.size + out.tobytes())\n";
    const CommandResult r = RunCommand({kPython3, "-c", kScript, path, std::to_string(GetRValue(background)),
                                        std::to_string(GetGValue(background)), std::to_string(GetBValue(background)),
                                        throughJpeg ? "1" : "0"});
    if (r.Status != 0) return std::nullopt;
    return ParsePnm(r.Out);
}

class AlphaConversionTest : public testing::Test {
protected:
    static void SetUpTestSuite() { startup_ = std::make_unique<TFormatStartup>(); }
    static void TearDownTestSuite() { startup_.reset(); }

    // Converts input to the output extension with the extra options; the written file.
    std::string Convert(const std::string& input, const std::string& extension, std::vector<std::string> options) {
        const std::string out = dir_ / ("out" + extension);
        std::vector<std::string> tokens{"-i", input, "-o", out, "-ow"};
        tokens.insert(tokens.end(), options.begin(), options.end());
        const RunResult r = RunInProcess(tokens, false);
        EXPECT_EQ(r.Status, 0) << r.Err;
        return out;
    }

    static std::unique_ptr<TFormatStartup> startup_;
    TempDir dir_;
};

std::unique_ptr<TFormatStartup> AlphaConversionTest::startup_;

// Largest difference between two pictures' samples of the same layout; -1 when the layouts differ.
int LargestDifference(const RawImage& a, const RawImage& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Channels != b.Channels || a.Pixels.size() != b.Pixels.size())
        return -1;
    int largest = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i) largest = std::max(largest, std::abs(a.Pixels[i] - b.Pixels[i]));
    return largest;
}

TEST_F(AlphaConversionTest, EveryInputToEveryOutputKeepsWhatTheOutputHolds) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(Decoder::Pillow);
    for (const AlphaInput& input : kInputs) {
        const std::string in = InputFile(input);
        const auto source = Decode(Decoder::Pillow, in, {.Channels = 4});
        ASSERT_TRUE(source) << input.Name;
        for (const std::string& extension : OutputExtensions()) {
            // Pillow reads neither AVIF, HEIC nor JPEG XL; their alpha is checked against their own
            // decoders with the other new output types.
            if (extension == ".avif" || extension == ".heic" || extension == ".jxl") continue;
            const WriterCapabilities holds = FindOutputFormat(extension)->Holds;
            for (const std::optional<TColor> fill : {std::optional<TColor>{}, std::optional<TColor>{RGB(0, 0, 255)}}) {
                SCOPED_TRACE(std::string(input.Name) + " to " + extension + (fill ? " over -c blue" : ""));
                std::vector<std::string> options = fill ? std::vector<std::string>{"-c", "Blue"} : std::vector<std::string>{};
                // Lossy by default where the type can be exact: the exact form is compared.
                if (holds.Lossless) options.push_back("-lossless");
                const std::string out = Convert(in, extension, options);
                const auto written = Decode(Decoder::Pillow, out, {.Channels = 4});
                ASSERT_TRUE(written);
                ASSERT_EQ(written->Width, source->Width);
                ASSERT_EQ(written->Height, source->Height);
                if (holds.Alpha == TAlphaKind::None) {
                    // JPEG: Pillow's composite, saved as a JPEG of the same quality, up to the
                    // encoders' rounding.
                    const auto expected = PillowComposite(in, fill.value_or(clWhite), true);
                    const auto got = Decode(Decoder::Pillow, out);
                    ASSERT_TRUE(expected && got);
                    EXPECT_LE(LargestDifference(*got, *expected), 6);
                    continue;
                }
                // Kept alpha: full as the source has it, binary at half; visible colours as the
                // source's, binary partial alpha composited over the background.
                const auto composite = PillowComposite(in, fill.value_or(clWhite));
                ASSERT_TRUE(composite);
                int wrongAlpha = 0, worstColour = 0;
                for (std::size_t p = 0; p < source->Pixels.size() / 4; ++p) {
                    const std::uint8_t a = source->Pixels[4 * p + 3];
                    const std::uint8_t expectedAlpha =
                        holds.Alpha == TAlphaKind::Full ? a : (a < 128 ? 0 : 255);
                    const std::uint8_t gotAlpha = written->Pixels[4 * p + 3];
                    wrongAlpha += gotAlpha != expectedAlpha;
                    if (gotAlpha == 0) continue;
                    for (int c = 0; c < 3; ++c) {
                        const int want = holds.Alpha == TAlphaKind::Full || a == 255 ? source->Pixels[4 * p + c]
                                                                                    : composite->Pixels[3 * p + c];
                        worstColour = std::max(worstColour, std::abs(written->Pixels[4 * p + c] - want));
                    }
                }
                EXPECT_EQ(wrongAlpha, 0);
                // GIF reduces colours to the web-safe palette, less than one step of 51 away.
                EXPECT_LE(worstColour, holds.Alpha == TAlphaKind::Binary ? 50 : 0);
            }
        }
    }
}

// Alpha through the steps, for outputs that keep it: the alpha band Pillow reads from the output.
struct StepCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* Extension;
    // The alpha expected at each output pixel from the source's alpha band (width x height) and
    // the output's size; -1 where any value will do.
    std::function<int(const RawImage& source, int width, int height, int x, int y)> Alpha;
};

int SourceAlpha(const RawImage& source, int x, int y) {
    return source.Pixels[4 * (static_cast<std::size_t>(y) * source.Width + x) + 3];
}

TEST_F(AlphaConversionTest, StepsKeepAlphaForOutputsThatHoldIt) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(Decoder::Pillow);
    const std::string in = InputFile(kInputs[0]);
    const auto source = Decode(Decoder::Pillow, in, {.Channels = 4});
    ASSERT_TRUE(source);
    const auto same = [](const RawImage& s, int w, int h, int x, int y) {
        return w == s.Width && h == s.Height ? SourceAlpha(s, x, y) : -2;
    };
    const auto halved = [](const RawImage& s, int w, int h, int x, int y) {
        return w == s.Width && h == s.Height ? (SourceAlpha(s, x, y) < 128 ? 0 : 255) : -2;
    };
    const StepCase cases[] = {
        {"scale to a third", {"-s", "33%"}, ".png",
         [](const RawImage& s, int w, int h, int x, int y) {
             return w == 8 && h == 5 ? SourceAlpha(s, x * s.Width / w, y * s.Height / h) : -2;
         }},
        {"stretch", {"-s", "48x8", "-x", "s"}, ".png",
         [](const RawImage& s, int w, int h, int x, int y) {
             return w == 48 && h == 8 ? SourceAlpha(s, x / 2, y * 2) : -2;
         }},
        {"extend", {"-s", "30x20", "-x", "c"}, ".png",
         [](const RawImage& s, int, int, int x, int y) { return x < s.Width && y < s.Height ? SourceAlpha(s, x, y) : 0; }},
        {"extend filled", {"-s", "30x20", "-x", "c", "-c", "Blue"}, ".png",
         [](const RawImage& s, int, int, int x, int y) { return x < s.Width && y < s.Height ? SourceAlpha(s, x, y) : 255; }},
        {"rotate 30: corners transparent", {"-r", "30"}, ".png",
         [](const RawImage&, int w, int h, int x, int y) { return (x == 0 || x == w - 1) && (y == 0 || y == h - 1) ? 0 : -1; }},
        {"rotate 30: corners filled", {"-r", "30", "-c", "Blue"}, ".png",
         [](const RawImage&, int w, int h, int x, int y) { return (x == 0 || x == w - 1) && (y == 0 || y == h - 1) ? 255 : -1; }},
        {"rotate 90", {"-r", "90"}, ".gif",
         [](const RawImage& s, int w, int h, int x, int y) {
             // Every source pixel lands at (H - row, column) and again one to the right, the later
             // row winning: column x shows row H + 1 - x, column 1 the last row, and column 0,
             // which no pixel reaches, is transparent.
             if (w != s.Height || h != s.Width) return -2;
             if (x == 0) return 0;
             return SourceAlpha(s, y, std::min(s.Height - 1, s.Height + 1 - x)) < 128 ? 0 : 255;
         }},
        {"sepia, black and white, invert, emboss", {"-e", "sbie"}, ".png", same},
        {"32 bits", {"-bit", "32"}, ".bmp", same},
        {"8 bits", {"-bit", "8"}, ".png", halved},
        {"1 bit", {"-bit", "1"}, ".gif", halved},
        {"4 bits", {"-bit", "4"}, ".png", halved},
        {"24 bits", {"-bit", "24"}, ".png", [](const RawImage&, int, int, int, int) { return 255; }},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto written = Decode(Decoder::Pillow, Convert(in, c.Extension, c.Options), {.Channels = 4});
        ASSERT_TRUE(written);
        int wrong = 0;
        for (int y = 0; y < written->Height; ++y)
            for (int x = 0; x < written->Width; ++x) {
                const int want = c.Alpha(*source, written->Width, written->Height, x, y);
                ASSERT_NE(want, -2) << "size " << written->Width << "x" << written->Height;
                if (want >= 0) wrong += written->Pixels[4 * (static_cast<std::size_t>(y) * written->Width + x) + 3] != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Without -c, flattening gives exactly what the PNG binding's drawing over white gave before
// alpha was kept. Pillow composites with rounding, the binding truncates: at most 1 apart.
TEST_F(AlphaConversionTest, FlattenedPngEqualsItsDrawingOverWhite) {
    REQUIRE_TOOL(kConvert);
    REQUIRE_TOOL(Decoder::Pillow);
    const std::string in = InputFile(kInputs[0]);
    TPicture png;
    png.LoadFromFile(in);
    TBitmap drawn;
    drawn.SetPixelFormat(pf24bit);
    drawn.SetSize(png.Width(), png.Height());
    drawn.Canvas().Draw(0, 0, *png.Graphic());
    for (const char* extension : {".bmp", ".png"}) {
        SCOPED_TRACE(extension);
        const std::string out = Convert(in, extension, {"-bit", "24"});
        EXPECT_TRUE(SamePixels(*LoadWorkingBitmap(out), drawn));
        const auto written = Decode(Decoder::Pillow, out);
        const auto expected = PillowComposite(in, clWhite);
        ASSERT_TRUE(written && expected);
        EXPECT_LE(LargestDifference(*written, *expected), 1);
    }
}

} // namespace
} // namespace quorvix::test
