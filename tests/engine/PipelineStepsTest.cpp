// Order of the pipeline's steps and their console lines, with the written pixels worked out by
// hand on small pictures.
#include <gtest/gtest.h>

#include <functional>

#include "EngineTestSupport.h"
#include "engine/Pipeline.h"
#include "startup/FormatStartup.h"

namespace quorvix::test {
namespace {

constexpr TColor kP = RGB(30, 60, 90);
constexpr TColor kQ = RGB(200, 100, 50);

class PipelineStepsTest : public testing::Test {
protected:
    void SetUp() override { MakeColourBitmap(30, 20)->SaveToFile(In()); }
    std::string In() const { return dir_ / "in.bmp"; }
    std::string Out() const { return dir_ / "out.bmp"; }
    std::unique_ptr<TBitmap> Written() const { return LoadWorkingBitmap(Out()); }
    // Replaces the input with a 24-bit picture painted from colour(x, y).
    void Input(int width, int height, const std::function<TColor(int, int)>& colour) {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) b.SetPixel(x, y, colour(x, y));
        b.SaveToFile(In());
    }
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
    // The written picture, row by row, top row first.
    std::vector<std::vector<TColor>> WrittenRows() const {
        const auto b = Written();
        std::vector<std::vector<TColor>> rows(static_cast<std::size_t>(b->Height()));
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width(); ++x) rows[static_cast<std::size_t>(y)].push_back(b->Pixel(x, y));
        return rows;
    }

    TFormatStartup startup_;
    TempDir dir_;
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
    EXPECT_EQ(Written()->PixelFormat(), pf24bit);
}

// [P Q] stretched to 4 x 2 is P P Q Q over P P Q Q; turned by 90 degrees it becomes 2 x 4 with
// the fill (white) on the left and P, P, Q, Q down the right (the source's first row falls
// outside). Then sepia: white stays white, P (30, 60, 90) has grey 60 and becomes (100, 80, 60),
// Q (200, 100, 50) has grey 116 and becomes (156, 136, 116); then inverted. Another order of the
// steps gives other pixels or another size.
TEST_F(PipelineStepsTest, ResizeThenRotationThenEffectsInLetterOrder) {
    Input(2, 1, [](int x, int) { return x == 0 ? kP : kQ; });
    Steps({"-e", "si", "-r", "90", "-s", "4x2", "-x", "s", "-bit", "24"});
    const TColor p = RGB(155, 175, 195), q = RGB(99, 119, 139);
    EXPECT_EQ(WrittenRows(), (std::vector<std::vector<TColor>>{{clBlack, p}, {clBlack, p}, {clBlack, q}, {clBlack, q}}));
}

TEST_F(PipelineStepsTest, PercentageWinsOverStretchAndCut) {
    Input(4, 2, [](int, int) { return kQ; });
    const std::string steps = Steps({"-s", "50%", "-s", "12x8", "-x", "s", "-x", "c"});
    EXPECT_EQ(steps, "Process: Scaling bitmap to 50%...\n\n");
    EXPECT_EQ(WrittenRows(), (std::vector<std::vector<TColor>>{{kQ, kQ}}));
}

// A proportional stretch of 4 x 2 to width 12 gives 12 x 6 of the one colour; a cut would have
// left white beside and below the old picture.
TEST_F(PipelineStepsTest, StretchWinsOverCut) {
    Input(4, 2, [](int, int) { return kQ; });
    EXPECT_EQ(Steps({"-s", "12x8", "-x", "c", "-x", "sp"}), "Process: Stretching Bitmap to 12x8\n\n");
    EXPECT_EQ(WrittenRows(), std::vector<std::vector<TColor>>(6, std::vector<TColor>(12, kQ)));
}

TEST_F(PipelineStepsTest, CutFillsWithTheGivenColourOnly) {
    Input(3, 2, [](int x, int y) { return RGB(static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 7); });
    const std::string steps = Steps({"-s", "5x3", "-x", "c", "-c", "#00FF00"});
    EXPECT_NE(steps.find("Process: Cutting Bitmap to 5x3\n\n"), std::string::npos) << steps;
    EXPECT_EQ(WrittenRows(), (std::vector<std::vector<TColor>>{{RGB(0, 0, 7), RGB(10, 0, 7), RGB(20, 0, 7), clLime, clLime},
                                                            {RGB(0, 10, 7), RGB(10, 10, 7), RGB(20, 10, 7), clLime, clLime},
                                                            {clLime, clLime, clLime, clLime, clLime}}));
}

// One pixel turned by 90 degrees lands outside: what is left is the fill.
TEST_F(PipelineStepsTest, RotationFillIsWhiteUnlessColourGiven) {
    Input(1, 1, [](int, int) { return kP; });
    Steps({"-r", "90"});
    EXPECT_EQ(WrittenRows(), (std::vector<std::vector<TColor>>{{clWhite}}));
    std::filesystem::remove(Out());
    Steps({"-r", "90", "-c", "navy"});
    EXPECT_EQ(WrittenRows(), (std::vector<std::vector<TColor>>{{clNavy}}));
}

// Sepia twice: (30, 60, 90) -> grey 60 -> (100, 80, 60) -> grey 80 -> (120, 100, 80).
TEST_F(PipelineStepsTest, EffectLettersRepeatAndKeepCase) {
    Input(2, 2, [](int, int) { return kP; });
    EXPECT_EQ(Steps({"-e", "ssS"}),
              "\nProcess: Applying sephia effect.\nProcess: Applying sephia effect.\n"
              "Warning: Effect parameter \"S\" unknown!\n\n");
    const TColor twice = RGB(120, 100, 80);
    EXPECT_EQ(WrittenRows(), (std::vector<std::vector<TColor>>{{twice, twice}, {twice, twice}}));
}

// Emboss: four passes of c = ((255 - below[x + 3]) + c) div 2 per channel over the top row, the
// last row kept. Top (100, 50, 200) over (10, 20, 30): red 100 -> 172 -> 208 -> 226 -> 235,
// green 50 -> 142 -> 188 -> 211 -> 223, blue 200 -> 212 -> 218 -> 221 -> 223.
TEST_F(PipelineStepsTest, EmbossBlendsWithTheRowBelow) {
    Input(5, 2, [](int, int y) { return y == 0 ? RGB(100, 50, 200) : RGB(10, 20, 30); });
    EXPECT_EQ(Steps({"-e", "e"}), "\nProcess: Emboss image.\n\n");
    const auto rows = WrittenRows();
    ASSERT_EQ(rows.size(), 2u);
    // The last three columns have no pixel three to the right; their values are not checked.
    EXPECT_EQ(rows[0][0], RGB(235, 223, 223));
    EXPECT_EQ(rows[0][1], RGB(235, 223, 223));
    EXPECT_EQ(rows[1], std::vector<TColor>(5, RGB(10, 20, 30)));
}

TEST_F(PipelineStepsTest, BitDepthDecidesTheBmpFormat) {
    Steps({"-bit", "1"});
    const auto written = Written();
    EXPECT_EQ(written->PixelFormat(), pf1bit);
    EXPECT_EQ(written->Palette().size(), 2u);
}

} // namespace
} // namespace quorvix::test
