#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include "DeskTestSupport.h"

namespace quorvix {
namespace {

using test::DeskTest;

QStringList Args(std::initializer_list<QString> items) { return QStringList(items); }

TEST_F(DeskTest, BatchStartsTheConverterPerRowBesideTheInputs) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->ListView1->AddRow(PathOf("b c.tga"));
    form_->ComboBox1->setCurrentText(".png");
    form_->SetConverterPath("/opt/q/QuorvixHush");
    std::vector<int> progress;
    launcher_->DuringRun = [&] { progress.push_back(form_->ProgressBar1->value()); };
    form_->Button5->click();

    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[0].Program, "/opt/q/QuorvixHush");
    EXPECT_EQ(launcher_->Calls[0].Arguments,
              Args({"-i", PathOf("a.jpg"), "-o", PathOf("a.png"), "-s", "1024x768", "-x", "s"}));
    EXPECT_EQ(launcher_->Calls[1].Arguments[3], PathOf("b c.png"));
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    EXPECT_EQ(form_->ProgressBar1->maximum(), 2);
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});
    EXPECT_EQ(form_->ProgressBar1->value(), 0);
    EXPECT_FALSE(form_->BatchRunning());
}

TEST_F(DeskTest, EmptyListStillEndsWithTheClosingMessage) {
    form_->Button5Click();
    EXPECT_TRUE(launcher_->Calls.empty());
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});
}

TEST_F(DeskTest, OverwriteQuestionYesAddsOverwriteAndNoSkipsTheRow) {
    test::WriteFile(PathOf("a.bmp"), "existing");
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->ListView1->AddRow(PathOf("b.jpg"));
    const QString question = "The file \"" + PathOf("a.bmp") + "\" already exists. Do you want to overwrite it?";

    dialogs_->Answers = {true};
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[0].Arguments,
              Args({"-i", PathOf("a.jpg"), "-o", PathOf("a.bmp"), "-ow", "-s", "1024x768", "-x", "s"}));
    EXPECT_FALSE(launcher_->Calls[1].Arguments.contains("-ow"));
    EXPECT_EQ(dialogs_->Questions, QStringList{question});

    launcher_->Calls.clear();
    dialogs_->Messages.clear();
    dialogs_->Answers = {false};
    std::vector<int> progress;
    launcher_->DuringRun = [&] { progress.push_back(form_->ProgressBar1->value()); };
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 1u);
    EXPECT_EQ(launcher_->Calls[0].Arguments[1], PathOf("b.jpg"));
    EXPECT_EQ(progress, std::vector<int>{1});  // the skipped row did not advance the bar
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});

    // Without confirmation: no question, overwrite passed.
    launcher_->Calls.clear();
    form_->CheckBox5->setChecked(true);
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[0].Arguments.count("-ow"), 1);
    EXPECT_EQ(launcher_->Calls[1].Arguments.count("-ow"), 1);
}

TEST_F(DeskTest, OwnTargetDirectoryMissingAnsweredNoDoesNothing) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->RadioButton2->setChecked(true);
    form_->Edit1->setText(PathOf("out"));
    dialogs_->Answers = {false};
    form_->Button5Click();
    EXPECT_EQ(dialogs_->Questions, QStringList{"Target directory does not exist! Do you want to create it?"});
    EXPECT_TRUE(launcher_->Calls.empty());
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(PathOf("out")));
}

TEST_F(DeskTest, OwnTargetDirectoryIsCreatedOnYesAndUsedForEveryRow) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->ListView1->AddRow("/elsewhere/b.tga");
    form_->RadioButton2->setChecked(true);
    form_->Edit1->setText(PathOf("out"));
    form_->ComboBox1->setCurrentText(".gif");
    dialogs_->Answers = {true};
    form_->Button5Click();
    EXPECT_TRUE(QFileInfo(PathOf("out")).isDir());
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[0].Arguments[3], PathOf("out/a.gif"));
    EXPECT_EQ(launcher_->Calls[1].Arguments[3], PathOf("out/b.gif"));

    // An existing directory given with its separator is used as it is, without a question.
    launcher_->Calls.clear();
    form_->Edit1->setText(PathOf("out/"));
    form_->Button5Click();
    EXPECT_EQ(launcher_->Calls[0].Arguments[3], PathOf("out/a.gif"));
}

TEST_F(DeskTest, TargetDirectoryThatCannotBeCreatedOrIsEmptyIsReported) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->RadioButton2->setChecked(true);
    form_->Edit1->setText(PathOf("missing/parent/out"));
    dialogs_->Answers = {true};
    form_->Button5Click();
    form_->Edit1->clear();
    form_->Button5Click();
    EXPECT_TRUE(launcher_->Calls.empty());
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
    EXPECT_EQ(dialogs_->Errors.size(), 2);
}

TEST_F(DeskTest, DeleteIsNotPassedWhenThePictureWouldBeConvertedOntoItself) {
    test::WriteFile(PathOf("a.bmp"), "picture");
    form_->ListView1->AddRow(PathOf("a.bmp"));
    form_->ListView1->AddRow(PathOf("b.jpg"));
    form_->CheckBox5->setChecked(true);
    form_->CheckBox7->setChecked(true);
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_FALSE(launcher_->Calls[0].Arguments.contains("-d"));
    EXPECT_TRUE(launcher_->Calls[1].Arguments.contains("-d"));
}

TEST_F(DeskTest, ClicksDuringAConversionTakeEffectBetweenRows) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) form_->ListView1->AddRow(PathOf(name));
    launcher_->DuringRun = [&] {
        // Queued like a click: runs when the window processes its messages after this row.
        QMetaObject::invokeMethod(form_.get(), [&] { form_->Button4Click(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(form_.get(), [&] { form_->Button5Click(); }, Qt::QueuedConnection);
    };
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 1u);  // the list was emptied after the first row
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});  // no nested second batch
}

TEST_F(DeskTest, ClosingTheWindowDuringABatchEndsItAfterTheCurrentRow) {
    form_->show();
    for (const char* name : {"a.jpg", "b.jpg"}) form_->ListView1->AddRow(PathOf(name));
    dialogs_->Answers = {true};
    launcher_->DuringRun = [&] { form_->close(); };
    form_->Button5Click();
    EXPECT_EQ(launcher_->Calls.size(), 1u);
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
    EXPECT_FALSE(form_->isVisible());
}

// A launcher that really starts processes.
class RealProcessTest : public ::testing::Test {
protected:
    RealProcessTest() {
        auto dialogs = std::make_unique<test::TScriptedDialogs>();
        dialogs_ = dialogs.get();
        form_ = std::make_unique<TForm1>(std::move(dialogs));
    }
    QString PathOf(const QString& name) const { return test::QtPathOf(dir_, name); }

    test::TempDir dir_;
    test::TScriptedDialogs* dialogs_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(RealProcessTest, AMissingConverterIsReportedInsteadOfDone) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->SetConverterPath(PathOf("QuorvixHush"));
    form_->Button5Click();
    ASSERT_EQ(dialogs_->Errors.size(), 1);
    EXPECT_TRUE(dialogs_->Errors[0].startsWith("Cannot start the converter \"" + PathOf("QuorvixHush") + "\""));
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
    EXPECT_EQ(form_->ProgressBar1->value(), 0);
}

TEST(ProcessLauncher, WaitsForTheProgramWhileTheWindowKeepsProcessingNonInputEvents) {
    TProcessLauncher launcher;
    bool timerFired = false;
    QTimer::singleShot(20, [&] { timerFired = true; });
    const TLaunchResult slept = launcher.Run("/bin/sleep", {"0.3"});
    EXPECT_TRUE(slept.Started);
    EXPECT_EQ(slept.ExitCode, 0);
    EXPECT_TRUE(timerFired);

    const TLaunchResult failed = launcher.Run("/bin/false", {});
    EXPECT_TRUE(failed.Started);
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_FALSE(launcher.Run("/nonexistent/QuorvixHush", {}).Started);
}

TEST_F(RealProcessTest, ConvertsPicturesThroughTheSilentConverter) {
    const QString hush = QUORVIX_BINARY_DIR "/apps/QuorvixHush";
    REQUIRE_TOOL(hush.toStdString());
    REQUIRE_TOOL(test::kIdentify);

    // Names with blanks, quotes and option-like words stay single arguments.
    const QStringList names{"plain.bmp", "with space.bmp", "quote\" -d x.bmp"};
    for (const QString& name : names) test::WriteFile(PathOf(name), test::MakeBmp(4, 3, 200, 30, 10));
    for (const QString& name : names) form_->ListView1->AddRow(PathOf(name));
    form_->ComboBox1->setCurrentText(".jpg");
    form_->SetConverterPath(hush);
    form_->Button5Click();
    ASSERT_EQ(dialogs_->Messages.size(), 1);
    EXPECT_TRUE(QRegularExpression("^Done in \\d+ seconds!$").match(dialogs_->Messages[0]).hasMatch());

    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString input = PathOf(name);
        const QString output = input.chopped(4) + ".jpg";
        EXPECT_TRUE(QFileInfo::exists(input)) << "input must not be deleted";
        ASSERT_TRUE(QFileInfo::exists(output));
        const test::CommandResult identify =
            test::RunCommand({test::kIdentify, "-format", "%m %wx%h", QFile::encodeName(output).toStdString()});
        EXPECT_EQ(identify.Out, "JPEG 1024x768") << identify.Err;
    }
}

} // namespace
} // namespace quorvix
