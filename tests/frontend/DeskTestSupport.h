// Shared test doubles for the window: scripted dialogs, a recording converter launcher and a
// tiny picture format ("qvt": the text "<width> <height> [orientation]") registered with the
// picture container.
#pragma once

#include <deque>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "frontend/ConverterLauncher.h"
#include "frontend/DeskDialogs.h"
#include "tests/support/TestSupport.h"

// Readable Qt strings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quorvix::test {

class TScriptedDialogs final : public IDeskDialogs {
public:
    // Answers handed out in order; an unexpected question fails the test and answers No.
    QStringList Pictures;
    std::optional<QString> SaveName;
    std::optional<QString> OpenName;
    std::optional<TColor> Color;
    std::optional<QString> Directory;
    std::optional<QString> Text;
    std::deque<bool> Answers;
    std::function<void(const QString&)> OnQuestion;  // runs before a question is answered

    // What the window asked and showed.
    QStringList PictureFilters;
    QStringList Questions;
    QStringList Messages;
    QStringList Errors;
    QString DirectoryCaption;

    QStringList OpenPictures(const QStringList& nameFilters) override;
    std::optional<QString> SaveListName() override { return SaveName; }
    std::optional<QString> OpenListName() override { return OpenName; }
    std::optional<TColor> ChooseColor() override { return Color; }
    std::optional<QString> SelectDirectory(const QString& caption) override;
    std::optional<QString> AskText(const QString&, const QString&) override { return Text; }
    bool Confirm(const QString& text) override;
    void ShowMessage(const QString& text) override { Messages << text; }
    void ShowError(const QString& text) override { Errors << text; }
};

// A stand-in converter. Each start is recorded; by default it ends as soon as the event loop
// runs, with status 0, after writing its output file (the argument after "-o").
class TRecordingLauncher final : public IConverterLauncher {
public:
    struct TCall {
        QString Program;
        QStringList Arguments;
        TLaunchDone Done;  // empty once the call has ended
        QString Output() const { return Arguments.value(Arguments.indexOf("-o") + 1); }
    };
    struct TOutcome {
        explicit TOutcome(bool started = true, int exitCode = 0, bool writesOutput = true,
                          std::string bytes = "converted", QString errorOutput = {})
            : Started(started), ExitCode(exitCode), WritesOutput(writesOutput), Bytes(std::move(bytes)),
              ErrorOutput(std::move(errorOutput)) {}
        bool Started;
        int ExitCode;
        bool WritesOutput;
        std::string Bytes;    // what the output gets
        QString ErrorOutput;
    };
    std::vector<TCall> Calls;
    std::function<void()> DuringRun;                 // runs when a call starts
    std::function<TOutcome(const TCall&)> Outcome;   // how a call ends; the default above if unset
    bool Manual = false;                             // calls end only through Finish

    int Stops = 0;                                   // StopAll calls

    void Start(const QString& program, const QStringList& arguments, TLaunchDone done) override;
    // Counts the call and ends every running call from the event loop as a killed program would:
    // started, status -1, no output.
    void StopAll() override;
    // Ends call index as Outcome says.
    void Finish(std::size_t index);
    int Running() const;
};

// The shared file helpers for Qt paths; a file that cannot be written fails the test.
void WriteFile(const QString& path, const std::string& bytes);
std::string ReadFile(const QString& path);
// A file of a scratch directory as a Qt path.
QString QtPathOf(const TempDir& dir, const QString& name);
// A 24-bit Windows bitmap of the given size, every pixel the same colour.
std::string MakeBmp(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Registers the "qvt" test format once per process.
void RegisterTestPictureFormat();

} // namespace quorvix::test

#include <memory>

#include <gtest/gtest.h>

#include "frontend/PMain.h"

namespace quorvix::test {

// A window with scripted dialogs and a recording launcher, and a scratch directory.
class DeskTest : public ::testing::Test {
protected:
    DeskTest() {
        auto dialogs = std::make_unique<TScriptedDialogs>();
        auto launcher = std::make_unique<TRecordingLauncher>();
        dialogs_ = dialogs.get();
        launcher_ = launcher.get();
        form_ = std::make_unique<TForm1>(std::move(dialogs), std::move(launcher));
    }
    void TearDown() override { EXPECT_TRUE(dialogs_->Answers.empty()) << "questions expected but not asked"; }

    QString PathOf(const QString& name) const { return QtPathOf(dir_, name); }
    std::string StdPathOf(const QString& name) const { return PathOf(name).toStdString(); }

    TempDir dir_;
    TScriptedDialogs* dialogs_;
    TRecordingLauncher* launcher_;
    std::unique_ptr<TForm1> form_;
};

} // namespace quorvix::test
