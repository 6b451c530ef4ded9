/*
 * Tests stopping a batch run, retrying failed rows, and the process launcher's StopAll. The window
 * tests use a recording launcher that in Manual mode keeps each call running until Finish. That
 * launcher calls DuringRun as each call starts and asks Outcome whether the call succeeds. Work is
 * posted back with Qt::QueuedConnection so that it runs from the event loop after the launcher
 * returns. Clicking Button5 returns only after the batch has ended, so the checks follow it
 * directly. The final message counts converted, failed and not-started rows, and Button12 converts
 * the failed rows again.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "DeskTestSupport.h"

namespace quorvix {
namespace {

using test::DeskTest;

// value(1) is the input path that follows "-i"; a call with fewer arguments adds an empty string.
QStringList Inputs(const test::TRecordingLauncher& launcher, std::size_t from = 0) {
    QStringList inputs;
    for (std::size_t i = from; i < launcher.Calls.size(); ++i) inputs << launcher.Calls[i].Arguments.value(1);
    return inputs;
}

// Two at a time over six rows: p0 converts, p1 fails, p2 and p3 run when "Stop" is clicked, p4
// and p5 wait.
TEST_F(DeskTest, StopEndsTheRunningRowsStartsNoOtherAndCountsEveryRow) {
    for (int i = 0; i < 6; ++i) form_->ListView1->AddRow(PathOf(QString("p%1.jpg").arg(i)));
    form_->SpinEdit5->setValue(2);
    launcher_->Manual = true;
    launcher_->Outcome = [](const test::TRecordingLauncher::TCall& call) {
        test::TRecordingLauncher::TOutcome outcome;
        if (call.Arguments[1].endsWith("p1.jpg")) outcome = test::TRecordingLauncher::TOutcome(true, 1, false);
        return outcome;
    };
    EXPECT_FALSE(form_->Button11->isEnabled());
    EXPECT_FALSE(form_->Button12->isEnabled());
    // The temporary file a killed converter leaves beside p2's output, and files that only look alike.
    const QString temporary = PathOf(".p2.bmp.quorvix-Ab12Cd");
    const QStringList lookAlikes{PathOf(".p2.bmp.quorvix-keep"), PathOf("p2.bmp.quorvix-Ab12Cd"),
                                 PathOf(".p22.bmp.quorvix-Ab12Cd")};
    std::vector<bool> stopEnabled;
    launcher_->DuringRun = [&] {
        // Recorded at every start: Button11 must be enabled and Button5 disabled for as long as
        // the batch runs.
        stopEnabled.push_back(form_->Button11->isEnabled() && !form_->Button5->isEnabled());
        const std::size_t started = launcher_->Calls.size();
        // Once two calls have started, both are finished so that p2 and p3 can start; once four
        // have started, the Stop click is queued while p2 and p3 still run.
        if (started == 2) {
            QMetaObject::invokeMethod(form_.get(), [&] { launcher_->Finish(0); launcher_->Finish(1); },
                                      Qt::QueuedConnection);
        } else if (started == 4) {
            test::WriteFile(temporary, "half a picture");
            for (const QString& file : lookAlikes) test::WriteFile(file, "not ours");
            QMetaObject::invokeMethod(form_.get(), [&] { form_->Button11->click(); }, Qt::QueuedConnection);
        }
    };
    form_->Button5->click();

    EXPECT_EQ(Inputs(*launcher_), (QStringList{PathOf("p0.jpg"), PathOf("p1.jpg"), PathOf("p2.jpg"), PathOf("p3.jpg")}));
    EXPECT_EQ(launcher_->Stops, 1);
    EXPECT_EQ(stopEnabled, std::vector<bool>(4, true));
    // p2 and p3 were ended by the stop, so they count with p4 and p5 as not started, giving 4.
    EXPECT_EQ(dialogs_->Messages, QStringList{"Stopped after 0 seconds: 1 converted, 1 failed, 4 not started.\n"
                                              "1 pictures could not be converted:\n" + PathOf("p1.jpg")});
    EXPECT_FALSE(QFileInfo::exists(temporary));
    for (const QString& file : lookAlikes) EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // The stopped rows and the row that never started leave no output file.
    for (const char* output : {"p2.bmp", "p3.bmp", "p4.bmp"}) EXPECT_FALSE(QFileInfo::exists(PathOf(output)));
    EXPECT_FALSE(form_->Button11->isEnabled());
    EXPECT_TRUE(form_->Button5->isEnabled());
    ASSERT_TRUE(form_->Button12->isEnabled());

    // "Retry failed" converts the failed row only; once it succeeds there is nothing to retry.
    launcher_->Manual = false;
    launcher_->Outcome = nullptr;
    launcher_->DuringRun = nullptr;
    dialogs_->Messages.clear();
    form_->Button12->click();
    // Only calls from index 4 on are new, and they hold just p1.
    EXPECT_EQ(Inputs(*launcher_, 4), QStringList{PathOf("p1.jpg")});
    EXPECT_EQ(dialogs_->Messages, QStringList{"Done in 0 seconds!"});
    EXPECT_FALSE(form_->Button12->isEnabled());
}

TEST_F(DeskTest, RetryFailedSkipsFailedRowsRemovedMeanwhileAndKeepsFailingRowsForTheNextTry) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) form_->ListView1->AddRow(PathOf(name));
    launcher_->Outcome = [](const auto&) { return test::TRecordingLauncher::TOutcome(true, 1, false); };
    form_->Button5Click();
    ASSERT_TRUE(form_->Button12->isEnabled());

    // b.jpg is removed after failing, so the retry must not convert it.
    form_->ListView1->removeRow(1);
    launcher_->Calls.clear();
    form_->Button12->click();
    EXPECT_EQ(Inputs(*launcher_), (QStringList{PathOf("a.jpg"), PathOf("c.jpg")}));
    ASSERT_TRUE(form_->Button12->isEnabled());  // they failed again

    // After Button4Click nothing is left to retry.
    form_->Button4Click();
    EXPECT_FALSE(form_->Button12->isEnabled());
}

TEST_F(DeskTest, ClosingTheWindowDuringAStopEndsWithoutAMessage) {
    form_->show();
    for (const char* name : {"a.jpg", "b.jpg"}) form_->ListView1->AddRow(PathOf(name));
    form_->SpinEdit5->setValue(1);
    launcher_->Manual = true;
    dialogs_->Answers = {true};
    launcher_->DuringRun = [&] {
        // Stop and close are queued to run once the first call is underway, so the close lands
        // during the stop; the queued true answers the closing question.
        QMetaObject::invokeMethod(form_.get(), [&] { form_->Button11Click(); form_->close(); }, Qt::QueuedConnection);
    };
    form_->Button5Click();
    // With one run at a time, the second row never starts.
    EXPECT_EQ(launcher_->Calls.size(), 1u);
    EXPECT_TRUE(dialogs_->Messages.isEmpty());
}

TEST(ProcessLauncher, StopAllEndsRunningProgramsAndReportsThem) {
    TProcessLauncher launcher;
    std::vector<TLaunchResult> results;
    launcher.Start("/bin/sh", {"-c", "exec sleep 60"}, [&](const TLaunchResult& result) { results.push_back(result); });
    QEventLoop loop;
    // Stop after 200 ms, poll every 10 ms for the result, and give up after 20 s so that a child
    // that does not end cannot hang the test.
    QTimer::singleShot(200, &loop, [&] { launcher.StopAll(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { if (!results.empty()) loop.quit(); });
    poll.start(10);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Started);
    // A program ended by StopAll still reports Started, with an exit code of -1.
    EXPECT_EQ(results[0].ExitCode, -1);
    launcher.StopAll();  // nothing left to end
    // Lets queued events from the ended process run while the launcher still exists.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace quorvix
