// The batch run: one converter start per row, several at once when allowed, the overwrite
// question, the progress bar and the closing message.
#include "PMain.h"

#include <algorithm>
#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>

#include "QtText.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// Inputs named in a closing message; the rest are counted.
constexpr int kListedFailures = 20;

QString OverwriteQuestion(const std::string& outputPath) {
    return "The file \"" + FromStd(outputPath) + "\" already exists. Do you want to overwrite it?";
}

void StepProgress(QProgressBar* bar) { bar->setValue(std::min(bar->value() + 1, bar->maximum())); }

// A converter writes its result into ".<name>.quorvix-XXXXXX" beside the output and renames it into
// place when complete; one ended from outside leaves that file behind, which is removed here.
void RemoveConverterTemporaries(const std::string& output) {
    std::string prefix(1, '.');
    prefix += ExtractFileName(output).substr(0, 200);
    prefix += ".quorvix-";
    constexpr std::size_t kUniqueLength = 6;
    std::error_code error;
    const std::string directory = DirectoryOfInput(output);
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + kUniqueLength && name.starts_with(prefix) && entry.is_regular_file(error))
            std::filesystem::remove(entry.path(), error);
    }
}

} // namespace

// One batch: the conversions running now and what has come of the rows so far.
struct TForm1::TBatchState {
    int Limit = 1;                 // conversions at once
    int Running = 0;
    QSet<QString> RunningOutputs;  // outputs being written now
    QStringList FailedInputs;
    std::vector<QPersistentModelIndex> FailedRows;
    QString StartError;            // the converter could not be started
    QEventLoop* Waiting = nullptr;
    bool Stopping = false;         // "Stop" was clicked: no row starts, running ones are ended
    int Converted = 0;
    int NotStarted = 0;            // after "Stop": rows never started and rows ended unfinished
    bool StepAtStart() const { return Limit == 1; }
};

QString TForm1::FailureReport(const QString& headline, const QStringList& inputs) {
    QStringList lines{headline};
    lines << inputs.mid(0, kListedFailures);
    if (inputs.size() > kListedFailures) lines << QString("and %1 more").arg(inputs.size() - kListedFailures);
    return lines.join('\n');
}

std::optional<std::string> TForm1::OwnTargetDirectory() {
    const std::string directory = ToStd(Edit1->text());
    if (directory.empty()) {
        dialogs_->ShowError("No target directory specified!");
        return std::nullopt;
    }
    if (!DirectoryExists(directory)) {
        if (!dialogs_->Confirm("Target directory does not exist! Do you want to create it?")) return std::nullopt;
        if (!QDir().mkdir(Edit1->text())) {
            dialogs_->ShowError("Cannot create directory \"" + Edit1->text() + "\"");
            return std::nullopt;
        }
    }
    return WithTrailingSeparator(directory);
}

void TForm1::Button5Click() {
    std::vector<QPersistentModelIndex> rows;
    rows.reserve(static_cast<std::size_t>(ListView1->rowCount()));
    for (int row = 0; row < ListView1->rowCount(); ++row) rows.emplace_back(ListView1->model()->index(row, 0));
    RunBatch(rows);
}

void TForm1::Button11Click() {
    if (!batch_ || batch_->Stopping) return;
    batch_->Stopping = true;
    launcher_->StopAll();
    UpdateBatchButtons();
}

void TForm1::Button12Click() {
    // The failed rows of the last batch that are still listed.
    std::vector<QPersistentModelIndex> rows;
    for (const QPersistentModelIndex& row : failedRows_)
        if (row.isValid()) rows.push_back(row);
    if (!rows.empty()) RunBatch(rows);
}

void TForm1::UpdateBatchButtons() {
    Button5->setEnabled(!batchRunning_);
    Button11->setEnabled(batch_ && !batch_->Stopping);
    Button12->setEnabled(!batchRunning_ && std::any_of(failedRows_.begin(), failedRows_.end(),
                                                       [](const QPersistentModelIndex& row) { return row.isValid(); }));
}

void TForm1::RunBatch(const std::vector<QPersistentModelIndex>& rows) {
    // A click queued while a batch runs is taken between rows; it does not nest a second batch.
    if (batchRunning_ || adding_) return;
    QElapsedTimer clock;
    clock.start();

    std::string targetDirectory;
    if (RadioButton2->isChecked()) {
        const auto directory = OwnTargetDirectory();
        if (!directory) return;
        targetDirectory = *directory;
    }

    TBatchState batch;
    batch.Limit = SpinEdit5->value();
    batchRunning_ = true;
    stopRequested_ = false;
    batch_ = &batch;
    const auto batchEnd = qScopeGuard([this] {
        batchRunning_ = false;
        batch_ = nullptr;
        UpdateBatchButtons();
    });
    UpdateBatchButtons();
    // A bar with a maximum of 0 would show Qt's busy indicator instead of an empty bar.
    ProgressBar1->setRange(0, std::max(static_cast<int>(rows.size()), 1));
    ProgressBar1->setValue(0);

    // Rows removed meanwhile are not converted.
    std::size_t next = 0;
    for (; next < rows.size(); ++next) {
        WaitUntil(batch, [&] { return batch.Running < batch.Limit; });
        if (stopRequested_ || batch.Stopping || !batch.StartError.isEmpty()) break;
        if (rows[next].isValid()) ConvertRow(rows[next].row(), targetDirectory, batch);
    }
    batch.NotStarted += static_cast<int>(
        std::count_if(rows.begin() + static_cast<std::ptrdiff_t>(next), rows.end(),
                      [](const QPersistentModelIndex& row) { return row.isValid(); }));
    WaitUntil(batch, [&] { return batch.Running == 0; });
    failedRows_ = batch.FailedRows;
    if (stopRequested_) return;
    if (!batch.StartError.isEmpty()) {
        dialogs_->ShowError("Cannot start the converter \"" + converterPath_ + "\": " + batch.StartError);
        ProgressBar1->setValue(0);
        return;
    }

    const qint64 seconds = clock.elapsed() / 1000;
    QString message = batch.Stopping ? QString("Stopped after %1 seconds: %2 converted, %3 failed, %4 not started.")
                                           .arg(seconds)
                                           .arg(batch.Converted)
                                           .arg(batch.FailedInputs.size())
                                           .arg(batch.NotStarted)
                                     : QString("Done in %1 seconds!").arg(seconds);
    if (!batch.FailedInputs.isEmpty()) {
        const QString headline = QString("%1 pictures could not be converted:").arg(batch.FailedInputs.size());
        message += "\n" + FailureReport(headline, batch.FailedInputs);
        SelectRows(batch.FailedRows);
    }
    dialogs_->ShowMessage(message);
    ProgressBar1->setValue(0);
}

void TForm1::ConvertRow(int row, std::string& targetDirectory, TBatchState& batch) {
    const QString inputText = ListView1->Path(row);
    const std::string input = ToStd(inputText);
    const QPersistentModelIndex rowIndex(ListView1->model()->index(row, 0));
    std::string directory;
    if (RadioButton1->isChecked()) {
        targetDirectory = DirectoryOfInput(input);
        directory = targetDirectory;
    } else {
        directory = targetDirectory + (CheckBox11->isChecked() ? ToStd(ListView1->Subfolder(row)) : std::string());
    }
    const std::string output = OutputPathFor(input, directory, ToStd(ComboBox1->currentText()));

    // A row writing the output of a running one waits for it: its question then sees the file,
    // and two converters never write one file at once.
    const QString outputText = FromStd(output);
    WaitUntil(batch, [&] { return !batch.RunningOutputs.contains(outputText); });
    if (stopRequested_ || batch.Stopping) {
        ++batch.NotStarted;
        return;
    }

    TBatchOptions options = CurrentOptions();
    bool overwriteConfirmed = false;
    if (FileExists(output) && !options.OverwriteWithoutConfirmation) {
        if (!dialogs_->Confirm(OverwriteQuestion(output))) return;
        overwriteConfirmed = true;
    }
    // Converting a picture onto itself and deleting the input afterwards would destroy it.
    if (input == output || SameFile(input, output)) options.DeleteAfterConversion = false;
    // The subfolder of a kept folder structure; a failure shows as a failed conversion.
    if (directory != targetDirectory) QDir().mkpath(FromStd(directory));

    const TConverterCommand command = BuildConverterCommand(options, input, output, overwriteConfirmed);
    if (batch.StepAtStart()) StepProgress(ProgressBar1);
    QStringList arguments;
    for (const std::string& argument : command.Arguments) arguments << FromStd(argument);
    ++batch.Running;
    batch.RunningOutputs.insert(outputText);
    launcher_->Start(converterPath_, arguments, [this, &batch, inputText, output, rowIndex](const TLaunchResult& result) {
        ConversionEnded(batch, result, inputText, output, rowIndex);
    });
}

void TForm1::ConversionEnded(TBatchState& batch, const TLaunchResult& result, const QString& input,
                             const std::string& output, const QPersistentModelIndex& row) {
    --batch.Running;
    batch.RunningOutputs.remove(FromStd(output));
    if (!result.Started) {
        if (batch.StartError.isEmpty()) batch.StartError = result.Error;
    } else if (result.ExitCode == 0 && FileExists(output)) {
        ++batch.Converted;
    } else if (batch.Stopping) {
        // Ended by "Stop": its output was never put in place; its temporary file goes too.
        ++batch.NotStarted;
        RemoveConverterTemporaries(output);
    } else {
        // The converter reports some failures only by writing nothing.
        batch.FailedInputs << input;
        batch.FailedRows.push_back(row);
    }
    if (!batch.StepAtStart()) StepProgress(ProgressBar1);
    if (batch.Waiting) batch.Waiting->quit();
}

void TForm1::WaitUntil(TBatchState& batch, const std::function<bool()>& ready) {
    if (ready()) return;
    while (!ready()) {
        // User input is served while waiting, so that "Stop" acts at once; the batch reads each
        // row and the options only when it starts that row.
        QEventLoop loop;
        batch.Waiting = &loop;
        loop.exec();
        batch.Waiting = nullptr;
    }
    // Clicks made while the converters ran take effect now, between rows.
    QCoreApplication::processEvents();
}

void TForm1::SelectRows(const std::vector<QPersistentModelIndex>& rows) {
    ListView1->clearSelection();
    QItemSelection selection;
    for (const QPersistentModelIndex& row : rows)
        if (row.isValid()) selection.select(row, row);
    ListView1->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace quorvix
