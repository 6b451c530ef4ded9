// End-to-end runs of the built QuorvixTool and QuorvixHush, with standard input from /dev/null.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/ByteOrder.h"
#include "platform/Jpeg.h"
#include "platform/LibraryNames.h"

namespace quorvix::test {
namespace {

// Runs program with the tokens in directory cwd; a converter that does not end within a minute
// counts as hanging.
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& tokens, const std::string& cwd) {
    // argv[0] is the program path, followed by the test's tokens unchanged.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), tokens.begin(), tokens.end());
    // The working directory is cwd, so relative names in tokens resolve inside the test's work
    // directory.
    const CommandResult result = RunCommand(argv, {.Directory = cwd, .Limit = std::chrono::seconds(60)});
    EXPECT_FALSE(result.TimedOut) << program << " did not end";
    return result;
}

class ConverterProgramTest : public testing::Test {
protected:
    void SetUp() override {
        // work is a subdirectory of scratch_, which leaves room for siblings such as the "broken"
        // library directory in a later test.
        std::filesystem::create_directory(Work());
        MakeIndexedBitmap(21, 9)->SaveToFile(Work() + "/in.bmp");
    }
    std::string Work() const { return scratch_ / "work"; }
    std::vector<std::string> Entries() const { return SortedEntries(Work()); }
    CommandResult Tool(const std::vector<std::string>& tokens) { return RunProgram(QUORVIX_TOOL, tokens, Work()); }
    CommandResult Hush(const std::vector<std::string>& tokens) { return RunProgram(QUORVIX_HUSH, tokens, Work()); }

    TempDir scratch_;
};

TEST_F(ConverterProgramTest, IndexedBmpToBmp) {
    // The output is given as "./tool.bmp" because a bare "out.bmp" fails the check "Output path
    // does not exist!" (see the cases below).
    const CommandResult tool = Tool({"-i", "in.bmp", "-o", "./tool.bmp"});
    EXPECT_EQ(tool.Status, 0) << tool.Err;
    EXPECT_EQ(tool.Out, Banner() + "Info: Input file: \"in.bmp\"\nInfo: Output file: \"./tool.bmp\"\n\r\n\n\n"
                                   "Success: Image was written succesfully!\n\r\nPress ENTER to continue...\n");
    const CommandResult hush = Hush({"-i", "in.bmp", "-o", "./hush.bmp"});
    EXPECT_EQ(hush.Status, 0) << hush.Err;
    EXPECT_EQ(hush.Out, "");
    EXPECT_EQ(hush.Err, "");
    // Both builds must write byte-identical files for the same input and tokens.
    EXPECT_EQ(ReadFile(Work() + "/tool.bmp"), ReadFile(Work() + "/hush.bmp"));

    TBitmap written;
    written.LoadFromFile(Work() + "/hush.bmp");
    EXPECT_EQ(written.PixelFormat(), pf8bit);
    EXPECT_EQ(written.Palette(), MakeIndexedBitmap(21, 9)->Palette());
    EXPECT_TRUE(SamePixels(written, *MakeIndexedBitmap(21, 9)));

    REQUIRE_TOOL(kIdentify);
    const CommandResult identify = RunCommand({kIdentify, "-format", "%w %h %z %m", Work() + "/hush.bmp"});
    ASSERT_EQ(identify.Status, 0) << identify.Err;
    // "%z" is the bit depth, so "8" confirms the written file is still indexed.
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

// ---- the command line as a script sees it: status, standard output, standard error -------------

// How a run ends, and so what each build writes where.
enum class Ending {
    Check,        // status 2; QuorvixTool: Lines after the banner; QuorvixHush: their last line on stderr
    Raised,       // status 1; QuorvixTool: Lines after the banner; both builds: Err on stderr
    Written,      // status 0; QuorvixTool: Lines and the success ending; QuorvixHush: nothing
    Information,  // status 0; both builds: Lines without banner ("{P}" is the program's name, a
                  // final "*" stands for any text)
};

// Lines is what the verbose build prints after the banner. Err is the exact stderr for Raised
// cases. Written and Type name a file expected afterwards and its identify format.
struct CommandCase {
    const char* Name;
    std::vector<std::string> Tokens;
    Ending End;
    std::string Lines;
    std::string Err = {};
    std::string Written = {};  // Written: the new file and its type as ImageMagick names it
    std::string Type = {};
};

const std::string kIn = "Info: Input file: \"in.bmp\"\n";
std::string OutInfo(const std::string& path) { return "Info: Output file: \"" + path + "\"\n"; }

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// rescanned. Example: "{P} x {P}" with "Tool" gives "Tool x Tool".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A trailing '*' turns the comparison into a prefix match on the text before it. Any other text
// must match exactly.
void ExpectText(const std::string& actual, const std::string& expected) {
    if (expected.ends_with('*'))
        EXPECT_TRUE(actual.starts_with(expected.substr(0, expected.size() - 1))) << actual;
    else
        EXPECT_EQ(actual, expected);
}

TEST_F(ConverterProgramTest, CommandLinesEndWithTheirStatusAndLines) {
    REQUIRE_TOOL(kIdentify);
    // These messages are shared by several cases below and reused in their expected lines.
    const std::string noInput = "Error: Input string not specified!\n";
    const std::string wrongSize = "Error: Output size has a wrong format. Use \"<width>x<height>\" or \"<percentage>%\"\n";
    const std::string badDepth = "Info: Color depth is invalid! Use 1,4,8,15,16,24 or 32!\n";
    const std::string noOverwrite = "Error: Output string not found and no overwrite permission! Use the parameter "
                                    "\"-ow\" to allow to overwrite the input file.\n";
    const std::string existsNoOverwrite = "Error: Output file exists but no permission to overwrite! Use the "
                                          "parameter \"-ow\" to allow to overwrite the file.\n";
    const std::string convertLines = kIn + OutInfo("./out.bmp");
    const std::vector<CommandCase> cases = {
        {"no arguments", {}, Ending::Check, noInput},
        {"-i twice", {"-i", "in.bmp", "-i", "in.bmp"}, Ending::Check, kIn + "Error: Input file redefined!\n"},
        {"-i last", {"-i"}, Ending::Check, "Error: Input file not specified!\n"},
        {"-i missing", {"-i", "missing.png", "-o", "./x.bmp"}, Ending::Check,
         "Error: Input file (missing.png) does not exist!\n"},
        {"-o twice", {"-o", "./a.bmp", "-o", "./b.bmp"}, Ending::Check, OutInfo("./a.bmp") + "Error: Output file redefined!\n"},
        {"-o last", {"-i", "in.bmp", "-o"}, Ending::Check, kIn + "Error: Output file not specified!\n"},
        {"-o without directory", {"-i", "in.bmp", "-o", "out.bmp"}, Ending::Check,
         kIn + "Error: Output path does not exist!\n"},
        {"-s twice", {"-s", "10x10", "-s", "5%"}, Ending::Check,
         "Info: The output size will be 10x10.\nError: Output size redefined!\n"},
        {"-s last", {"-s"}, Ending::Check, "Error: Output size not specified!\n"},
        {"-s negative", {"-s", "-1x5"}, Ending::Check, "Error: A negative size is not allowed!\n"},
        {"-s negative percentage", {"-s", "-5%"}, Ending::Check, "Error: Output percentage is smaller then 0!\n"},
        {"-s neither form", {"-s", "big"}, Ending::Check, wrongSize},
        {"-x last", {"-x"}, Ending::Check, "Error: Output operation is not specified!\n"},
        {"-x unknown", {"-x", "q"}, Ending::Check, "Error: Unknown operation parameter!\n"},
        {"-r last", {"-r"}, Ending::Check, "Error: Rotation angle is not specified!\n"},
        {"-e last", {"-e"}, Ending::Check, "Error: Effect parameter is not specified!\n"},
        {"-c last", {"-c"}, Ending::Check, "Error: Color not specified!\n"},
        {"-bit last", {"-bit"}, Ending::Check, "Error: Bit depth not specified!\n"},
        {"-bit invalid", {"-bit", "36"}, Ending::Check, badDepth},
        {"no -o, no -ow", {"-i", "in.bmp"}, Ending::Check, kIn + noOverwrite},
        {"existing output", {"-i", "in.bmp", "-o", "./exists.bmp"}, Ending::Check,
         kIn + OutInfo("./exists.bmp") + "Info: Output file already exists.\n" + existsNoOverwrite},
        {"output type without writer", {"-i", "in.bmp", "-o", "./photo.pcx"}, Ending::Check,
         kIn + OutInfo("./photo.pcx") + "Error: Output format not supported!\n"},
        {"damaged input", {"-i", "bad.bmp", "-o", "./out.bmp", "-d"}, Ending::Raised,
         "Info: Input file: \"bad.bmp\"\n" + OutInfo("./out.bmp") + "Info: Input image will be deleted afterwards\n\r\n\n",
         "Error: Bitmap image is not valid\n"},
        {"number that is no integer", {"-i", "in.bmp", "-o", "./out.bmp", "-r", "ten"}, Ending::Raised, convertLines,
         "Error: 'ten' is not a valid integer value\n"},
        {"good run", {"-i", "in.bmp", "-o", "./out.bmp"}, Ending::Written, convertLines, "", "out.bmp", "BMP3"},
        {"upper-case .BMP", {"-i", "in.bmp", "-o", "./OUT.BMP"}, Ending::Written, kIn + OutInfo("./OUT.BMP"), "",
         "OUT.BMP", "BMP3"},
        {"mixed-case .Png", {"-i", "in.bmp", "-o", "./out.Png"}, Ending::Written, kIn + OutInfo("./out.Png"), "",
         "out.Png", "PNG"},
        {"upper-case .JPG", {"-i", "in.bmp", "-o", "./out.JPG"}, Ending::Written, kIn + OutInfo("./out.JPG"), "",
         "out.JPG", "JPEG"},
        {"upper-case .GIF", {"-i", "in.bmp", "-o", "./out.GIF"}, Ending::Written, kIn + OutInfo("./out.GIF"), "",
         "out.GIF", "GIF"},
        {"upper-case input", {"-i", "UP.BMP", "-o", "./out.tiny.jpeg"}, Ending::Written,
         "Info: Input file: \"UP.BMP\"\n" + OutInfo("./out.tiny.jpeg"), "", "out.tiny.jpeg", "JPEG"},
        {"--help", {"--help"}, Ending::Information, "Usage: {P} -i INPUT [-o OUTPUT] *"},
        {"-h among other options", {"-i", "in.bmp", "-o", "./out.bmp", "-h"}, Ending::Information, "Usage: {P} *"},
        {"--version", {"--version"}, Ending::Information, "{P} 1.0\n"},
    };
    // These are the files prepared in every scratch directory, in sorted order. After a run, the
    // directory must hold exactly these plus any Written file.
    const std::vector<std::string> before{"UP.BMP", "bad.bmp", "exists.bmp", "in.bmp"};
    for (const CommandCase& c : cases) {
        for (const bool verbose : {true, false}) {
            const std::string program = verbose ? QUORVIX_TOOL : QUORVIX_HUSH;
            SCOPED_TRACE(std::string(c.Name) + (verbose ? ", QuorvixTool" : ", QuorvixHush"));
            // Each case and build gets its own directory, so an output from one run cannot become
            // the existing output of the next.
            TempDir scratch;
            MakeIndexedBitmap(21, 9)->SaveToFile(scratch / "in.bmp");
            std::filesystem::copy_file(scratch / "in.bmp", scratch / "UP.BMP");
            std::filesystem::copy_file(scratch / "in.bmp", scratch / "exists.bmp");
            // The same short damaged bitmap is used by the "damaged input" case.
            WriteFile(scratch / "bad.bmp", std::string("BM\x36\0\0\0", 6) + std::string(60, '\xEE'));

            const CommandResult r = RunProgram(program, c.Tokens, scratch.Path());
            // The silent build prints nothing to stdout in any Check or Raised case. The verbose
            // build prints the banner and the case's lines.
            const std::string toolOut = verbose ? Banner() + c.Lines : "";
            switch (c.End) {
            case Ending::Check:
                EXPECT_EQ(r.Status, 2);
                EXPECT_EQ(r.Out, toolOut);
                // The silent build reports only the last line of Lines. rfind starts at size-2 to
                // skip the final newline. Example: "Info: A\nError: B\n" yields "Error: B\n". With
                // a single line, rfind gives npos, and npos+1 wraps to 0, which keeps the whole
                // string.
                EXPECT_EQ(r.Err, verbose ? "" : c.Lines.substr(c.Lines.rfind('\n', c.Lines.size() - 2) + 1));
                break;
            case Ending::Raised:
                EXPECT_EQ(r.Status, 1);
                EXPECT_EQ(r.Out, toolOut);
                EXPECT_EQ(r.Err, c.Err);
                break;
            case Ending::Written:
                EXPECT_EQ(r.Status, 0) << r.Err;
                EXPECT_EQ(r.Out, verbose ? toolOut + "\r\n\n\nSuccess: Image was written succesfully!\n\r\nPress ENTER "
                                                     "to continue...\n"
                                         : "");
                EXPECT_EQ(r.Err, "");
                break;
            case Ending::Information:
                EXPECT_EQ(r.Status, 0);
                // "{P}" becomes the program name of the build that ran, and ExpectText honours a
                // trailing '*'.
                ExpectText(r.Out, Replaced(c.Lines, "{P}", verbose ? "QuorvixTool" : "QuorvixHush"));
                EXPECT_EQ(r.Err, "");
                break;
            }
            std::vector<std::string> after = before;
            if (!c.Written.empty()) {
                after.push_back(c.Written);
                std::sort(after.begin(), after.end());
                // The written file must be 21 x 9 in the format identify reports for its
                // extension.
                const CommandResult identify = RunCommand({kIdentify, "-format", "%m %w %h", scratch / c.Written});
                EXPECT_EQ(identify.Out, c.Type + " 21 9") << identify.Err;
            }
            EXPECT_EQ(scratch.Entries(), after);
        }
    }
}

TEST_F(ConverterProgramTest, DamagedInputEndsWithStatusOne) {
    // The same short damaged bitmap as in the table above.
    WriteFile(Work() + "/bad.bmp", std::string("BM\x36\0\0\0", 6) + std::string(60, '\xEE'));
    for (const char* program : {QUORVIX_TOOL, QUORVIX_HUSH}) {
        const CommandResult r = RunProgram(program, {"-i", "bad.bmp", "-o", "./out.bmp", "-d"}, Work());
        EXPECT_EQ(r.Status, 1) << program;
        EXPECT_TRUE(r.Err.starts_with("Error: ")) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_EQ(r.Out.find("Press ENTER"), std::string::npos);
    }
    // Neither build leaves out.bmp, and bad.bmp survives "-d" in both.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.bmp", "in.bmp"}));
}

// libheif (with the HEVC and AV1 codecs it loads) and libjxl (with libhwy) are opened by the
// first job that needs them, not at start: the dynamic loader's trace names each only for the
// jobs of its own format, read or written.
TEST_F(ConverterProgramTest, LazyLibrariesOpenOnlyForTheirJobs) {
    // glibc writes the LD_DEBUG trace to files named trace.<pid>. All of them are gathered and
    // then removed, so the next call starts clean and no trace is left in the work directory. The
    // result lists the found names in the order of the list, separated by spaces.
    auto loaded = [&](const std::string& input, const std::string& output) {
        const std::string trace = Work() + "/trace";
        const CommandResult r = RunShell("LD_DEBUG=files LD_DEBUG_OUTPUT=" + ShellQuote(trace) + " " +
                                         ShellQuote(QUORVIX_HUSH) + " -i " + input + " -o ./" + output,
                                         {.Directory = Work()});
        EXPECT_EQ(r.Status, 0) << output << ": " << r.Err;
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(Work()))
            if (entry.path().filename().string().starts_with("trace.")) {
                log += ReadFile(entry.path());
                std::filesystem::remove(entry.path());
            }
        EXPECT_NE(log, "") << "no loader trace";
        std::string names;
        for (const char* library : {"libheif.so", "libjxl.so", "libjxl_threads.so", "libhwy.so"})
            if (log.find(library) != std::string::npos) names += std::string(names.empty() ? "" : " ") + library;
        return names;
    };
    // The calls depend on their order: out.heic and out.jxl written here are the inputs of the
    // last two calls.
    EXPECT_EQ(loaded("in.bmp", "out.png"), "");
    EXPECT_EQ(loaded("in.bmp", "out.heic"), "libheif.so");
    EXPECT_EQ(loaded("in.bmp", "out.jxl"), "libjxl.so libjxl_threads.so libhwy.so");
    EXPECT_EQ(loaded("out.jxl", "back.bmp"), "libjxl.so libjxl_threads.so libhwy.so");
    EXPECT_EQ(loaded("out.heic", "back.png"), "libheif.so");
}

// A library opened on first use that cannot be opened fails only the jobs of its format, with one
// line that names it; no output is left and every other job runs. The loader takes files named
// as the libraries from LD_LIBRARY_PATH first, so empty ones stand for a broken installation.
TEST_F(ConverterProgramTest, UnopenableLibraryFailsOnlyItsFormat) {
    // The JPEG XL and HEIF inputs are written before the libraries are broken, while the real ones
    // still load.
    ASSERT_EQ(Hush({"-i", "in.bmp", "-o", "./in.jxl"}).Status, 0);
    ASSERT_EQ(Hush({"-i", "in.bmp", "-o", "./in.heic"}).Status, 0);
    const std::string broken = scratch_ / "broken";
    std::filesystem::create_directory(broken);
    // The files are empty but carry the libraries' names. Because LD_LIBRARY_PATH is searched
    // first, opening either library fails.
    for (const char* name : {kHeifLibraryName, kJxlLibraryName}) WriteFile(broken + "/" + name, "");
    const std::vector<std::string> inputs = Entries();

    struct Case {
        const char* Input;
        const char* Output;
        const char* Err;
    };
    for (const Case& c : {
             Case{"in.bmp", "out.jxl", "Error: JPEG XL pictures cannot be written: libjxl could not be opened\n"},
             Case{"in.jxl", "out.bmp", "Error: JPEG XL pictures cannot be read: libjxl could not be opened\n"},
             Case{"in.bmp", "out.heic", "Error: libheif could not be opened\n"},
             Case{"in.heic", "out.bmp", "Error: HEIF pictures cannot be read: libheif could not be opened\n"},
             Case{"in.bmp", "out.png", ""},
         }) {
        const CommandResult r = RunShell("LD_LIBRARY_PATH=" + ShellQuote(broken) + " " + ShellQuote(QUORVIX_HUSH) +
                                             " -i " + c.Input + " -o ./" + c.Output,
                                         {.Directory = Work()});
        EXPECT_EQ(r.Err, c.Err) << c.Input << " -> " << c.Output;
        // A non-empty Err means status 1 and no output file. The PNG job must succeed with nothing
        // on stderr.
        EXPECT_EQ(r.Status, *c.Err ? 1 : 0) << c.Input << " -> " << c.Output;
        EXPECT_EQ(std::filesystem::exists(Work() + "/" + c.Output), !*c.Err) << c.Output;
    }
}

TEST_F(ConverterProgramTest, OverwriteOntoItselfKeepsTheInput) {
    const std::string before = ReadFile(Work() + "/in.bmp");
    const CommandResult tool = Tool({"-i", "in.bmp", "-ow", "-d"});
    EXPECT_EQ(tool.Status, 0) << tool.Err;
    // The verbose run announces the overwrite. The directory then still holds only in.bmp, with
    // the same pixels.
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
    // Width and height are stored low byte first, two bytes each. Values above 65535 do not fit,
    // and the test uses at most 65535.
    gif += {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(h), static_cast<char>(h >> 8)};
    gif += std::string("\x80\0\0" "\0\0\0\xFF\xFF\xFF", 9);   // two global colours: black, white
    gif += std::string("\x2C\0\0\0\0\1\0\1\0\0", 10);         // 1 x 1 frame at 0, 0
    gif += std::string("\x02\x02\x44\x01\0", 5);                  // LZW: clear, 0, end
    gif += ';';
    return gif;
}

// Sets an environment variable for the programs started while it lives.
struct ScopedVariable {
    // The value replaces any existing one. The destructor removes the variable, so later programs
    // run without it.
    ScopedVariable(const char* name, const char* value) : Name(name) { ::setenv(name, value, 1); }
    ~ScopedVariable() { ::unsetenv(Name); }
    const char* Name;
};

TEST_F(ConverterProgramTest, PictureSizeRuleAllowsLargeScreensAndRefusesHugeClaims) {
    // A 5000 x 5000 screen drawn from one tiny frame fits the default budget, whatever the file size.
    WriteFile(Work() + "/wide.gif", OnePixelGif(5000, 5000));
    const CommandResult wide = Hush({"-i", "wide.gif", "-o", "./wide.bmp"});
    EXPECT_EQ(wide.Status, 0) << wide.Err;
    const std::string bmp = ReadFile(Work() + "/wide.bmp");
    ASSERT_GE(bmp.size(), 26u);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size());
    // Width is stored at offset 18 and height at 22 of the bitmap file. The height is compared by
    // absolute value because its sign only gives the row order. The size check above guards both
    // reads.
    EXPECT_EQ(GetI32LE(bytes, 18), 5000);
    EXPECT_EQ(std::abs(GetI32LE(bytes, 22)), 5000);

    // 65535 x 65535 claimed by 35 bytes is refused at once, and a smaller budget refuses the
    // 5000 x 5000 screen too; nothing is written.
    WriteFile(Work() + "/huge.gif", OnePixelGif(65535, 65535));
    const CommandResult huge = Hush({"-i", "huge.gif", "-o", "./huge.bmp"});
    EXPECT_EQ(huge.Status, 1);
    EXPECT_EQ(huge.Err, "Error: Invalid image dimensions\n");
    {
        const ScopedVariable budget("QUORVIX_PICTURE_BUDGET", "50000000");
        const CommandResult refused = Hush({"-i", "wide.gif", "-o", "./small-budget.bmp"});
        EXPECT_EQ(refused.Status, 1);
        EXPECT_EQ(refused.Err, "Error: Invalid image dimensions\n");
    }
    // Neither refused run leaves huge.bmp or small-budget.bmp.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"huge.gif", "in.bmp", "wide.bmp", "wide.gif"}));
}

// ---- outputs kept as the same file, and damaged inputs that still convert ---------------------

ino_t Inode(const std::string& path) {
    struct stat st {};
    // Returns 0 when stat fails.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A JPEG of the colour test picture, and the offset of its start-of-scan marker.
Bytes ColourJpeg(std::size_t& scanStart) {
    TJPEGImage jpeg;
    jpeg.Assign(*MakeColourBitmap(64, 48));
    const Bytes data = jpeg.Data();
    scanStart = 0;
    // The loop keeps the last match, so scanStart is the last such pair. It stays 0 when none is
    // found, which callers assert against.
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xDA) scanStart = i;
    return data;
}

struct RunCase {
    const char* Name;
    std::function<void(const std::string& work)> Prepare;
    std::vector<std::string> Tokens;
    // The remaining fields are checked after the run. Names listed in SameInode and Untouched are
    // compared with values recorded before it.
    bool AsNobody;                        // run without privileges, so that permissions count
    int Status;
    std::string Err;                      // standard error, exactly; a final "*" stands for any text
    std::vector<std::string> Entries;     // the work directory afterwards
    std::vector<std::string> NewPicture;  // files holding the converted picture afterwards
    std::vector<std::string> SameInode;   // files that are still the file they were before
    std::vector<std::string> Untouched;   // files whose bytes did not change
};

TEST_F(ConverterProgramTest, OutputsAndDamagedInputsOnDisk) {
    const std::string old = "old picture";
    // Each helper returns a preparer that runs inside the case's fresh work directory.
    auto oldOutput = [&](const std::string& name) {
        return [=](const std::string& work) { WriteFile(work + "/" + name, old); };
    };
    // other-link is a second name for the same file. A replacement that keeps the inode makes both
    // names show the new picture.
    auto hardLinked = [&](const std::string& name) {
        return [=](const std::string& work) {
            WriteFile(work + "/" + name, old);
            std::filesystem::create_hard_link(work + "/" + name, work + "/other-link");
        };
    };
    // The directory belongs to root and is closed to others; the output file is open to all.
    auto lockedDirectory = [&](mode_t fileMode) {
        return [=](const std::string& work) {
            WriteFile(work + "/out.bmp", old);
            ::chmod((work + "/out.bmp").c_str(), fileMode);
            ::chmod(work.c_str(), 0755);
        };
    };
    std::size_t scanStart = 0;
    const Bytes jpeg = ColourJpeg(scanStart);
    ASSERT_GT(scanStart, 0u);
    auto jpegCutAt = [&](std::size_t size) {
        return [=](const std::string& work) { WriteBytes(work + "/cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + size)); };
    };
    // This size cuts the file a third of the way into its scan data, after the headers.
    const std::size_t inScan = scanStart + (jpeg.size() - scanStart) / 3;
    const std::string hush = QUORVIX_HUSH, tool = QUORVIX_TOOL;
    const std::string cutScanWarnings =
        "Warning: Premature end of JPEG file\nWarning: Corrupt JPEG data: premature end of data segment\n";

    // In the failing-writer case, stretching to 70000 x 1 makes the JPEG write fail, and both
    // linked names keep their old bytes. With a closed directory, a writable output is rewritten
    // in place, while a read-only one fails. Cut JPEGs keep their input despite "-d", and only a
    // whole JPEG is deleted.
    const RunCase cases[] = {
        {"plain replacement", oldOutput("out.bmp"), {hush, "-i", "in.bmp", "-o", "./out.bmp", "-ow"}, false, 0, "",
         {"in.bmp", "out.bmp"}, {"out.bmp"}, {}, {}},
        {"hard-linked output keeps its links", hardLinked("out.bmp"), {hush, "-i", "in.bmp", "-o", "./out.bmp", "-ow"},
         false, 0, "", {"in.bmp", "other-link", "out.bmp"}, {"out.bmp", "other-link"}, {"out.bmp"}, {}},
        {"hard-linked output and a failing writer", hardLinked("out.jpg"),
         {hush, "-i", "in.bmp", "-o", "./out.jpg", "-ow", "-s", "70000x1", "-x", "s"}, false, 1, "Error: *",
         {"in.bmp", "other-link", "out.jpg"}, {}, {"out.jpg"}, {"out.jpg", "other-link"}},
        {"closed directory, writable output", lockedDirectory(0666), {hush, "-i", "in.bmp", "-o", "./out.bmp", "-ow"},
         true, 0, "", {"in.bmp", "out.bmp"}, {"out.bmp"}, {"out.bmp"}, {}},
        {"closed directory, read-only output", lockedDirectory(0644), {hush, "-i", "in.bmp", "-o", "./out.bmp", "-ow"},
         true, 1, "Error: *", {"in.bmp", "out.bmp"}, {}, {"out.bmp"}, {"out.bmp"}},
        {"JPEG cut in its scan data, silent build", jpegCutAt(inScan), {hush, "-i", "cut.jpg", "-o", "./cut.bmp", "-d"},
         false, 0, cutScanWarnings, {"cut.bmp", "cut.jpg", "in.bmp"}, {}, {}, {"cut.jpg"}},
        {"JPEG cut in its scan data, verbose build", jpegCutAt(inScan), {tool, "-i", "cut.jpg", "-o", "./cut.bmp", "-d"},
         false, 0, cutScanWarnings, {"cut.bmp", "cut.jpg", "in.bmp"}, {}, {}, {"cut.jpg"}},
        {"JPEG cut in its headers", jpegCutAt(scanStart - 20), {hush, "-i", "cut.jpg", "-o", "./cut.bmp", "-d"}, false,
         1, "Warning: Premature end of JPEG file\nError: *", {"cut.jpg", "in.bmp"}, {}, {}, {"cut.jpg"}},
        {"whole JPEG is deleted as asked", jpegCutAt(jpeg.size()), {hush, "-i", "cut.jpg", "-o", "./cut.bmp", "-d"},
         false, 0, "", {"cut.bmp", "in.bmp"}, {}, {}, {}},
    };
    const bool root = ::geteuid() == 0;
    // A non-root run is already unprivileged. Root needs setpriv to run a case as an unprivileged
    // user.
    const bool canDropPrivileges = !root || HaveTool("/usr/bin/setpriv");
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.AsNobody && !canDropPrivileges) {
            std::cout << "[ SKIPPED  ] " << c.Name << ": running as root without setpriv to drop privileges\n";
            continue;
        }
        TempDir scratch;
        const std::string work = scratch / "work";
        std::filesystem::create_directory(work);
        MakeIndexedBitmap(21, 9)->SaveToFile(work + "/in.bmp");
        c.Prepare(work);
        std::map<std::string, ino_t> inodes;
        std::map<std::string, std::string> bytes;
        for (const auto& name : SortedEntries(work)) {
            inodes[name] = Inode(work + "/" + name);
            bytes[name] = ReadFile(work + "/" + name);
        }

        std::vector<std::string> tokens = c.Tokens;
        if (c.AsNobody && root) {
            // The scratch directory must be passable for the unprivileged run.
            ::chmod(scratch.Path().c_str(), 0755);
            // Under root the arguments become the setpriv options, then the program path from
            // Tokens, then its tokens. The program then runs as uid and gid 65534 with no groups.
            tokens.insert(tokens.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        const std::string program = c.AsNobody && root ? "/usr/bin/setpriv" : tokens.front();
        // In every other case the first token is the program path, so it is removed from the
        // arguments.
        if (!(c.AsNobody && root)) tokens.erase(tokens.begin());
        if (c.AsNobody && !root) ::chmod(work.c_str(), 0555);
        const CommandResult r = RunProgram(program, tokens, work);
        ::chmod(work.c_str(), 0755);

        EXPECT_EQ(r.Status, c.Status) << r.Err;
        if (c.Err.ends_with('*')) {
            EXPECT_TRUE(r.Err.starts_with(c.Err.substr(0, c.Err.size() - 1))) << r.Err;
        } else {
            EXPECT_EQ(r.Err, c.Err);
        }
        EXPECT_EQ(SortedEntries(work), c.Entries);
        for (const auto& name : c.NewPicture) {
            TBitmap written;
            EXPECT_NO_THROW(written.LoadFromFile(work + "/" + name)) << name;
            EXPECT_TRUE(SamePixels(written, *MakeIndexedBitmap(21, 9))) << name;
        }
        // An unchanged inode shows the file was rewritten in place, not replaced by a new file.
        for (const auto& name : c.SameInode) EXPECT_EQ(Inode(work + "/" + name), inodes[name]) << name;
        for (const auto& name : c.Untouched) EXPECT_EQ(ReadFile(work + "/" + name), bytes[name]) << name;
    }
}

// libjpeg recovers a file cut in its scan data: the picture above the break, grey below it.
TEST_F(ConverterProgramTest, JpegCutInItsScanDataIsGreyBelowTheBreak) {
    std::size_t scanStart = 0;
    const Bytes jpeg = ColourJpeg(scanStart);
    // The file is cut a third of the way into the scan data, the same as inScan above.
    WriteBytes(Work() + "/cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scanStart + (jpeg.size() - scanStart) / 3)));
    const CommandResult r = Hush({"-i", "cut.jpg", "-o", "./cut.bmp"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    TBitmap written;
    written.LoadFromFile(Work() + "/cut.bmp");
    ASSERT_EQ(written.Height(), 48);
    // The bottom-right pixel lies below the break and must be grey 128. The top-left pixel comes
    // from real data and must not be grey.
    EXPECT_EQ(written.Pixel(63, 47), RGB(128, 128, 128));
    EXPECT_NE(written.Pixel(0, 0), RGB(128, 128, 128));
}

} // namespace
} // namespace quorvix::test
