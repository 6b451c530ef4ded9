// End-to-end runs of the built QuorvixTool and QuorvixHush, with standard input from /dev/null.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/ByteOrder.h"
#include "platform/Jpeg.h"

extern char** environ;

namespace quorvix::test {
namespace {

struct ProgramResult {
    int Status = -1;  // exit status, or -1 when the program did not end normally in time
    std::string Out;
    std::string Err;
};

// Runs program with the tokens in directory cwd; output is captured through files in cwd's parent.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& tokens, const std::string& cwd,
                         const TempDir& scratch) {
    const std::string outPath = scratch / "stdout.txt";
    const std::string errPath = scratch / "stderr.txt";
    std::vector<std::string> args{program};
    args.insert(args.end(), tokens.begin(), tokens.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult result;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    // A converter that does not end within the limit counts as hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << program << " did not end";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    result.Out = ReadFile(outPath);
    result.Err = ReadFile(errPath);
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
    ProgramResult Tool(const std::vector<std::string>& tokens) { return RunProgram(QUORVIX_TOOL, tokens, Work(), scratch_); }
    ProgramResult Hush(const std::vector<std::string>& tokens) { return RunProgram(QUORVIX_HUSH, tokens, Work(), scratch_); }

    TempDir scratch_;
};

TEST_F(ConverterProgramTest, NoArgumentsEndsWithoutTerminal) {
    const ProgramResult tool = Tool({});
    EXPECT_EQ(tool.Status, 0);
    EXPECT_EQ(tool.Out, Banner() + "Error: Input string not specified!\n");
    const ProgramResult hush = Hush({});
    EXPECT_EQ(hush.Status, 0);
    EXPECT_EQ(hush.Out, "");
}

TEST_F(ConverterProgramTest, IndexedBmpToBmp) {
    const ProgramResult tool = Tool({"-i", "in.bmp", "-o", "./tool.bmp"});
    EXPECT_EQ(tool.Status, 0) << tool.Err;
    EXPECT_EQ(tool.Out, Banner() + "Info: Input file: \"in.bmp\"\nInfo: Output file: \"./tool.bmp\"\n\r\n\n\n"
                                   "Success: Image was written succesfully!\n\r\nPress ENTER to continue...\n");
    const ProgramResult hush = Hush({"-i", "in.bmp", "-o", "./hush.bmp"});
    EXPECT_EQ(hush.Status, 0) << hush.Err;
    EXPECT_EQ(hush.Out, "");
    EXPECT_EQ(hush.Err, "");
    EXPECT_EQ(ReadFile(Work() + "/tool.bmp"), ReadFile(Work() + "/hush.bmp"));

    TBitmap written;
    written.LoadFromFile(Work() + "/hush.bmp");
    EXPECT_EQ(written.PixelFormat(), pf8bit);
    EXPECT_EQ(written.Palette(), MakeIndexedBitmap(21, 9)->Palette());
    EXPECT_TRUE(SamePixels(written, *MakeIndexedBitmap(21, 9)));

    if (!FileExists("/usr/bin/identify")) GTEST_SKIP() << "ImageMagick identify not installed";
    const std::string report = scratch_ / "identify.txt";
    const std::string command = "/usr/bin/identify -format '%w %h %z %m' " + Work() + "/hush.bmp > " + report;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(ReadFile(report).starts_with("21 9 8 BMP")) << ReadFile(report);
}

TEST_F(ConverterProgramTest, JpegToTwentyFourBitBmp) {
    {
        TJPEGImage jpeg;
        jpeg.Assign(*MakeColourBitmap(32, 24));
        jpeg.SaveToFile(Work() + "/photo.jpg");
    }
    const ProgramResult hush = Hush({"-i", "photo.jpg", "-o", "./photo.bmp"});
    EXPECT_EQ(hush.Status, 0) << hush.Err;
    TBitmap written;
    written.LoadFromFile(Work() + "/photo.bmp");
    EXPECT_EQ(written.PixelFormat(), pf24bit);
    EXPECT_EQ(written.Width(), 32);
    EXPECT_EQ(written.Height(), 24);
}

TEST_F(ConverterProgramTest, UpperCaseExtensionIsNotSupported) {
    const ProgramResult tool = Tool({"-i", "in.bmp", "-o", "./OUT.BMP"});
    EXPECT_EQ(tool.Status, 0);
    EXPECT_NE(tool.Out.find("Error: Output format not supported!\n"), std::string::npos);
    EXPECT_TRUE(tool.Out.ends_with("Error: Image could not be created!\n\r\nPress ENTER to continue...\n"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.bmp"}));
}

TEST_F(ConverterProgramTest, DamagedInputEndsWithStatusOne) {
    WriteFile(Work() + "/bad.bmp", std::string("BM\x36\0\0\0", 6) + std::string(60, '\xEE'));
    for (const char* program : {QUORVIX_TOOL, QUORVIX_HUSH}) {
        const ProgramResult r = RunProgram(program, {"-i", "bad.bmp", "-o", "./out.bmp", "-d"}, Work(), scratch_);
        EXPECT_EQ(r.Status, 1) << program;
        EXPECT_TRUE(r.Err.starts_with("Error: ")) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_EQ(r.Out.find("Press ENTER"), std::string::npos);
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.bmp", "in.bmp"}));
}

TEST_F(ConverterProgramTest, OverwriteOntoItselfKeepsTheInput) {
    const std::string before = ReadFile(Work() + "/in.bmp");
    const ProgramResult tool = Tool({"-i", "in.bmp", "-ow", "-d"});
    EXPECT_EQ(tool.Status, 0) << tool.Err;
    EXPECT_NE(tool.Out.find("Info: Input file will be overwritten.\n"), std::string::npos);
    EXPECT_TRUE(tool.Out.ends_with("Success: Image was written succesfully!\n\r\nPress ENTER to continue...\n"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.bmp"}));
    TBitmap written;
    written.LoadFromFile(Work() + "/in.bmp");
    EXPECT_TRUE(SamePixels(written, *MakeIndexedBitmap(21, 9)));
}

TEST_F(ConverterProgramTest, DeleteRemovesTheInputAfterWriting) {
    const ProgramResult hush = Hush({"-i", "in.bmp", "-o", "./out.bmp", "-d"});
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
