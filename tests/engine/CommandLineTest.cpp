// The option walk, the checks after it and the exact console text of runs that stop before
// loading anything.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/CommandLine.h"

namespace quorvix::test {
namespace {

// The tests compare these messages with the program's output character for character, so any
// change to the program's wording must be made here too.
const std::string kNoOverwrite =
    "Error: Output string not found and no overwrite permission! Use the parameter \"-ow\" to allow to overwrite the "
    "input file.\n";
const std::string kExistsNoOverwrite =
    "Error: Output file exists but no permission to overwrite! Use the parameter \"-ow\" to allow to overwrite the "
    "file.\n";
const std::string kNoInput = "Error: Input string not specified!\n";

class CommandLineTest : public testing::Test {
protected:
    // The input file's content is never read, because every run here stops at a check. ExpectStop
    // confirms that these two files are still the only entries afterwards.
    void SetUp() override {
        WriteFile(In(), "not read: every run here stops before loading");
        WriteFile(Existing(), "x");
    }
    std::string In() const { return dir_ / "in.bmp"; }
    std::string Existing() const { return dir_ / "exists.bmp"; }
    std::string Fresh() const { return dir_ / "new.bmp"; }
    // The line a verbose run prints once -i accepts an existing file.
    std::string InLine() const { return "Info: Input file: \"" + In() + "\"\n"; }

    // Expects a run that stops at a check: status 2, the given text after the banner, the ENTER
    // wait; and the same ending in the silent build, which writes only the text's last line (the
    // failed check) to standard error and does not wait.
    void ExpectStop(const std::vector<std::string>& tokens, const std::string& expected) {
        const RunResult verbose = RunInProcess(tokens, true);
        EXPECT_EQ(verbose.Status, 2);
        EXPECT_EQ(AfterBanner(verbose), expected);
        EXPECT_EQ(verbose.Err, "");
        EXPECT_TRUE(verbose.WaitedForEnter);

        const RunResult silent = RunInProcess(tokens, false);
        // Searching backwards from size-2 skips the final newline and finds the one before the
        // last line. For "A\nB\n" it returns 1, and substr(2) gives "B\n". For a single line it
        // returns npos, and the whole text is expected.
        const std::size_t lastLine = expected.rfind('\n', expected.size() - 2);
        EXPECT_EQ(silent.Status, 2);
        EXPECT_EQ(silent.Out, "");
        EXPECT_EQ(silent.Err, lastLine == std::string::npos ? expected : expected.substr(lastLine + 1));
        EXPECT_FALSE(silent.WaitedForEnter);
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"exists.bmp", "in.bmp"})) << "nothing written or deleted";
    }

    // The settings a silent walk over the tokens fills; the walk must succeed.
    static ConversionSettings Parsed(const std::vector<std::string>& tokens) {
        // The program name goes first, as argv[0] would, because the parser's walk starts after
        // it.
        std::vector<std::string> args{"QuorvixHush"};
        args.insert(args.end(), tokens.begin(), tokens.end());
        ConversionSettings s;
        ConsoleReporter silent(false);
        // A failed EXPECT_TRUE here only records the failure, and the partly filled settings are
        // still returned.
        EXPECT_TRUE(ParseCommandLine(args, s, silent));
        return s;
    }

    TempDir dir_;
};

TEST_F(CommandLineTest, NoArgumentsGivesBannerErrorAndWait) {
    // With no arguments, only the banner and the missing-input error appear, and the run waits for
    // ENTER.
    const RunResult r = RunInProcess({});
    EXPECT_EQ(r.Out, Banner() + kNoInput);
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(r.WaitedForEnter);
}

TEST_F(CommandLineTest, InputChecks) {
    ExpectStop({"-i"}, "Error: Input file not specified!\n");
    ExpectStop({"-i", dir_ / "missing.bmp"}, "Error: Input file (" + (dir_ / "missing.bmp") + ") does not exist!\n");
    // A directory given as input counts as a file that does not exist.
    ExpectStop({"-i", dir_.Path()}, "Error: Input file (" + dir_.Path() + ") does not exist!\n");
    ExpectStop({"-i", In(), "-i", In()}, InLine() + "Error: Input file redefined!\n");
    // The value token is read as a path even when it looks like an option.
    ExpectStop({"-i", "-o"}, "Error: Input file (-o) does not exist!\n");
    // Upper-case spellings are no options.
    ExpectStop({"-I", In()}, kNoInput);
}

TEST_F(CommandLineTest, OutputChecks) {
    ExpectStop({"-o"}, "Error: Output file not specified!\n");
    // A bare file name with no directory part fails the path check.
    ExpectStop({"-o", "bare.bmp"}, "Error: Output path does not exist!\n");
    ExpectStop({"-o", dir_ / "nodir/x.bmp"}, "Error: Output path does not exist!\n");
    const std::string outLine = "Info: Output file: \"" + Fresh() + "\"\n";
    ExpectStop({"-o", Fresh(), "-o", Fresh()}, outLine + "Error: Output file redefined!\n");
    // With no -i, the missing-input error wins over the overwrite question.
    ExpectStop({"-o", Existing()},
               "Info: Output file: \"" + Existing() + "\"\nInfo: Output file already exists.\n" + kNoInput);
    ExpectStop({"-i", In(), "-o", Existing()},
               InLine() + "Info: Output file: \"" + Existing() + "\"\nInfo: Output file already exists.\n" +
                   kExistsNoOverwrite);
    // Without -o the output would replace the input, and that needs -ow.
    ExpectStop({"-i", In()}, InLine() + kNoOverwrite);
}

TEST_F(CommandLineTest, SizeChecks) {
    const std::string wrong =
        "Error: Output size has a wrong format. Use \"<width>x<height>\" or \"<percentage>%\"\n";
    ExpectStop({"-s"}, "Error: Output size not specified!\n");
    ExpectStop({"-s", "-5x10"}, "Error: A negative size is not allowed!\n");
    ExpectStop({"-s", "5x-1"}, "Error: A negative size is not allowed!\n");
    ExpectStop({"-s", "-5%"}, "Error: Output percentage is smaller then 0!\n");
    ExpectStop({"-s", "640"}, wrong);
    ExpectStop({"-s", "640X480"}, wrong);
    ExpectStop({"-s", "640x480"}, "Info: The output size will be 640x480.\n" + kNoInput);
    // A "$" prefix reads the width as hex, so 0x10 is 16. A height of 0 is accepted.
    ExpectStop({"-s", "$10x0"}, "Info: The output size will be 16x0.\n" + kNoInput);
    // A percentage may be followed by a size, not the other way round; percentages may repeat.
    ExpectStop({"-s", "50%", "-s", "10x20"},
               "Info: The output file will be scaled to 50%.\nInfo: The output size will be 10x20.\n" + kNoInput);
    // A percentage after a size counts as redefining the size, while a size after a percentage is
    // accepted.
    ExpectStop({"-s", "10x20", "-s", "50%"}, "Info: The output size will be 10x20.\nError: Output size redefined!\n");
    ExpectStop({"-s", "50%", "-s", "75%"},
               "Info: The output file will be scaled to 50%.\nInfo: The output file will be scaled to 75%.\n" +
                   kNoInput);
}

TEST_F(CommandLineTest, OperationLinesAccumulate) {
    const std::string stretched = "Info: The image will be stretched to the size specified.\n";
    const std::string cut = "Info: The image will be cut to the size specified.\n";
    const std::string prop = "Info: The image will be propotional to the width specified.\n";
    ExpectStop({"-x"}, "Error: Output operation is not specified!\n");
    ExpectStop({"-x", "S"}, "Error: Unknown operation parameter!\n");
    ExpectStop({"-x", "p"}, "Error: Unknown operation parameter!\n");
    ExpectStop({"-x", "s"}, stretched + kNoInput);
    ExpectStop({"-x", "cp"}, cut + prop + kNoInput);
    // Each -x adds its lines again. "cp" prints cut then proportional in letter order; upper-case
    // S and a lone p are unknown.
    ExpectStop({"-x", "s", "-x", "cp"}, stretched + stretched + cut + prop + kNoInput);
}

TEST_F(CommandLineTest, ValueOptionChecks) {
    ExpectStop({"-r"}, "Error: Rotation angle is not specified!\n");
    ExpectStop({"-e"}, "Error: Effect parameter is not specified!\n");
    ExpectStop({"-c"}, "Error: Color not specified!\n");
    ExpectStop({"-bit"}, "Error: Bit depth not specified!\n");
    // An invalid depth is reported as Info but still ends the run with status 2.
    ExpectStop({"-bit", "36"}, "Info: Color depth is invalid! Use 1,4,8,15,16,24 or 32!\n");
    ExpectStop({"-bit", "0"}, "Info: Color depth is invalid! Use 1,4,8,15,16,24 or 32!\n");
    // A negative or repeated -r, -ow, -silent and -e with a value print nothing.
    ExpectStop({"-r", "-90", "-r", "45", "-ow", "-silent", "-e", "sbie"}, kNoInput);
    ExpectStop({"-bit", "16", "-bit", "1"}, "Info: Color depth is: 16\nInfo: Color depth is: 1\n" + kNoInput);
}

TEST_F(CommandLineTest, ColourLineRepeatsTheInputLine) {
    // The colour is echoed through ColorText and followed by the Input line again, which is empty
    // when no -i came before.
    ExpectStop({"-c", "red"}, "Info: Color clRed was specified!\nInfo: Input file: \"\"\n" + kNoInput);
    ExpectStop({"-i", In(), "-c", "#0080FF"},
               InLine() + "Info: Color $00FF8000 was specified!\n" + InLine() + kNoOverwrite);
    ExpectStop({"-c", "255"}, "Info: Color clRed was specified!\nInfo: Input file: \"\"\n" + kNoInput);
    ExpectStop({"-c", "BtnFace"}, "Info: Color clBtnFace was specified!\nInfo: Input file: \"\"\n" + kNoInput);
}

TEST_F(CommandLineTest, MetadataSwitchesSayWhatTheyKeep) {
    const std::string strip = "Info: Metadata and colour profile will be stripped from the output.\n";
    const std::string keepRows = "Info: Image will be kept as stored, not turned by its orientation.\n";
    ExpectStop({"-strip", "-noautorotate"}, strip + keepRows + kNoInput);
    ExpectStop({"-noautorotate", "-i", In()}, keepRows + InLine() + kNoOverwrite);

    const struct {
        std::vector<std::string> Tokens;
        bool Strip, AutoOrient;
    } cases[] = {{{}, false, true}, {{"-strip"}, true, true}, {{"-noautorotate"}, false, false},
                 {{"-e", "-strip"}, true, true}, {{"-Strip", "-noAutorotate"}, false, true}};
    for (const auto& c : cases) {
        const ConversionSettings s = Parsed(c.Tokens);
        EXPECT_EQ(s.StripMetadata, c.Strip) << c.Tokens.size();
        EXPECT_EQ(s.AutoOrient, c.AutoOrient) << c.Tokens.size();
    }
}

TEST_F(CommandLineTest, FilterNamesOneOfFiveExactly) {
    const std::string invalid = "Error: Filter is invalid! Use nearest, box, bilinear, bicubic or lanczos!\n";
    ExpectStop({"-filter"}, "Error: Filter not specified!\n");
    ExpectStop({"-filter", "Lanczos"}, invalid);
    ExpectStop({"-filter", "cubic"}, invalid);
    ExpectStop({"-filter", "box", "-filter", "lanczos"},
               "Info: Resampling filter is: box\nInfo: Resampling filter is: lanczos\n" + kNoInput);

    const struct {
        std::vector<std::string> Tokens;
        ResampleFilter Filter;
    } cases[] = {{{}, ResampleFilter::Nearest},
                 {{"-filter", "nearest"}, ResampleFilter::Nearest},
                 {{"-filter", "box"}, ResampleFilter::Box},
                 {{"-filter", "bilinear"}, ResampleFilter::Bilinear},
                 {{"-filter", "bicubic"}, ResampleFilter::Bicubic},
                 {{"-filter", "lanczos"}, ResampleFilter::Lanczos}};
    // Without -filter, the filter is Nearest.
    for (const auto& c : cases) EXPECT_EQ(Parsed(c.Tokens).Filter, c.Filter) << c.Tokens.size();
}

TEST_F(CommandLineTest, ValueTokenAlsoActsAsOption) {
    // The token after -e is also read as an option, so "-d" and "-bit 8" take effect.
    ExpectStop({"-e", "-d"}, "Info: Input image will be deleted afterwards\n" + kNoInput);
    ExpectStop({"-e", "-bit", "8"}, "Info: Color depth is: 8\n" + kNoInput);
}

TEST_F(CommandLineTest, ChecksAfterTheWalk) {
    ExpectStop({"-o", Fresh()}, "Info: Output file: \"" + Fresh() + "\"\n" + kNoInput);
    // An output type without a writer stops before the input is read, and before the question
    // of overwriting, which -ow could not answer.
    for (const std::string name : {"new.pcx", "noextension", "exists.bmp.old"}) {
        // An unknown extension, no extension and a trailing ".old" have no writer. The -d line
        // still comes before the error.
        const std::string out = dir_ / name;
        ExpectStop({"-i", In(), "-o", out, "-d"}, InLine() + "Info: Output file: \"" + out +
                                                     "\"\nInfo: Input image will be deleted afterwards\n"
                                                     "Error: Output format not supported!\n");
    }
    // A writable ".bmp" output gets past the format check and stops at the overwrite question.
    ExpectStop({"-i", In(), "-o", Existing(), "-d"},
               InLine() + "Info: Output file: \"" + Existing() +
                   "\"\nInfo: Output file already exists.\nInfo: Input image will be deleted afterwards\n" +
                   kExistsNoOverwrite);
}

// Numbers that are not integers and unreadable colours end the run through the error stream.
TEST_F(CommandLineTest, UnreadableValuesEndWithStatusOne) {
    // Each case stops at an unreadable number or colour rather than at a missing value.
    const std::vector<std::vector<std::string>> cases{
        {"-s", "640x"}, {"-s", "abcx5"}, {"-s", "x%"}, {"-s", "%"}, {"-r", "ten"}, {"-r", "1.5"},
        {"-bit", "x"}, {"-c", "#1234"}, {"-c", "notacolour"}, {"-c", "#GG0000"},
    };
    for (const auto& tokens : cases) {
        for (const bool verbose : {true, false}) {
            const RunResult r = RunInProcess(tokens, verbose);
            EXPECT_EQ(r.Status, 1) << tokens[0] << ' ' << tokens[1];
            EXPECT_TRUE(r.Err.starts_with("Error: ")) << r.Err;
            // The error stream holds exactly one line.
            EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
            EXPECT_FALSE(r.WaitedForEnter);
            // The verbose build has already printed its banner before it fails.
            EXPECT_EQ(r.Out, verbose ? Banner() : "");
        }
    }
}

} // namespace
} // namespace quorvix::test
