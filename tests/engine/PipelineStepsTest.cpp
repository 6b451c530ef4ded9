// Order of the pipeline's steps and their console lines, checked against the operations run by hand.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/BitDepth.h"
#include "engine/Effects.h"
#include "engine/Pipeline.h"
#include "engine/Resize.h"
#include "engine/Rotate.h"
#include "startup/FormatStartup.h"

namespace quorvix::test {
namespace {

class PipelineStepsTest : public testing::Test {
protected:
    void SetUp() override { MakeColourBitmap(30, 20)->SaveToFile(In()); }
    std::string In() const { return dir_ / "in.bmp"; }
    std::string Out() const { return dir_ / "out.bmp"; }
    std::unique_ptr<TBitmap> Source() const { return LoadWorkingBitmap(In()); }
    std::unique_ptr<TBitmap> Written() const { return LoadWorkingBitmap(Out()); }
    // Console text between the "\r\n" line and the final report.
    std::string Steps(const std::vector<std::string>& tokens) {
        std::vector<std::string> all{"-i", In(), "-o", Out()};
        all.insert(all.end(), tokens.begin(), tokens.end());
        const RunResult r = RunInProcess(all);
        EXPECT_EQ(r.Status, 0) << r.Err;
        const auto start = r.Out.find("\r\n\n");
        const auto end = r.Out.rfind("Success: Image was written succesfully!\n");
        if (start == std::string::npos || end == std::string::npos || end < start) {
            ADD_FAILURE() << r.Out;
            return {};
        }
        return r.Out.substr(start + 3, end - start - 3);
    }

    TFormatStartup startup_;
    TempDir dir_;
    ConsoleReporter quiet_{false};
};

TEST_F(PipelineStepsTest, EveryStepInOrder) {
    const std::string steps = Steps({"-s", "20x10", "-x", "s", "-r", "30", "-e", "sbie", "-bit", "24"});
    EXPECT_EQ(steps,
              "Process: Stretching Bitmap to 20x10\n\n"
              "Process: Rotating image by the angle of 30.\n"
              "Process: Applying sephia effect.\n"
              "Process: Applying black and white effect.\n"
              "Process: Inverting image.\n"
              "Process: Emboss image.\n\n"
              "Info: Bit Depth succesfully changed!\n");

    auto expected = StretchBitmap(*Source(), 20, 10, false);
    expected = RotateBitmap(*expected, 30, 0xFFFFFF);
    ApplyTone(*expected, 20);
    ApplyTone(*expected, 0);
    expected = InvertBitmap(*expected);
    EmbossBitmap(*expected);
    ChangeBitDepth(*expected, 24);
    EXPECT_TRUE(SamePixels(*Written(), *expected));
}

TEST_F(PipelineStepsTest, PercentageWinsOverStretchAndCut) {
    const std::string steps = Steps({"-s", "50%", "-s", "12x8", "-x", "s", "-x", "c"});
    EXPECT_EQ(steps, "Process: Scaling bitmap to 50%...\n\n");
    EXPECT_TRUE(SamePixels(*Written(), *ScaleBitmap(*Source(), 50)));
}

TEST_F(PipelineStepsTest, StretchWinsOverCut) {
    EXPECT_EQ(Steps({"-s", "12x8", "-x", "c", "-x", "sp"}), "Process: Stretching Bitmap to 12x8\n\n");
    EXPECT_TRUE(SamePixels(*Written(), *StretchBitmap(*Source(), 12, 8, true)));
}

TEST_F(PipelineStepsTest, CutFillsWithTheGivenColourOnly) {
    const std::string steps = Steps({"-s", "40x25", "-x", "c", "-c", "#00FF00"});
    EXPECT_NE(steps.find("Process: Cutting Bitmap to 40x25\n\n"), std::string::npos) << steps;
    EXPECT_TRUE(SamePixels(*Written(), *CutExtendBitmap(*Source(), 40, 25, false, true, clLime, quiet_)));
}

TEST_F(PipelineStepsTest, RotationFillIsWhiteUnlessColourGiven) {
    Steps({"-r", "-45"});
    EXPECT_TRUE(SamePixels(*Written(), *RotateBitmap(*Source(), -45, 0xFFFFFF)));
    std::filesystem::remove(Out());
    Steps({"-r", "-45", "-c", "navy"});
    EXPECT_TRUE(SamePixels(*Written(), *RotateBitmap(*Source(), -45, clNavy)));
}

TEST_F(PipelineStepsTest, EffectLettersRepeatAndKeepCase) {
    EXPECT_EQ(Steps({"-e", "ssS"}),
              "\nProcess: Applying sephia effect.\nProcess: Applying sephia effect.\n"
              "Warning: Effect parameter \"S\" unknown!\n\n");
    auto expected = Source();
    ApplyTone(*expected, 20);
    ApplyTone(*expected, 20);
    EXPECT_TRUE(SamePixels(*Written(), *expected));
}

TEST_F(PipelineStepsTest, BitDepthDecidesTheBmpFormat) {
    Steps({"-bit", "1"});
    const auto written = Written();
    EXPECT_EQ(written->PixelFormat(), pf1bit);
    EXPECT_EQ(written->Palette().size(), 2u);
}

} // namespace
} // namespace quorvix::test
