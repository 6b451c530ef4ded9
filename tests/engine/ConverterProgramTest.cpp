// End-to-end runs of the built QuorvixTool and QuorvixHush, with standard input from /dev/null.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/ByteOrder.h"
#include "platform/Jpeg.h"

namespace quorvix::test {
namespace {

// Runs program with the tokens in directory cwd; a converter that does not end within a minute
// counts as hanging.
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& tokens, const std::string& cwd) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), tokens.begin(), tokens.end());
    const CommandResult result = RunCommand(argv, {.Directory = cwd, .Limit = std::chrono::seconds(60)});
    EXPECT_FALSE(result.TimedOut) << program << " did not end";
    return result;
}

class ConverterProgramTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(Work());
        MakeIndexedBitmap(21, 9)->SaveToFile(Work() + "/in.bmp");
    }
    std::string Work() const { return scratch_ / "work"; }
    std::vector<std::string> Entries() const { return SortedEntries(Work()); }
    CommandResult Tool(const std::vector<std::string>& tokens) { return RunProgram(QUORVIX_TOOL, tokens, Work()); }
    CommandResult Hush(const std::vector<std::string>& tokens) { return RunProgram(QUORVIX_HUSH, tokens, Work()); }

    TempDir scratch_;
};

TEST_F(ConverterProgramTest, NoArgumentsEndsWithoutTerminal) {
    const CommandResult tool = Tool({});
    EXPECT_EQ(tool.Status, 0);
    EXPECT_EQ(tool.Out, Banner() + "Error: Input string not specified!\n");
    const CommandResult hush = Hush({});
    EXPECT_EQ(hush.Status, 0);
    EXPECT_EQ(hush.Out, "");
}

TEST_F(ConverterProgramTest, IndexedBmpToBmp) {
    const CommandResult tool = Tool({"-i", "in.bmp", "-o", "./tool.bmp"});
    EXPECT_EQ(tool.Status, 0) << tool.Err;
    EXPECT_EQ(tool.Out, Banner() + "Info: Input file: \"in.bmp\"\nInfo: Output file: \"./tool.bmp\"\n\r\n\n\n"
                                   "Success: Image was written succesfully!\n\r\nPress ENTER to continue...\n");
    const CommandResult hush = Hush({"-i", "in.bmp", "-o", "./hush.bmp"});
    EXPECT_EQ(hush.Status, 0) << hush.Err;
    EXPECT_EQ(hush.Out, "");
    EXPECT_EQ(hush.Err, "");
    EXPECT_EQ(ReadFile(Work() + "/tool.bmp"), ReadFile(Work() + "/hush.bmp"));

    TBitmap written;
    written.LoadFromFile(Work() + "/hush.bmp");
    EXPECT_EQ(written.PixelFormat(), pf8bit);
    EXPECT_EQ(written.Palette(), MakeIndexedBitmap(21, 9)->Palette());
    EXPECT_TRUE(SamePixels(written, *MakeIndexedBitmap(21, 9)));

    REQUIRE_TOOL(kIdentify);
    const CommandResult identify = RunCommand({kIdentify, "-format", "%w %h %z %m", Work() + "/hush.bmp"});
    ASSERT_EQ(identify.Status, 0) << identify.Err;
    EXPECT_TRUE(identify.Out.starts_with("21 9 8 BMP")) << identify.Out;
}

TEST_F(ConverterProgramTest, JpegToTwentyFourBitBmp) {
    {
        TJPEGImage jpeg;
        jpeg.Assign(*MakeColourBitmap(32, 24));
        jpeg.SaveToFile(Work() + "/photo.jpg");
    }
    const CommandResult hush = Hush({"-i", "photo.jpg", "-o", "./photo.bmp"});
    EXPECT_EQ(hush.Status, 0) << hush.Err;
    TBitmap written;
    written.LoadFromFile(Work() + "/photo.bmp");
    EXPECT_EQ(written.PixelFormat(), pf24bit);
    EXPECT_EQ(written.Width(), 32);
    EXPECT_EQ(written.Height(), 24);
}

TEST_F(ConverterProgramTest, UpperCaseExtensionIsNotSupported) {
    const CommandResult tool = Tool({"-i", "in.bmp", "-o", "./OUT.BMP"});
    EXPECT_EQ(tool.Status, 0);
    EXPECT_NE(tool.Out.find("Error: Output format not supported!\n"), std::string::npos);
    EXPECT_TRUE(tool.Out.ends_with("Error: Image could not be created!\n\r\nPress ENTER to continue...\n"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.bmp"}));
}

TEST_F(ConverterProgramTest, DamagedInputEndsWithStatusOne) {
    WriteFile(Work() + "/bad.bmp", std::string("BM\x36\0\0\0", 6) + std::string(60, '\xEE'));
    for (const char* program : {QUORVIX_TOOL, QUORVIX_HUSH}) {
        const CommandResult r = RunProgram(program, {"-i", "bad.bmp", "-o", "./out.bmp", "-d"}, Work());
        EXPECT_EQ(r.Status, 1) << program;
        EXPECT_TRUE(r.Err.starts_with("Error: ")) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_EQ(r.Out.find("Press ENTER"), std::string::npos);
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.bmp", "in.bmp"}));
}

TEST_F(ConverterProgramTest, OverwriteOntoItselfKeepsTheInput) {
    const std::string before = ReadFile(Work() + "/in.bmp");
    const CommandResult tool = Tool({"-i", "in.bmp", "-ow", "-d"});
    EXPECT_EQ(tool.Status, 0) << tool.Err;
    EXPECT_NE(tool.Out.find("Info: Input file will be overwritten.\n"), std::string::npos);
    EXPECT_TRUE(tool.Out.ends_with("Success: Image was written succesfully!\n\r\nPress ENTER to continue...\n"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.bmp"}));
    TBitmap written;
    written.LoadFromFile(Work() + "/in.bmp");
    EXPECT_TRUE(SamePixels(written, *MakeIndexedBitmap(21, 9)));
}

TEST_F(ConverterProgramTest, DeleteRemovesTheInputAfterWriting) {
    const CommandResult hush = Hush({"-i", "in.bmp", "-o", "./out.bmp", "-d"});
    EXPECT_EQ(hush.Status, 0) << hush.Err;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"out.bmp"}));
}

// A GIF of a w x h screen with one black 1 x 1 frame at its top left (35 bytes).
std::string OnePixelGif(int w, int h) {
    std::string gif = "GIF89a";
    gif += {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(h), static_cast<char>(h >> 8)};
    gif += std::string("\x80\0\0" "\0\0\0\xFF\xFF\xFF", 9);   // two global colours: black, white
    gif += std::string("\x2C\0\0\0\0\1\0\1\0\0", 10);         // 1 x 1 frame at 0, 0
    gif += std::string("\x02\x02\x44\x01\0", 5);                  // LZW: clear, 0, end
    gif += ';';
    return gif;
}

// Sets an environment variable for the programs started while it lives.
struct ScopedVariable {
    ScopedVariable(const char* name, const char* value) : Name(name) { ::setenv(name, value, 1); }
    ~ScopedVariable() { ::unsetenv(Name); }
    const char* Name;
};

TEST_F(ConverterProgramTest, PictureSizeRuleAllowsLargeScreensAndRefusesHugeClaims) {
    // A 5000 x 5000 screen drawn from one tiny frame fits the default budget, whatever the file size.
    WriteFile(Work() + "/wide.gif", OnePixelGif(5000, 5000));
    const ProgramResult wide = Hush({"-i", "wide.gif", "-o", "./wide.bmp"});
    EXPECT_EQ(wide.Status, 0) << wide.Err;
    const std::string bmp = ReadFile(Work() + "/wide.bmp");
    ASSERT_GE(bmp.size(), 26u);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size());
    EXPECT_EQ(GetI32LE(bytes, 18), 5000);
    EXPECT_EQ(std::abs(GetI32LE(bytes, 22)), 5000);

    // 65535 x 65535 claimed by 35 bytes is refused at once, and a smaller budget refuses the
    // 5000 x 5000 screen too; nothing is written.
    WriteFile(Work() + "/huge.gif", OnePixelGif(65535, 65535));
    const ProgramResult huge = Hush({"-i", "huge.gif", "-o", "./huge.bmp"});
    EXPECT_EQ(huge.Status, 1);
    EXPECT_EQ(huge.Err, "Error: Invalid image dimensions\n");
    {
        const ScopedVariable budget("QUORVIX_PICTURE_BUDGET", "50000000");
        const ProgramResult refused = Hush({"-i", "wide.gif", "-o", "./small-budget.bmp"});
        EXPECT_EQ(refused.Status, 1);
        EXPECT_EQ(refused.Err, "Error: Invalid image dimensions\n");
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"huge.gif", "in.bmp", "wide.bmp", "wide.gif"}));
}

} // namespace
} // namespace quorvix::test
