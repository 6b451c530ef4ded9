/*
 * Drives the main window's batch conversion through its start button and checks what reaches the
 * converter: the program path, the argument list built from each row, the overwrite and delete
 * flags, and the target directory. Most tests use DeskTest with a recording launcher and scripted
 * dialogs. Each converter call is stored instead of run, and its end is either queued back into
 * the event loop or, in manual mode, triggered by the test itself. Progress, questions, errors and
 * the closing message are read back from those fakes. RealProcessTest and the ProcessLauncher test
 * start real processes, and both ImageMagick tests skip themselves when the built converter or the
 * identify tool is missing.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>

#include "DeskTestSupport.h"
#include "platform/PlatformFormats.h"

namespace quorvix {
namespace {

using test::DeskTest;

// The described batch: one conversion at a time.
class OneAtATimeTest : public DeskTest {
protected:
    // SpinEdit5 holds how many conversions may run at once, so 1 makes each row start only after
    // the previous one has ended.
    void SetUp() override {
        DeskTest::SetUp();
        form_->SpinEdit5->setValue(1);
    }
};

// Builds an expected argument list from a brace list, so comparisons against QStringList read
// inline.
QStringList Args(std::initializer_list<QString> items) { return QStringList(items); }

TEST_F(OneAtATimeTest, BatchStartsTheConverterPerRowBesideTheInputs) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->ListView1->AddRow(PathOf("b c.tga"));
    form_->ComboBox1->setCurrentText(".png");
    form_->SetConverterPath("/opt/q/QuorvixHush");
    std::vector<int> progress;
    // DuringRun fires inside each launcher start, so the bar is sampled as each row is handed
    // over; with one row at a time it already shows that row's number, 1 and then 2.
    launcher_->DuringRun = [&] { progress.push_back(form_->ProgressBar1->value()); };
    form_->Button5->click();

    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[0].Program, "/opt/q/QuorvixHush");
    // The output keeps the input's directory and base name and swaps the extension for ComboBox1's
    // choice, so "b c.tga" becomes "b c.png". That path travels as one argument after -o.
    EXPECT_EQ(launcher_->Calls[0].Arguments,
              Args({"-i", PathOf("a.jpg"), "-o", PathOf("a.png")}));
    EXPECT_EQ(launcher_->Calls[1].Arguments[3], PathOf("b c.png"));
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    // After the batch, the bar's maximum equals the row count, its value is back at 0, and the
    // closing message reports the elapsed time.
    EXPECT_EQ(form_->ProgressBar1->maximum(), 2);
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});
    EXPECT_EQ(form_->ProgressBar1->value(), 0);
    EXPECT_FALSE(form_->BatchRunning());
}

TEST_F(DeskTest, EmptyListStillEndsWithTheClosingMessage) {
    // Even with no rows, the batch reaches its closing message without starting the converter.
    form_->Button5Click();
    EXPECT_TRUE(launcher_->Calls.empty());
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});
}

TEST_F(OneAtATimeTest, OverwriteQuestionYesAddsOverwriteAndNoSkipsTheRow) {
    test::WriteFile(PathOf("a.bmp"), "existing");
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->ListView1->AddRow(PathOf("b.jpg"));
    // With the default extension, a.jpg targets a.bmp, which exists here, so only that row asks;
    // b.bmp does not exist yet, so b goes through without a question.
    const QString question = "The file \"" + PathOf("a.bmp") + "\" already exists. Do you want to overwrite it?";

    dialogs_->Answers = {true};
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[0].Arguments,
              Args({"-i", PathOf("a.jpg"), "-o", PathOf("a.bmp"), "-ow"}));
    EXPECT_FALSE(launcher_->Calls[1].Arguments.contains("-ow"));
    EXPECT_EQ(dialogs_->Questions, QStringList{question});

    launcher_->Calls.clear();
    dialogs_->Messages.clear();
    // The first run made the recording launcher write b.bmp. Removing it keeps the second run down
    // to the single question about a.bmp, which is answered no.
    QFile::remove(PathOf("b.bmp"));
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
    // CheckBox5 turns confirmation off. Answers is empty now, so any question would fail the test
    // through Confirm.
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
    // Answering no to creating the missing directory abandons the batch before any row: no call,
    // no closing message and no directory.
    dialogs_->Answers = {false};
    form_->Button5Click();
    EXPECT_EQ(dialogs_->Questions, QStringList{"Target directory does not exist! Do you want to create it?"});
    EXPECT_TRUE(launcher_->Calls.empty());
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(PathOf("out")));
}

TEST_F(DeskTest, OwnTargetDirectoryIsCreatedOnYesAndUsedForEveryRow) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    // A row from another directory still writes into the chosen target, keeping only its name with
    // the new extension.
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
    // The outputs of the first run are removed so the rerun asks nothing, since Answers is already
    // used up.
    QFile::remove(PathOf("out/a.gif"));
    QFile::remove(PathOf("out/b.gif"));
    // A trailing separator on the target path is not doubled in the output path.
    form_->Edit1->setText(PathOf("out/"));
    form_->Button5Click();
    EXPECT_EQ(launcher_->Calls[0].Arguments[3], PathOf("out/a.gif"));
}

TEST_F(DeskTest, TargetDirectoryThatCannotBeCreatedOrIsEmptyIsReported) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    form_->RadioButton2->setChecked(true);
    // The test expects creating a directory under missing parents to fail after the yes. The
    // cleared field must then fail without asking, because the only answer is spent. Each case
    // reports one error and starts nothing.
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
    // CheckBox5 avoids the overwrite question for a.bmp and CheckBox7 asks for -d. Converted to
    // the default .bmp, a.bmp would be its own output, so only b gets -d.
    form_->CheckBox5->setChecked(true);
    form_->CheckBox7->setChecked(true);
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_FALSE(launcher_->Calls[0].Arguments.contains("-d"));
    EXPECT_TRUE(launcher_->Calls[1].Arguments.contains("-d"));
}

TEST_F(OneAtATimeTest, ClicksDuringAConversionTakeEffectBetweenRows) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) form_->ListView1->AddRow(PathOf(name));
    // Both clicks are queued from inside the first conversion. Button4 empties the list, and the
    // second Button5 click arrives while the batch is still running.
    launcher_->DuringRun = [&] {
        // Queued like a click: runs when the window processes its messages after this row.
        QMetaObject::invokeMethod(form_.get(), [&] { form_->Button4Click(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(form_.get(), [&] { form_->Button5Click(); }, Qt::QueuedConnection);
    };
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 1u);  // the list was emptied after the first row
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});  // no nested second batch
}

TEST_F(DeskTest, ClosingTheWindowDuringABatchEndsItAfterTheRunningRows) {
    form_->show();
    for (const char* name : {"a.jpg", "b.jpg"}) form_->ListView1->AddRow(PathOf(name));
    dialogs_->Answers = {true};
    // Closing from inside the first conversion ends the batch once that conversion is done: b
    // never starts and no closing message appears.
    launcher_->DuringRun = [&] { form_->close(); };
    form_->Button5Click();
    EXPECT_EQ(launcher_->Calls.size(), 1u);
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
    EXPECT_FALSE(form_->isVisible());
}

TEST_F(DeskTest, FailedConversionsAreListedAndSelected) {
    // A converter that ends with an error, one that writes nothing, one that could not write.
    const QStringList names{"ok.jpg", "exit1.jpg", "nothing.jpg", "ok2.jpg"};
    for (const QString& name : names) form_->ListView1->AddRow(PathOf(name));
    // Outcome decides how each recorded call ends, keyed on the input path at argument index 1;
    // every other call exits with 0 and writes its output.
    launcher_->Outcome = [](const test::TRecordingLauncher::TCall& call) {
        test::TRecordingLauncher::TOutcome outcome;
        if (call.Arguments[1].endsWith("exit1.jpg")) outcome.ExitCode = 1;
        if (call.Arguments[1].endsWith("nothing.jpg")) outcome.WritesOutput = false;
        return outcome;
    };
    // Each pass runs the same four rows, first one at a time and then two at a time. CheckBox5
    // keeps the outputs left by the earlier pass from raising questions.
    for (const int parallel : {1, 2}) {
        SCOPED_TRACE(parallel);
        dialogs_->Messages.clear();
        form_->SpinEdit5->setValue(parallel);
        form_->CheckBox5->setChecked(true);
        form_->Button5Click();
        // Failed rows are named in row order, after the count line.
        EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!\n2 pictures could not be converted:\n" +
                                                  PathOf("exit1.jpg") + "\n" + PathOf("nothing.jpg")});
        // The failed rows are left selected so the user can act on them.
        EXPECT_EQ(form_->ListView1->SelectedRows(), (std::vector<int>{1, 2}));
        // "Remove selected" takes the failed rows out.
        form_->Button3->click();
        EXPECT_EQ(form_->ListView1->rowCount(), 2);
        // Clears the list and adds all four rows again for the next pass.
        form_->Button4Click();
        for (const QString& name : names) form_->ListView1->AddRow(PathOf(name));
    }
}

TEST_F(DeskTest, LongFailureListsNameTheFirstTwentyAndCountTheRest) {
    QStringList inputs;
    for (int i = 0; i < 23; ++i) inputs << PathOf(QString("p%1.jpg").arg(i));
    for (const QString& input : inputs) form_->ListView1->AddRow(input);
    // Every call fails here, so all 23 rows end up in the failure list.
    launcher_->Outcome = [](const auto&) { return test::TRecordingLauncher::TOutcome(true, 2, false); };
    form_->Button5Click();
    ASSERT_EQ(dialogs_->Messages.size(), 1);
    const QStringList lines = dialogs_->Messages[0].split('\n');
    // 23 lines: the Done line, the count line, 20 names, and one "and 3 more" line for the rest.
    ASSERT_EQ(lines.size(), 23);
    EXPECT_EQ(lines[1], "23 pictures could not be converted:");
    EXPECT_EQ(lines.mid(2, 20), inputs.mid(0, 20));
    EXPECT_EQ(lines[22], "and 3 more");
    EXPECT_EQ(form_->ListView1->SelectedRows().size(), 23u);
}

TEST_F(DeskTest, ParallelConversionsFinishingOutOfOrder) {
    for (int i = 0; i < 5; ++i) form_->ListView1->AddRow(PathOf(QString("p%1.jpg").arg(i)));
    form_->SpinEdit5->setValue(2);
    // Manual stops the launcher from ending calls by itself, so only the queued jobs below end
    // them.
    launcher_->Manual = true;
    int mostRunning = 0;
    std::vector<int> progressAtStart;
    std::vector<std::size_t> finishOrder;
    std::vector<qsizetype> messagesAtFinish;
    launcher_->DuringRun = [&] {
        mostRunning = std::max(mostRunning, launcher_->Running());
        progressAtStart.push_back(form_->ProgressBar1->value());
        // Each start makes the newest running call end next: later rows end first.
        QMetaObject::invokeMethod(form_.get(), [&] {
            // Walks back from the last call to the newest one still running, records its index and
            // how many messages were shown so far, then ends it.
            for (std::size_t i = launcher_->Calls.size(); i-- > 0;)
                if (launcher_->Calls[i].Done) {
                    finishOrder.push_back(i);
                    messagesAtFinish.push_back(dialogs_->Messages.size());
                    return launcher_->Finish(i);
                }
        }, Qt::QueuedConnection);
    };
    std::vector<int> progress;
    QObject::connect(form_->ProgressBar1, &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });
    form_->Button5Click();

    ASSERT_EQ(launcher_->Calls.size(), 5u);
    EXPECT_EQ(mostRunning, 2);
    // Trace: p0 and p1 start with the bar at 0, and their jobs end p1 and then p0, moving the bar
    // to 2 before p2 and p3 start. Those end as 3 then 2, and p4 starts at 4 and ends last.
    EXPECT_EQ(finishOrder, (std::vector<std::size_t>{1, 0, 3, 2, 4}));
    EXPECT_EQ(progressAtStart, (std::vector<int>{0, 0, 2, 2, 4}));  // the bar moves as rows end
    // Each end raises the bar by one; the final 0 is the reset after the batch.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(messagesAtFinish, std::vector<qsizetype>(5, 0));  // "Done" only after the last one
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});
}

TEST_F(DeskTest, QuestionsDuringAParallelRunComeBeforeTheirRowStarts) {
    // c's output exists; "a.png" and "a.jpg" write the same output, so the second waits.
    test::WriteFile(PathOf("c.bmp"), "old");
    // Rows a.png and a.jpg both target a.bmp under the default extension.
    for (const char* name : {"a.png", "b.jpg", "c.jpg", "a.jpg"}) form_->ListView1->AddRow(PathOf(name));
    form_->SpinEdit5->setValue(2);
    launcher_->Manual = true;
    // Each start after the first ends the oldest running call.
    launcher_->DuringRun = [&] {
        // The first start ends nothing, so two calls are running before the first end arrives.
        if (launcher_->Calls.size() < 2) return;
        QMetaObject::invokeMethod(form_.get(), [&] {
            for (std::size_t i = 0; i < launcher_->Calls.size(); ++i)
                if (launcher_->Calls[i].Done) return launcher_->Finish(i);
        }, Qt::QueuedConnection);
    };
    std::vector<std::pair<std::size_t, int>> stateAtQuestion;  // calls started, calls running
    // Records how many calls were started, and how many were running, at the moment each question
    // is asked.
    dialogs_->OnQuestion = [&](const QString&) {
        stateAtQuestion.push_back({launcher_->Calls.size(), launcher_->Running()});
    };
    dialogs_->Answers = {true, true};
    // The last call is ended by the batch's final wait only if someone ends it.
    QTimer finisher;
    QObject::connect(&finisher, &QTimer::timeout, [&] {
        // Ends a.jpg, the fourth call, once it is the only one left running, since no start
        // follows it to queue its end.
        if (launcher_->Running() == 1 && launcher_->Calls.size() == 4) launcher_->Finish(3);
    });
    finisher.start(5);
    form_->Button5Click();

    const QString question = "The file \"%1\" already exists. Do you want to overwrite it?";
    EXPECT_EQ(dialogs_->Questions, QStringList({question.arg(PathOf("c.bmp")), question.arg(PathOf("a.bmp"))}));
    // c asked after a ended, with b still running; the second a.bmp asked after the first ended.
    EXPECT_EQ(stateAtQuestion, (std::vector<std::pair<std::size_t, int>>{{2, 1}, {3, 1}}));
    ASSERT_EQ(launcher_->Calls.size(), 4u);
    EXPECT_TRUE(launcher_->Calls[2].Arguments.contains("-ow"));
    EXPECT_TRUE(launcher_->Calls[3].Arguments.contains("-ow"));
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});
}

TEST_F(DeskTest, KeepFolderStructureAppliesOnlyToRowsFoundInAddedFolders) {
    ASSERT_TRUE(QDir().mkdir(PathOf("out")));
    // The second argument gives the row's subfolder under an added folder. The listed row has
    // none, like a picture added by itself.
    form_->ListView1->AddRow(PathOf("in/a/b/deep.jpg"), "a/b/");
    form_->ListView1->AddRow(TListRow{StdPathOf("in/a/listed.jpg"), {"1x1", ".jpg", "1 byte(s)"}});
    form_->RadioButton2->click();
    form_->Edit1->setText(PathOf("out"));
    // RadioButton2 selects Edit1's directory and CheckBox11 asks to keep the folder structure.
    form_->CheckBox11->click();
    form_->Button5Click();
    ASSERT_EQ(launcher_->Calls.size(), 2u);
    EXPECT_EQ(launcher_->Calls[0].Output(), PathOf("out/a/b/deep.bmp"));
    EXPECT_EQ(launcher_->Calls[1].Output(), PathOf("out/listed.bmp"));
    // The batch must have created out/a/b, because the recording launcher writes nothing into a
    // missing directory.
    EXPECT_TRUE(QFileInfo::exists(PathOf("out/a/b/deep.bmp")));

    // Unchecked, or with the input's own directory, the subfolder plays no part.
    launcher_->Calls.clear();
    // click() toggles: CheckBox11 goes off, and CheckBox5 goes on so the outputs left by the first
    // run raise no question.
    form_->CheckBox11->click();
    form_->CheckBox5->click();
    form_->Button5Click();
    EXPECT_EQ(launcher_->Calls[0].Output(), PathOf("out/deep.bmp"));
    launcher_->Calls.clear();
    // CheckBox11 is on again, but RadioButton1 writes beside the input, so the subfolder is
    // ignored.
    form_->CheckBox11->click();
    form_->RadioButton1->click();
    form_->Button5Click();
    EXPECT_EQ(launcher_->Calls[0].Output(), PathOf("in/a/b/deep.bmp"));
}

// A launcher that really starts processes.
class RealProcessTest : public ::testing::Test {
protected:
    // The form takes ownership of the scripted dialogs; dialogs_ is a borrowed pointer that stays
    // valid as long as form_ exists. Only dialogs are passed to the form here.
    RealProcessTest() {
        auto dialogs = std::make_unique<test::TScriptedDialogs>();
        dialogs_ = dialogs.get();
        form_ = std::make_unique<TForm1>(std::move(dialogs));
    }
    QString PathOf(const QString& name) const { return test::QtPathOf(dir_, name); }

    // Declared first, so it is destroyed last and the temporary directory outlives the form.
    test::TempDir dir_;
    test::TScriptedDialogs* dialogs_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(RealProcessTest, AMissingConverterIsReportedInsteadOfDone) {
    form_->ListView1->AddRow(PathOf("a.jpg"));
    // The converter path names a file that does not exist in the temporary directory.
    form_->SetConverterPath(PathOf("QuorvixHush"));
    form_->Button5Click();
    ASSERT_EQ(dialogs_->Errors.size(), 1);
    // A failed start is reported as an error naming the converter; it replaces the Done message
    // and leaves the bar at 0.
    EXPECT_TRUE(dialogs_->Errors[0].startsWith("Cannot start the converter \"" + PathOf("QuorvixHush") + "\""));
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
    EXPECT_EQ(form_->ProgressBar1->value(), 0);
}

TEST(ProcessLauncher, ReportsEachProgramOnceFromTheEventLoop) {
    TProcessLauncher launcher;
    std::vector<TLaunchResult> results;
    const auto record = [&](const TLaunchResult& result) { results.push_back(result); };
    // Four ways to end: a delayed exit with code 3, a clean exit, a shell that kills itself, and a
    // program that cannot start.
    launcher.Start("/bin/sh", {"-c", "sleep 0.3; exit 3"}, record);
    launcher.Start("/bin/true", {}, record);
    launcher.Start("/bin/sh", {"-c", "kill -9 $$"}, record);
    launcher.Start("/nonexistent/QuorvixHush", {}, record);
    // Results must arrive from the event loop, never inside Start itself.
    EXPECT_TRUE(results.empty()) << "reported inside Start";

    QEventLoop loop;
    QTimer poll;
    // Polls every 10 ms until all four results are in. The 10 second cap turns a missing result
    // into a failed assertion instead of a hang.
    QObject::connect(&poll, &QTimer::timeout, [&] { if (results.size() == 4) loop.quit(); });
    poll.start(10);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(results.size(), 4u);
    // Ends in any order: sort by how each one ended.
    int exited3 = 0, exited0 = 0, crashed = 0, notStarted = 0;
    for (const TLaunchResult& result : results) {
        if (!result.Started) {
            ++notStarted;
            EXPECT_FALSE(result.Error.isEmpty());
        } else if (result.ExitCode == 3) {
            ++exited3;
        } else if (result.ExitCode == 0) {
            ++exited0;
        } else if (result.ExitCode == -1) {
            ++crashed;
        }
    }
    EXPECT_EQ(std::vector<int>({exited3, exited0, crashed, notStarted}), std::vector<int>({1, 1, 1, 1}));
    QCoreApplication::processEvents();  // the process objects are freed
}

// ImageMagick's "FORMAT WxH" of a picture file.
QString Identify(const QString& file) {
    // The path goes through QFile::encodeName so that names reach the command in the file system's
    // encoding.
    const test::CommandResult r = test::RunCommand({test::kIdentify, "-format", "%m %wx%h", QFile::encodeName(file).toStdString()});
    return QString::fromStdString(r.Out).trimmed();
}

// The built silent converter, or empty when it or ImageMagick is missing.
QString BuiltConverter() {
    // QUORVIX_BINARY_DIR is joined at compile time to the converter's relative path as one string
    // literal.
    const QString hush = QUORVIX_BINARY_DIR "/apps/QuorvixHush";
    return test::HaveTool(hush.toStdString()) && test::HaveTool(test::kIdentify) ? hush : QString();
}

TEST_F(RealProcessTest, ConvertsPicturesThroughTheSilentConverterOneOrTwoAtATime) {
    const QString hush = BuiltConverter();
    if (hush.isEmpty()) GTEST_SKIP() << "QuorvixHush or ImageMagick missing";
    for (const int parallel : {1, 2}) {
        SCOPED_TRACE(parallel);
        // A fresh directory per pass keeps the first pass's outputs from raising overwrite
        // questions.
        test::TempDir dir;
        // Names with blanks, quotes and option-like words stay single arguments; the damaged
        // picture fails in the converter.
        const QStringList names{"plain.bmp", "with space.bmp", "quote\" -d x.bmp", "fourth.bmp", "damaged.bmp"};
        for (const QString& name : names)
            test::WriteFile(QtPathOf(dir, name), name == "damaged.bmp" ? "BM broken" : test::MakeBmp(4, 3, 200, 30, 10));
        // Empties the list left by the previous pass.
        form_->Button4Click();
        for (const QString& name : names) form_->ListView1->AddRow(QtPathOf(dir, name));
        form_->ComboBox1->setCurrentText(".jpg");
        form_->SpinEdit5->setValue(parallel);
        form_->SetConverterPath(hush);
        dialogs_->Messages.clear();
        form_->Button5Click();

        ASSERT_EQ(dialogs_->Messages.size(), 1);
        // \d+ accepts any elapsed time, and the single failure must be the damaged picture.
        EXPECT_TRUE(QRegularExpression("^Done in \\d+ seconds!\n1 pictures could not be converted:\n" +
                                       QRegularExpression::escape(QtPathOf(dir, "damaged.bmp")) + "$")
                        .match(dialogs_->Messages[0])
                        .hasMatch())
            << dialogs_->Messages[0].toStdString();
        EXPECT_EQ(form_->ListView1->SelectedRows(), std::vector<int>{4});
        for (const QString& name : names.mid(0, 4)) {
            SCOPED_TRACE(name.toStdString());
            const QString input = QtPathOf(dir, name);
            EXPECT_TRUE(QFileInfo::exists(input)) << "input must not be deleted";
            // chopped(4) drops ".bmp" before ".jpg" is appended.
            EXPECT_EQ(Identify(input.chopped(4) + ".jpg"), "JPEG 4x3") << "the default keeps the size";
        }
    }
}

TEST_F(RealProcessTest, KeepFolderStructureRebuildsTheSubfoldersUnderTheTarget) {
    const QString hush = BuiltConverter();
    if (hush.isEmpty()) GTEST_SKIP() << "QuorvixHush or ImageMagick missing";
    const QString tree = QtPathOf(dir_, "tree");
    ASSERT_TRUE(QDir().mkpath(tree + "/a/b"));
    for (const char* name : {"top.bmp", "a/mid.bmp", "a/b/low.bmp"})
        test::WriteFile(tree + "/" + name, test::MakeBmp(6, 4, 1, 2, 3));
    test::WriteFile(QtPathOf(dir_, "single.bmp"), test::MakeBmp(6, 4, 1, 2, 3));
    RegisterPlatformFormats();
    // The platform formats stay registered only for this test; the guard undoes the registration
    // on every exit path.
    const auto unregister = qScopeGuard([] { UnregisterPlatformFormats(); });
    form_->AddFolder(tree);
    form_->AddPictures({QtPathOf(dir_, "single.bmp")});
    ASSERT_EQ(form_->ListView1->rowCount(), 4);

    form_->RadioButton2->setChecked(true);
    form_->Edit1->setText(QtPathOf(dir_, "out"));
    form_->CheckBox11->setChecked(true);
    form_->ComboBox1->setCurrentText(".png");
    form_->RadioButton4->setChecked(true);
    form_->SetConverterPath(hush);
    dialogs_->Answers = {true};  // create the target directory
    form_->Button5Click();

    ASSERT_EQ(dialogs_->Messages.size(), 1);
    EXPECT_TRUE(QRegularExpression("^Done in \\d+ seconds!$").match(dialogs_->Messages[0]).hasMatch());
    // The subfolders of tree are rebuilt under out, while the picture added by itself lands at
    // out's top level.
    for (const char* name : {"top.png", "a/mid.png", "a/b/low.png", "single.png"})
        EXPECT_EQ(Identify(QtPathOf(dir_, "out/") + name), "PNG 6x4") << name;
}

} // namespace
} // namespace quorvix
