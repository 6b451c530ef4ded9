// Picture operations through the built QuorvixTool: console lines in order, the written pixels,
// and a resize to nothing ending as an error.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/ConsoleReporter.h"
#include "engine/Effects.h"
#include "engine/Resize.h"
#include "engine/Rotate.h"
#include "platform/SysUtils.h"

namespace quorvix::test {
namespace {

class OperationsRunTest : public testing::Test {
protected:
    // Each test starts from a fresh 30x20 input, so the pixel checks depend only on what that test
    // asked the tool to do.
    void SetUp() override { MakeColourBitmap(30, 20)->SaveToFile(In()); }
    std::string In() const { return dir_ / "in.bmp"; }
    std::string Out() const { return dir_ / "out.bmp"; }

    // Runs QuorvixTool (standard input from /dev/null); returns its exit status.
    int Tool(const std::string& tokens) {
        // Paths are shell-quoted because the temporary directory name is not controlled by the
        // test.
        const CommandResult r = RunShell(std::string(QUORVIX_TOOL) + " -i " + ShellQuote(In()) + " -o " + ShellQuote(Out()) + " " + tokens);
        out_ = r.Out;
        err_ = r.Err;
        return r.Status;
    }
    // Gives a new bitmap on every call, so the reference pipeline can consume one without touching
    // the other.
    std::unique_ptr<TBitmap> Load(const std::string& path) {
        auto b = std::make_unique<TBitmap>();
        b->LoadFromFile(path);
        return b;
    }

    TempDir dir_;
    std::string out_;
    std::string err_;
};

TEST_F(OperationsRunTest, CutThenRotationThenEffectsWithTheirLines) {
    ASSERT_EQ(Tool("-e ie -r 90 -c red -s 40x25 -x c"), 0) << err_;
    // The log runs fill colour, cut, blank line, rotate, invert, emboss, success, which is not the
    // order of the flags on the command line.
    EXPECT_NE(out_.find("\r\n\n"
                        "Process: Image will be filled with the color: clRed\n"
                        "Process: Cutting Bitmap to 40x25\n\n"
                        "Process: Rotating image by the angle of 90.\n"
                        "Process: Inverting image.\n"
                        "Process: Emboss image.\n\n"
                        "Success: Image was written succesfully!\n"),
              std::string::npos)
        << out_;

    ConsoleReporter quiet(false);
    // Rebuilds the expected picture by calling the engine steps in the logged order: cut or extend
    // to 40x25 on red, rotate by 90 on red, invert, then emboss in place.
    auto expected = CutExtendBitmap(*Load(In()), 40, 25, false, true, clRed, quiet);
    expected = RotateBitmap(*expected, 90, clRed);
    expected = InvertBitmap(*expected);
    EmbossBitmap(*expected);
    EXPECT_TRUE(SamePixels(*Load(Out()), *expected));
}

TEST_F(OperationsRunTest, ScaleToNothingEndsWithOneErrorLine) {
    EXPECT_EQ(Tool("-s 0%"), 1);
    EXPECT_FALSE(err_.empty());
    // The first newline being the last character means stderr holds exactly one line.
    EXPECT_EQ(err_.find('\n'), err_.size() - 1) << err_;
    EXPECT_EQ(out_.find("Success"), std::string::npos);
    // A failed run leaves no output file behind.
    EXPECT_FALSE(FileExists(Out()));
}

// ImageMagick's negate reads our BMP and inverts the input independently.
TEST_F(OperationsRunTest, InvertAgreesWithImageMagickNegate) {
    REQUIRE_TOOL(kConvert);
    ASSERT_EQ(Tool("-e i"), 0) << err_;
    const auto theirs = MagickDecode(In(), {.Extra = "-negate"});
    ASSERT_TRUE(theirs);
    // 30 x 20 pixels at 3 bytes each gives 1800 bytes, confirming the decode kept the input's
    // size.
    EXPECT_EQ(theirs->Pixels.size(), 30u * 20u * 3u);
    EXPECT_EQ(MagickDecode(Out()).value_or(RawImage{}).Pixels, theirs->Pixels);
}

} // namespace
} // namespace quorvix::test
