// Files whose extension lies: when the reader the extension chooses refuses the file, its
// signature chooses the reader. A misnamed file converts to the same pixels as the rightly named
// one (and, where the format is lossless, as ImageMagick reads the source), QuorvixTool says once
// which format it found, and rightly named or unrecognised files behave as before.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace quorvix::test {
namespace {

constexpr const char* kFoundLine = "Info: Input format found by the file's contents: ";

struct Converted {
    CommandResult Tool;
    CommandResult Hush;
    Bytes Output;  // of QuorvixHush
};

// Converts the file as in.<extension> to a BMP file with both programs.
Converted Convert(const TempDir& dir, const Bytes& file, const std::string& extension) {
    const std::string input = dir.Write("in." + extension, file);
    std::filesystem::remove(dir / "tool.bmp");
    std::filesystem::remove(dir / "hush.bmp");
    Converted c;
    c.Tool = RunCommand({QUORVIX_TOOL, "-i", input, "-o", dir / "tool.bmp"});
    c.Hush = RunCommand({QUORVIX_HUSH, "-i", input, "-o", dir / "hush.bmp"});
    c.Output = ReadBytes(dir / "hush.bmp");
    return c;
}

int CountFoundLines(const std::string& out) {
    int count = 0;
    for (std::size_t at = out.find(kFoundLine); at != std::string::npos; at = out.find(kFoundLine, at + 1)) ++count;
    return count;
}

TEST(MisnamedInput, ConvertsLikeTheRightlyNamedFile) {
    REQUIRE_TOOL(kConvert);
    struct Case {
        const char* Name;
        const char* Command;  // writes $OUT from the source picture $SRC
        const char* Extension;
        const char* Misnamed;
        const char* Found;    // the format QuorvixTool names
        bool Lossless;
    };
    const Case cases[] = {
        {"PNG as .jpg", "/usr/bin/convert \"$SRC\" \"$OUT\"", "png", "jpg", "Portable Network Graphics", true},
        {"JPEG as .png", "/usr/bin/convert \"$SRC\" -quality 90 \"$OUT\"", "jpg", "png", "JPG images", false},
        {"GIF as .bmp", "/usr/bin/convert \"$SRC\" -colors 64 \"$OUT\"", "gif", "bmp", "GIF Image", true},
        {"TIFF as .tga", "/usr/bin/convert \"$SRC\" -compress lzw \"$OUT\"", "tif", "tga", "Tagged image file format images",
         true},
        {"PNG as .cel", "/usr/bin/convert \"$SRC\" \"$OUT\"", "png", "cel", "Portable Network Graphics", true},
        {"BMP as .png", "/usr/bin/convert \"$SRC\" \"$OUT\"", "bmp", "png", "Windows bitmaps", true},
        {"OS/2 BMP as .pcx", "/usr/bin/convert \"$SRC\" -colors 16 BMP2:\"$OUT\"", "bmp", "pcx", "Windows bitmaps", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TempDir dir;
        const Bytes file = WriteWithTool(dir, c.Command, std::string("source.") + c.Extension);
        ASSERT_FALSE(file.empty());
        const Converted right = Convert(dir, file, c.Extension);
        ASSERT_EQ(right.Hush.Status, 0) << right.Hush.Err;
        ASSERT_FALSE(right.Output.empty());
        EXPECT_EQ(CountFoundLines(right.Tool.Out), 0);

        const Converted wrong = Convert(dir, file, c.Misnamed);
        ASSERT_EQ(wrong.Hush.Status, 0) << wrong.Hush.Err;
        EXPECT_EQ(wrong.Hush.Err, "");
        EXPECT_EQ(wrong.Hush.Out, "");
        EXPECT_EQ(wrong.Output, right.Output);
        EXPECT_EQ(wrong.Tool.Status, 0) << wrong.Tool.Err;
        EXPECT_EQ(CountFoundLines(wrong.Tool.Out), 1) << wrong.Tool.Out;
        EXPECT_NE(wrong.Tool.Out.find(std::string(kFoundLine) + c.Found + "\n"), std::string::npos) << wrong.Tool.Out;

        if (c.Lossless) {
            const auto want = MagickDecode(dir / (std::string("source.") + c.Extension));
            const auto got = MagickDecode(dir / "hush.bmp");
            ASSERT_TRUE(want && got);
            EXPECT_EQ(FirstDifference(*got, *want), "");
        }
    }
}

TEST(MisnamedInput, UnrecognisedAndDamagedFilesKeepTheirErrors) {
    const TempDir dir;
    // No reader knows the contents: the error of the extension's reader, as before.
    const Converted text = Convert(dir, AsBytes("hello, this is no picture at all\n"), "jpg");
    EXPECT_EQ(text.Hush.Status, 1);
    EXPECT_EQ(text.Hush.Err, "Error: Not a JPEG file: starts with 0x68 0x65\n");
    EXPECT_TRUE(text.Output.empty());

    // A damaged PNG named .png stays the PNG binding's failure; nothing else is tried.
    const Bytes png = ReadBytes(std::string(QUORVIX_FUZZ_CORPUS) + "/png");
    const Bytes cut(png.begin() + 4, png.end() - 20);  // without the seed's "png\n", cut in its data
    const Converted damaged = Convert(dir, cut, "png");
    EXPECT_EQ(damaged.Hush.Status, 1);
    EXPECT_TRUE(damaged.Hush.Err.starts_with("Error: ")) << damaged.Hush.Err;
    EXPECT_EQ(CountFoundLines(damaged.Tool.Out), 0);
    // The same damaged PNG named .jpg: its signature chooses the PNG binding, whose error ends the run.
    const Converted misnamed = Convert(dir, cut, "jpg");
    EXPECT_EQ(misnamed.Hush.Status, 1);
    EXPECT_EQ(misnamed.Hush.Err, damaged.Hush.Err);
}

} // namespace
} // namespace quorvix::test
