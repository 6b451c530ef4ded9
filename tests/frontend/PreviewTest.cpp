/*
 * Drives the preview pane of the main window through a launcher that records each converter call
 * instead of running it. Selecting a row or changing an option converts the selected picture into
 * a temporary folder. The pane then shows the original and the result with their sizes and emits
 * Shown. The tests check the arguments passed and that quick option changes are merged into one
 * run. They also check that requests made while a run is busy wait, so that only the newest of
 * them is carried out.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "DeskTestSupport.h"
#include "frontend/PMain.h"
#include "frontend/PreviewPane.h"

namespace quorvix {
namespace {

using test::DeskTest;

// A shown window whose converter writes a 30x20 bitmap, or fails with an error text.
class PreviewTest : public DeskTest {
protected:
    void SetUp() override {
        DeskTest::SetUp();
        form_->show();
        test::WriteFile(PathOf("a.bmp"), test::MakeBmp(40, 30, 200, 10, 10));
        form_->ListView1->AddRow(PathOf("a.bmp"));
        // The lambda reads fail_ at each call, so a test may set it after SetUp and still get the
        // failing outcome.
        launcher_->Outcome = [this](const test::TRecordingLauncher::TCall& call) {
            (void)call;
            return fail_ ? test::TRecordingLauncher::TOutcome(true, 1, false, "", "Error: Damaged picture")
                         : test::TRecordingLauncher::TOutcome(true, 0, true, test::MakeBmp(30, 20, 10, 200, 10));
        };
    }
    // Waits for the next preview to be complete.
    bool WaitForPreview() {
        // The spy exists before the wait begins, so a Shown emitted during the wait is counted;
        // one emitted before the spy was made is not.
        QSignalSpy shown(form_->Preview, &TPreviewPane::Shown);
        return shown.wait(10000);
    }

    bool fail_ = false;
};

TEST_F(PreviewTest, SelectingARowShowsThePictureAndTheResultOfTheOptionsWithTheirSizes) {
    form_->CheckBox7->click();  // "Delete after conversion" must never reach the preview
    form_->ComboBox1->setCurrentText(".jpg");
    form_->SpinEdit6->setValue(70);
    form_->ListView1->setCurrentCell(0, 0);
    ASSERT_TRUE(WaitForPreview());
    ASSERT_EQ(launcher_->Calls.size(), 1u);
    const QStringList arguments = launcher_->Calls[0].Arguments;
    // The converter gets "-i INPUT" first, the output path sits at index 3, and the options follow
    // from index 4.
    EXPECT_EQ(arguments.mid(0, 2), (QStringList{"-i", PathOf("a.bmp")}));
    EXPECT_TRUE(arguments[3].endsWith("/result.jpg"));
    EXPECT_FALSE(arguments[3].startsWith(dir_.Path().c_str()));  // a temporary folder of its own
    EXPECT_EQ(arguments.mid(4), (QStringList{"-ow", "-q", "70"}));
    // The expected sizes are a 54-byte header plus 30 rows of 40 * 3 = 120 bytes, and 20 rows of
    // 30 * 3 = 90 bytes padded to 92.
    EXPECT_EQ(form_->Preview->Caption1->text(), QString("40x30, %1 bytes").arg(54 + 120 * 30));
    EXPECT_EQ(form_->Preview->Caption2->text(), QString("30x20, %1 bytes").arg(54 + 92 * 20));
    EXPECT_EQ(form_->Preview->Image1->pixmap().size(), QSize(40, 30));
    EXPECT_EQ(form_->Preview->Image2->pixmap().size(), QSize(30, 20));

    // A changed option makes the preview again, once for several quick changes.
    form_->RadioButton4->click();
    form_->SpinEdit3->setValue(50);
    form_->SpinEdit3->setValue(25);
    ASSERT_TRUE(WaitForPreview());
    // Three option changes before the wait yield a single new call, and it carries the last value,
    // 25.
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[1].Arguments.mid(4),
              (QStringList{"-ow", "-s", "25%", "-x", "s", "-q", "70", "-filter", "lanczos"}));
}

TEST_F(PreviewTest, AConversionThatFailsShowsTheConvertersErrorText) {
    fail_ = true;
    form_->ListView1->setCurrentCell(0, 0);
    ASSERT_TRUE(WaitForPreview());
    EXPECT_EQ(form_->Preview->Caption2->text(), "Error: Damaged picture");
    EXPECT_TRUE(form_->Preview->Image2->pixmap().isNull());
}

TEST_F(PreviewTest, RequestsWhileAPreviewIsMadeWaitAndOnlyTheNewestIsMade) {
    launcher_->Manual = true;
    form_->ListView1->setCurrentCell(0, 0);
    // With Manual set, the first call keeps running until Finish, so the three Show calls below
    // arrive while it is busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher_->Calls.size() == 1; }, 5000));
    TBatchOptions options;
    for (const int angle : {10, 20, 30}) {
        options.Rotate = true;
        options.Angle = angle;
        form_->Preview->Show(PathOf("a.bmp"), options, ".png");
    }
    // None of the three requests starts a call while the first one runs.
    EXPECT_EQ(launcher_->Calls.size(), 1u);
    launcher_->Finish(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher_->Calls.size() == 2; }, 5000));
    // Of the three waiting requests only the newest, angle 30, is converted.
    EXPECT_EQ(launcher_->Calls[1].Arguments.mid(4), (QStringList{"-ow", "-r", "30"}));
    launcher_->Finish(1);
    ASSERT_TRUE(WaitForPreview());
}

} // namespace
} // namespace quorvix
