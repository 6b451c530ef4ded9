/*
 * Checks that BuildConverterCommand turns batch options into a display text and an argument list
 * that carry the same options in the same order, and checks the helpers that build output paths.
 * Each table case starts from options set to pixel size, lets its change function edit them, and
 * compares both results against the fixed input and output prefix followed by the case's expected
 * tail. The text keeps the blanks the builder writes between option groups, while the argument
 * list holds only the pieces. Further tests cover keep size, odd paths and the path helpers.
 */
#include <functional>

#include <gtest/gtest.h>

#include "frontend/BatchCommand.h"

namespace quorvix {
namespace {

using Strings = std::vector<std::string>;

// One table row: change edits the options before the call, and overwriteConfirmed is passed as the
// last argument, so "-ow" can come from either it or OverwriteWithoutConfirmation.
struct CommandCase {
    const char* name;
    std::function<void(TBatchOptions&)> change;
    bool overwriteConfirmed;
    std::string textAfterOutput;  // the text that follows `-i "/p/a.jpg" -o "/p/a.bmp"`
    // The same options as textAfterOutput split into single arguments, without any of the blanks.
    Strings argumentsAfterOutput;
};

TEST(BatchCommand, BuildsTheArgumentTextAndTheSameArgumentsPieceByPiece) {
    // The text pattern is kept exactly: most groups start and end with a blank, so neighbours are
    // split by two; the -bit, -strip, -q and -filter groups end without a trailing blank. Effects
    // always come out as s, i, b, e (sepia, invert, grey scale, emboss), whatever order the flags
    // are set in.
    const CommandCase cases[] = {
        {"defaults: two blanks before -x and one at the end", [](TBatchOptions&) {}, false,
         " -s 1024x768  -x s ", {"-s", "1024x768", "-x", "s"}},
        {"overwrite after the question", [](TBatchOptions&) {}, true,
         " -ow  -s 1024x768  -x s ", {"-ow", "-s", "1024x768", "-x", "s"}},
        {"overwrite without confirmation", [](TBatchOptions& o) { o.OverwriteWithoutConfirmation = true; }, false,
         " -ow  -s 1024x768  -x s ", {"-ow", "-s", "1024x768", "-x", "s"}},
        {"rotation", [](TBatchOptions& o) { o.Rotate = true; o.Angle = 270; }, false,
         " -r 270  -s 1024x768  -x s ", {"-r", "270", "-s", "1024x768", "-x", "s"}},
        {"percent", [](TBatchOptions& o) { o.Size = TTargetSize::Percent; o.Percent = 50; }, false,
         " -s 50%  -x s ", {"-s", "50%", "-x", "s"}},
        {"negative pixel size passes through", [](TBatchOptions& o) { o.Width = -5; }, false,
         " -s -5x768  -x s ", {"-s", "-5x768", "-x", "s"}},
        {"cut and proportional", [](TBatchOptions& o) { o.Stretch = false; o.Proportional = true; }, false,
         " -s 1024x768  -x cp ", {"-s", "1024x768", "-x", "cp"}},
        {"stretch and proportional", [](TBatchOptions& o) { o.Proportional = true; }, false,
         " -s 1024x768  -x sp ", {"-s", "1024x768", "-x", "sp"}},
        {"delete", [](TBatchOptions& o) { o.DeleteAfterConversion = true; }, false,
         " -s 1024x768  -x s  -d ", {"-s", "1024x768", "-x", "s", "-d"}},
        {"only emboss", [](TBatchOptions& o) { o.Emboss = true; }, false,
         " -s 1024x768  -x s  -e e ", {"-s", "1024x768", "-x", "s", "-e", "e"}},
        {"sepia and grey scale", [](TBatchOptions& o) { o.Sepia = o.GreyScale = true; }, false,
         " -s 1024x768  -x s  -e sb ", {"-s", "1024x768", "-x", "s", "-e", "sb"}},
        {"all effects in fixed order",
         [](TBatchOptions& o) { o.Emboss = o.GreyScale = o.Invert = o.Sepia = true; }, false,
         " -s 1024x768  -x s  -e sibe ", {"-s", "1024x768", "-x", "s", "-e", "sibe"}},
        {"default fill colour is button face, negative", [](TBatchOptions& o) { o.UseFillColor = true; }, false,
         " -s 1024x768  -x s  -c -16777201 ", {"-s", "1024x768", "-x", "s", "-c", "-16777201"}},
        {"chosen fill colour", [](TBatchOptions& o) { o.UseFillColor = true; o.FillColor = 0x0000FF; }, false,
         " -s 1024x768  -x s  -c 255 ", {"-s", "1024x768", "-x", "s", "-c", "255"}},
        {"bit depth 32 ends the text", [](TBatchOptions& o) { o.BitDepth = 32; }, false,
         " -s 1024x768  -x s  -bit 32", {"-s", "1024x768", "-x", "s", "-bit", "32"}},
        {"metadata dropped, stored rows kept",
         [](TBatchOptions& o) { o.KeepMetadata = false; o.AutoOrient = false; }, false,
         " -s 1024x768  -x s  -strip -noautorotate", {"-s", "1024x768", "-x", "s", "-strip", "-noautorotate"}},
        {"quality and lossless", [](TBatchOptions& o) { o.Quality = 1; o.Lossless = true; }, false,
         " -s 1024x768  -x s  -q 1 -lossless", {"-s", "1024x768", "-x", "s", "-q", "1", "-lossless"}},
        {"best quality filters a resize", [](TBatchOptions& o) { o.BestQuality = true; }, false,
         " -s 1024x768  -x s  -filter lanczos", {"-s", "1024x768", "-x", "s", "-filter", "lanczos"}},
        {"best quality filters a rotation",
         [](TBatchOptions& o) { o.BestQuality = o.Rotate = true, o.Angle = 10, o.Size = TTargetSize::Keep; }, false,
         " -r 10  -filter lanczos", {"-r", "10", "-filter", "lanczos"}},
        {"best quality has nothing to filter without a resize or rotation",
         [](TBatchOptions& o) { o.BestQuality = true, o.Size = TTargetSize::Keep; }, false, "", {}},
        {"everything",
         [](TBatchOptions& o) {
             // The comma-chained assignments in the two best-quality cases set every field as
             // well, since each comma expression is evaluated left to right. Here the fill colour
             // 0x123456 is 1193046 in decimal, Stretch off with Proportional on gives "cp", and
             // the option groups come out as -ow, -r, -s, -x, -d, -e, -c, -bit.
             o.OverwriteWithoutConfirmation = o.DeleteAfterConversion = o.Rotate = true;
             o.Angle = 90;
             o.Size = TTargetSize::Percent;
             o.Stretch = false;
             o.Percent = 25;
             o.Proportional = o.Invert = o.UseFillColor = true;
             o.FillColor = 0x123456;
             o.BitDepth = 1;
         },
         false, " -ow  -r 90  -s 25%  -x cp  -d  -e i  -c 1193046  -bit 1",
         {"-ow", "-r", "90", "-s", "25%", "-x", "cp", "-d", "-e", "i", "-c", "1193046", "-bit", "1"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBatchOptions options;
        options.Size = TTargetSize::Pixels;  // every case but "percent" passes the default pixel size
        c.change(options);
        const TConverterCommand command = BuildConverterCommand(options, "/p/a.jpg", "/p/a.bmp", c.overwriteConfirmed);
        // Only the text quotes the paths; the argument list below holds them unquoted.
        EXPECT_EQ(command.Text, "-i \"/p/a.jpg\" -o \"/p/a.bmp\"" + c.textAfterOutput);
        Strings expected{"-i", "/p/a.jpg", "-o", "/p/a.bmp"};
        expected.insert(expected.end(), c.argumentsAfterOutput.begin(), c.argumentsAfterOutput.end());
        EXPECT_EQ(command.Arguments, expected);
    }
}

// "Keep size", the default, passes neither a size nor the operation that would reach it.
TEST(BatchCommand, KeepSizePassesNoSizeAndNoOperation) {
    // Default options keep the size, so only the input and output pairs remain.
    TBatchOptions options;
    EXPECT_EQ(BuildConverterCommand(options, "/p/a.jpg", "/p/a.bmp", false).Arguments,
              (Strings{"-i", "/p/a.jpg", "-o", "/p/a.bmp"}));
    // With size kept, "-x cp" is left out although Stretch and Proportional ask for it, while
    // rotation, delete and effects still appear.
    options.Stretch = false;
    options.Proportional = options.Rotate = options.DeleteAfterConversion = options.Sepia = true;
    options.Angle = 90;
    const TConverterCommand command = BuildConverterCommand(options, "/p/a.jpg", "/p/a.bmp", false);
    EXPECT_EQ(command.Text, "-i \"/p/a.jpg\" -o \"/p/a.bmp\" -r 90  -d  -e s ");
    EXPECT_EQ(command.Arguments, (Strings{"-i", "/p/a.jpg", "-o", "/p/a.bmp", "-r", "90", "-d", "-e", "s"}));
}

TEST(BatchCommand, PathsStaySingleArgumentsWhateverTheyContain) {
    const std::string input = "/p/my \"odd\" -d name.jpg";
    // Empty options keep the size, so the list holds just the four path pieces; counting zero "-d"
    // and "-ow" shows the option names inside the paths are not split out as options.
    const TConverterCommand command = BuildConverterCommand({}, input, "/q/x -ow.png", false);
    EXPECT_EQ(command.Arguments[1], input);
    EXPECT_EQ(command.Arguments[3], "/q/x -ow.png");
    EXPECT_EQ(std::count(command.Arguments.begin(), command.Arguments.end(), "-d"), 0);
    EXPECT_EQ(std::count(command.Arguments.begin(), command.Arguments.end(), "-ow"), 0);

    // A relative path that is itself an option name must not act as one.
    const TConverterCommand dashed = BuildConverterCommand({}, "-d", "out/-d.bmp", false);
    // A relative input that starts with a dash gets "./" in front in the argument list, while the
    // text shows the path as given, inside quotes.
    EXPECT_EQ(dashed.Arguments[1], "./-d");
    EXPECT_EQ(dashed.Text.substr(0, 8), "-i \"-d\" ");
}

TEST(BatchCommand, OutputPaths) {
    // The directory is replaced and only the last extension is swapped, whatever its case; a dot
    // in a directory name is not taken as an extension.
    EXPECT_EQ(OutputPathFor("/p/a.jpg", "/p/", ".png"), "/p/a.png");
    EXPECT_EQ(OutputPathFor("/p/a.JPG", "/t/", ".bmp"), "/t/a.bmp");
    EXPECT_EQ(OutputPathFor("/p/a.b.tga", "/t/", ".gif"), "/t/a.b.gif");
    EXPECT_EQ(OutputPathFor("/p.d/noext", "/t/", ".jpg"), "/t/noext.jpg");
    EXPECT_EQ(WithTrailingSeparator("/t"), "/t/");
    EXPECT_EQ(WithTrailingSeparator("/t/"), "/t/");
    EXPECT_EQ(DirectoryOfInput("/p/q/a.jpg"), "/p/q/");
    // A bare file name has the current directory as its directory.
    EXPECT_EQ(DirectoryOfInput("a.jpg"), "./");
}

} // namespace
} // namespace quorvix
